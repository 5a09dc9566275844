/*
 * Turns a print's layers into row-coded streams with the checksum, lit-pixel count, height and
 * exposure that the file writer needs for each. The print size is checked once up front, then the
 * layers are encoded independently into a list ordered by layer index.
 */
#include "printfile/phz/chitu_layout.hpp"

#include "printfile/crc64.hpp"
#include "printfile/layers.hpp"
#include "printfile/phz/row_rle.hpp"

namespace stiltwork::printfile::phz {

void CheckLayerSize(const printfile::Size& size) {
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) Fail("invalid print size");
    // Signs are checked first because a negative value would turn huge in the cast; two
    // non-negative ints cannot overflow the 64-bit product.
    if (static_cast<std::uint64_t>(size.X) * static_cast<std::uint64_t>(size.Y) > chitu::kMaxLayerPixels) {
        Fail("layer image of {}x{} pixels is too large", size.X, size.Y);
    }
}

chitu::LayerResult EncodeOneLayer(const Printable& printable, int index) {
    const printfile::Size size = printable.Size();
    const LayerImageLease lease(printable, index);
    const GrayImage& picture = *lease;
    if (picture.width != size.X || picture.height != size.Y) {
        Fail("layer {}: image is {}x{}, expected {}x{}", index, picture.width, picture.height, size.X, size.Y);
    }
    EncodedRows encoded = EncodeRows(picture);
    chitu::LayerResult result;
    // The checksum has to be taken before the data is moved out below.
    result.crc = Crc64(encoded.data);
    result.litPixels = encoded.litPixels;
    result.stream = std::move(encoded.data);
    result.z = printable.LayerZ(index);
    result.exposure = printable.LayerExposure(index);
    return result;
}

std::vector<chitu::LayerResult> EncodeAllLayers(const Printable& printable) {
    const printfile::Size size = printable.Size();
    CheckLayerSize(size);
    std::vector<chitu::LayerResult> layers(static_cast<size_t>(size.Layers));
    WithAllLayers(printable, [&](const Printable& p, int index) {
        // The list already has its final length and each call writes only its own slot, so layers
        // may finish in any order.
        layers[static_cast<size_t>(index)] = EncodeOneLayer(p, index);
    });
    return layers;
}

}  // namespace stiltwork::printfile::phz
