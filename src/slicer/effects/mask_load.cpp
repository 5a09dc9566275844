/*
 * Locates the mask picture, decodes it and returns lightened RGBA bytes in the layout Apply
 * expects. A missing or unreadable file gives an empty result instead of an exception.
 */
#include "slicer/effects/mask.hpp"

#include "core/log.hpp"
#include "io/image/layer_files.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace stiltwork::slicer::mask {

std::vector<std::uint8_t> Load(const std::string& dir, double effect) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string path = dir + "/mask.png";
    // With the error code overload, a path that cannot be examined counts as absent rather than
    // throwing.
    if (dir.empty() || !fs::exists(path, ec)) path = "public/plates/mask.png";
    if (!fs::exists(path, ec)) return {};
    log::Add("Mask", log::Notice, "Applying mask file", path);
    io::Image img;
    try {
        img = io::ReadPix(path);
    } catch (const std::exception& e) {
        // A mask that does not read is no mask: layers go out uncorrected rather than not at all.
        log::Add("Mask", log::Error, "Cannot read mask file", path, e);
        return {};
    }
    std::vector<std::uint8_t> rgba;
    if (img.Model == io::ColorModel::Gray) {
        rgba.reserve(size_t(img.Width()) * img.Height() * 4);
        for (int y = img.Bounds.Y0; y < img.Bounds.Y1; ++y) {
            for (int x = img.Bounds.X0; x < img.Bounds.X1; ++x) {
                std::uint8_t g = img.Pix[img.Offset(x, y)];
                rgba.insert(rgba.end(), {g, g, g, 255});
            }
        }
    } else {
        // Pixels of other colour models are taken over as they are, without conversion.
        rgba = std::move(img.Pix);
    }
    // An effect of 10 gives 25.5, cut to 25: byte 100 becomes 125 and 240 stops at 255.
    const int add = int(std::trunc(255 * effect / 100));
    for (auto& b : rgba) b = std::uint8_t(std::clamp(int(b) + add, 0, 255));
    return rgba;
}

}  // namespace stiltwork::slicer::mask
