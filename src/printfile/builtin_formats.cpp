#include "printfile/builtin_formats.hpp"

#include "printfile/ctb/ctb_format.hpp"
#include "printfile/uvj/uvj_format.hpp"

namespace stiltwork::printfile {

void RegisterBuiltinFormats() {
    uvj::Register();
    ctb::Register();
}

}  // namespace stiltwork::printfile
