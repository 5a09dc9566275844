#pragma once
// ".cws" print files of the Nova3D Elfin: a zip archive of layer PNGs and one G-code program
// whose leading comment lines carry the print settings. The G-code drives the printer
// directly, so every layer's exposure becomes moves, light commands and delays.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::cws {

class CwsFormatter : public Formatter {
  public:
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;
};

// The whole G-code entry of a print: settings block, then the program.
std::string GcodeText(const printfile::Printable& printable);

void Register();

}  // namespace stiltwork::printfile::cws
