#pragma once
// The ".goo" print file of current Elegoo printers: a fixed big-endian header with two square
// RGB565 previews, one block per layer with its own settings and its chunk-coded image, and a
// fixed ending. Layers are 8-bit grey; per-layer settings are marked to apply ("advanced mode")
// only when some layer's differ from what the header's bottom and normal settings give it.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::goo {

class GooFormatter : public Formatter {
  public:
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;
};

void Register();

}  // namespace stiltwork::printfile::goo
