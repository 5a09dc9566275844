#pragma once
// A print read from a ".ctb" file, or from a ".fdg" file, which keeps the same layer table:
// heights and exposures come from the layer records and image-info records, pictures from the
// deciphered streams through the format's own run-length decoder.
#include "printfile/ctb/layer_table.hpp"
#include "printfile/printable.hpp"

#include <string>

namespace stiltwork::printfile::ctb {

// A format's layer run-length decoder: (stream, width, height) → picture.
using LayerDecoder = GrayImage (*)(std::span<const std::uint8_t>, int, int);

class CtbPrint : public Print {
  public:
    CtbPrint(Properties properties, LayerTable table, LayerDecoder decoder, std::string format);

    float LayerZ(int index) const override { return table_.records.at(index).LayerHeight; }
    printfile::Exposure LayerExposure(int index) const override;
    GrayImage LayerImage(int index) const override;

  private:
    LayerTable table_;
    LayerDecoder decoder_;
    std::string format_;
};

}  // namespace stiltwork::printfile::ctb
