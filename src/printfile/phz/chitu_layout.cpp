#include "printfile/phz/chitu_layout.hpp"

#include "printfile/crc64.hpp"
#include "printfile/layers.hpp"
#include "printfile/phz/row_rle.hpp"

namespace stiltwork::printfile::phz {

std::vector<chitu::LayerResult> EncodeAllLayers(const Printable& printable) {
    const printfile::Size size = printable.Size();
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) Fail("invalid print size");
    if (static_cast<std::uint64_t>(size.X) * static_cast<std::uint64_t>(size.Y) > chitu::kMaxLayerPixels) {
        Fail("layer image of {}x{} pixels is too large", size.X, size.Y);
    }
    std::vector<chitu::LayerResult> layers(static_cast<size_t>(size.Layers));
    WithAllLayers(printable, [&](const Printable& p, int index) {
        const GrayImage picture = p.LayerImage(index);
        if (picture.width != size.X || picture.height != size.Y) {
            Fail("layer {}: image is {}x{}, expected {}x{}", index, picture.width, picture.height, size.X, size.Y);
        }
        EncodedRows encoded = EncodeRows(picture);
        chitu::LayerResult& result = layers[static_cast<size_t>(index)];
        result.crc = Crc64(encoded.data);
        result.litPixels = encoded.litPixels;
        result.stream = std::move(encoded.data);
        result.z = p.LayerZ(index);
        result.exposure = p.LayerExposure(index);
    });
    return layers;
}

}  // namespace stiltwork::printfile::phz
