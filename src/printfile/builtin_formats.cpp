/*
 * Gathers the per-format Register functions into one call, so a format becomes known to the
 * registry by having its line here; cbddlp's, for instance, adds two extensions and seven
 * machines. A new format needs its include and its call.
 */
#include "printfile/builtin_formats.hpp"

#include "printfile/cbddlp/cbddlp_format.hpp"
#include "printfile/ctb/ctb_format.hpp"
#include "printfile/cws/cws_format.hpp"
#include "printfile/czip/czip_format.hpp"
#include "printfile/fdg/fdg_format.hpp"
#include "printfile/goo/goo_format.hpp"
#include "printfile/lgs/lgs_format.hpp"
#include "printfile/phz/phz_format.hpp"
#include "printfile/pws/pws_format.hpp"
#include "printfile/sl1/sl1_format.hpp"
#include "printfile/uvj/uvj_format.hpp"
#include "printfile/zcodex/zcodex_format.hpp"

namespace stiltwork::printfile {

void RegisterBuiltinFormats() {
    uvj::Register();
    cbddlp::Register();
    ctb::Register();
    pws::Register();
    sl1::Register();
    cws::Register();
    czip::Register();
    fdg::Register();
    goo::Register();
    lgs::Register();
    phz::Register();
    zcodex::Register();
}

}  // namespace stiltwork::printfile
