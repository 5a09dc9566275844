// Tight packing of several models in several copies (meshops/tight.hpp).
#include <charconv>

#include "meshops/build_volume.hpp"
#include "meshops/tight.hpp"
#include "objects/object.hpp"
#include "web/routes.hpp"
#include "web/task_control.hpp"
#include "web/upload.hpp"

namespace stiltwork::web {

namespace {

// An optional form value: nullopt when absent, else a number that must parse whole.
template <class T>
std::optional<T> OptionalNumber(const httplib::Request& req, std::string_view field) {
    // A field sent empty is treated like a missing one, so it gives nullopt and not an error.
    std::string text = FormValue(req, field);
    if (text.empty()) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the error code alone would accept
    // "12mm" as 12; comparing end with the end of the text refuses it. A value too large for T
    // arrives here as an error code.
    if (ec != std::errc() || end != text.data() + text.size()) Fail("{} is not a number: {}", field, text);
    return value;
}

// The packing of the request: its form read, the layout annealed in the job's first 99 %.
void Pack(Context& c, jobs::Progress& work) {
    meshops::TightOptions options;
    options.accuracy = Int(c.req, "accuracy");
    if (options.accuracy < 1 || options.accuracy > 3) Fail("accuracy must be 1, 2 or 3, not {}", options.accuracy);
    const int number = Int(c.req, "number");
    if (number < 1 || number > meshops::kTightMaxCopies)
        Fail("number must be between 1 and {}, not {}", meshops::kTightMaxCopies, number);
    options.seed = OptionalNumber<std::uint64_t>(c.req, "seed");
    auto width = OptionalNumber<double>(c.req, "width"), depth = OptionalNumber<double>(c.req, "depth");
    if (width.has_value() != depth.has_value()) Fail("width and depth of the plate go together");
    // A plate larger than the build volume, or a size that is no number, packs nothing sensible.
    if (width && !(*width > 0 && *width <= 2 * meshops::kBuildVolumeHalf_mm))
        Fail("width must be above 0 and at most {} mm, not {}", 2 * meshops::kBuildVolumeHalf_mm, *width);
    if (depth && !(*depth > 0 && *depth <= 2 * meshops::kBuildVolumeHalf_mm))
        Fail("depth must be above 0 and at most {} mm, not {}", 2 * meshops::kBuildVolumeHalf_mm, *depth);
    if (width) options.plate = {*width, *depth};

    std::vector<geometry::Mesh> meshes;
    std::vector<int> counts;
    for (int k = 1; k <= number; ++k) {
        counts.push_back(Int(c.req, fmt::format("count_{}", k)));
        meshes.push_back(AsModelMesh(c.req, fmt::format("input_{}", k)));
    }
    work.Part(0.05);
    options.work = work.Part(0.94);
    auto packed = meshops::PackTight(meshes, counts, options);

    nlohmann::ordered_json mats = nlohmann::ordered_json::array();
    for (const auto& copies : packed.mats) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& m : copies) list.push_back(objects::MatrixToJSON(m));
        mats.push_back(std::move(list));
    }
    if (!width) return c.JSON(mats);
    // With the plate's size the caller learns how many copies fit (and can warn).
    c.JSON({{"matrices", std::move(mats)},
            {"copies", packed.copies},
            {"fit", packed.fit},
            {"width", packed.copies ? packed.layout.max[0] - packed.layout.min[0] : 0.0},
            {"depth", packed.copies ? packed.layout.max[1] - packed.layout.min[1] : 0.0},
            {"seed", std::to_string(packed.seed)}});
}

void Tight(Context& c) {
    RunJob(c, "pack", [&](jobs::Progress& work) { Pack(c, work); });
}

}  // namespace

void InstallPackRoutes(Router::Group& api) { api.Post("/tight", Tight); }

}  // namespace stiltwork::web
