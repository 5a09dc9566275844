#include "printfile/builtin_formats.hpp"

#include "printfile/cbddlp/cbddlp_format.hpp"
#include "printfile/ctb/ctb_format.hpp"
#include "printfile/pws/pws_format.hpp"
#include "printfile/sl1/sl1_format.hpp"
#include "printfile/uvj/uvj_format.hpp"

namespace stiltwork::printfile {

void RegisterBuiltinFormats() {
    uvj::Register();
    cbddlp::Register();
    ctb::Register();
    pws::Register();
    sl1::Register();
}

}  // namespace stiltwork::printfile
