#pragma once
// ".uvj": a zip with config.json describing the print, one PNG per layer under slice/ and
// optional previews under preview/. The editor hands every plate to the library in this form.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::uvj {

class UvjFormatter : public Formatter {
public:
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;
};

void Register();

}  // namespace stiltwork::printfile::uvj
