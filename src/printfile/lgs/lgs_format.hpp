#pragma once
// Print files of the Longer Orange printers: ".lgs" (Orange 10) and ".lgs30" (Orange 30). A
// 180-byte header, an uncompressed preview and length-prefixed four-bit run-length layers.
// The extension fixes the printer model; there are no options.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::lgs {

class LgsFormatter : public Formatter {
  public:
    explicit LgsFormatter(int model) : model_(model) {}
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;

  private:
    int model_;
};

void Register();

}  // namespace stiltwork::printfile::lgs
