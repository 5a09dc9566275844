#pragma once
// Zipped G-code print files (".zip") of the Kelant S400 and Phrozen Shuffle: numbered layer
// PNGs, the program "run.gcode" whose leading comment lines carry the settings as
// ";key:value", and two preview pictures. No options.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::czip {

class CzipFormatter : public Formatter {
  public:
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;
};

// The whole "run.gcode" of a print: settings block, then the program.
std::string RunGcode(const printfile::Printable& printable, double volumeMl = 0);

void Register();

}  // namespace stiltwork::printfile::czip
