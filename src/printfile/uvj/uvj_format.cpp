/*
 * Converts between .uvj archives and prints, and wraps layers made in memory as the same kind of
 * print. Decode loads the config and the compressed slices up front and passes them on as a layer
 * source that unpacks one PNG per request. Decoded and in-memory prints both go through PrintOf,
 * which checks the config before building the print. Encode runs the other way: layer callbacks
 * share one zip writer and one config under a mutex, and config.json follows the layers because
 * they fill in its per-layer list.
 */
#include "printfile/uvj/uvj_format.hpp"

#include "printfile/layers.hpp"
#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "printfile/uvj/uvj_config.hpp"
#include "printfile/zip.hpp"

#include <fmt/format.h>

#include <mutex>

namespace stiltwork::printfile::uvj {

namespace {

// Decode and Encode both walk this table, so a name changed here changes for reading and writing
// together.
const std::pair<PreviewType, const char*> kPreviews[] = {
    {PreviewTiny, "preview/tiny.png"},
    {PreviewHuge, "preview/huge.png"},
};

// Counts from zero and pads to eight digits: layer 12 is slice/00000012.png.
std::string SliceName(int index) { return fmt::format("slice/{:08d}.png", index); }

// A UVJ print gets a layer from its source when it is asked for (an archive keeps its layer
// PNGs compressed and decodes one).
class UvjPrint : public Print {
  public:
    // An empty `layers` is valid and means that heights and exposures come from the print-wide
    // values in Print.
    UvjPrint(Properties properties, LayerSource source, std::vector<UVJLayer> layers, LayerReturn giveBack = nullptr)
        : Print(std::move(properties)),
          source_(std::move(source)),
          giveBack_(std::move(giveBack)),
          layers_(std::move(layers)) {}

    void GiveBackLayerImage(GrayImage&& image) const override {
        // Without a callback the image is not moved from and stays with the caller.
        if (giveBack_) giveBack_(std::move(image));
    }

    float LayerZ(int index) const override {
        // CheckConfig has made sure that a list that isn't empty holds Size.Layers entries, so
        // indexes below the layer count are in range.
        if (!layers_.empty()) return layers_.at(index).Z;
        return Print::LayerZ(index);
    }

    printfile::Exposure LayerExposure(int index) const override {
        if (!layers_.empty()) {
            // A copy, so the stored layer keeps the power as the config gave it.
            printfile::Exposure e = layers_.at(index).Exposure;
            e.LightPWM = EffectivePWM(e.LightPWM);
            return e;
        }
        return Print::LayerExposure(index);
    }

    // Takes no lock, so it has to run before the print is shared between threads.
    void SetPreviewSource(PreviewSource source) { previewSource_ = std::move(source); }

    std::optional<RgbaImage> Preview(PreviewType type) const override {
        if (!previewSource_) return Print::Preview(type);
        // Threads that ask meanwhile wait here. If the source throws, the flag stays unset and the
        // next request runs the source again; after a success previews_ is just read, which needs
        // no lock.
        std::call_once(previewsMade_, [this] { previews_ = previewSource_(); });
        auto it = previews_.find(type);
        if (it == previews_.end()) return std::nullopt;
        return it->second;
    }

    GrayImage LayerImage(int index) const override {
        GrayImage image;
        try {
            image = source_(index);
        } catch (const Error& e) {
            // Adds the layer number, which the source's own message may lack.
            Fail("Layer {}: {}", index, e.what());
        }
        // Every writer codes a layer as a stream over the whole print's pixels: a picture of
        // another size would shift every following row.
        if (image.width != properties_.Size.X || image.height != properties_.Size.Y) {
            Fail("Layer {}: image is {}x{}, expected {}x{}", index, image.width, image.height, properties_.Size.X,
                 properties_.Size.Y);
        }
        return image;
    }

  private:
    LayerSource source_;
    LayerReturn giveBack_;
    std::vector<UVJLayer> layers_;
    PreviewSource previewSource_;
    // Mutable because Preview is const and fills both on first use.
    mutable std::once_flag previewsMade_;
    mutable std::map<PreviewType, RgbaImage> previews_;
};

// Borrows the bytes without copying: the view is valid as long as `bytes` lives.
std::string_view AsText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void CheckConfig(const UVJConfig& config) {
    const printfile::Size& size = config.Size;
    if (size.X < 0 || size.Y < 0 || size.Layers < 0) {
        Fail("config.json: invalid size {}x{} with {} layers", size.X, size.Y, size.Layers);
    }
    // The per-layer list is optional, but a partial one is refused: 100 layers with 99 entries
    // would leave LayerZ and LayerExposure without data for the last layer.
    if (!config.Layers.empty() && static_cast<int>(config.Layers.size()) != size.Layers) {
        Fail("config.json: expected {} layers, found {} layers", size.Layers, config.Layers.size());
    }
}

// A power of 255 is full power, which the file leaves out.
printfile::Exposure ForFile(printfile::Exposure e) {
    if (e.LightPWM == 255) e.LightPWM = 0;
    return e;
}

}  // namespace

std::shared_ptr<const printfile::Printable> UvjFormatter::Decode(Blob file) const {
    ZipReader zip(file);
    auto configBytes = zip.Read("config.json");
    if (!configBytes) Fail("config.json not found in archive");
    UVJConfig config = ConfigFromJson(AsText(*configBytes));
    // Checked before Size.Layers drives the loop below; PrintOf checks again for configs that
    // don't come from an archive.
    CheckConfig(config);

    // Shared because the lambda below outlives this call, and copies of the std::function then
    // refer to one set of compressed bytes.
    auto pngs = std::make_shared<std::vector<Bytes>>();
    for (int i = 0; i < config.Size.Layers; ++i) {
        std::string name = SliceName(i);
        auto png = zip.Read(name);
        if (!png) Fail("{}: Missing from archive", name);
        pngs->push_back(std::move(*png));
    }
    std::map<PreviewType, RgbaImage> previews;
    for (const auto& [type, name] : kPreviews) {
        auto png = zip.Read(name);
        // A missing preview is skipped, while one that can't be decoded fails the whole file.
        if (!png) continue;
        try {
            previews[type] = DecodePngRgba(*png);
        } catch (const Error& e) {
            Fail("{}: {}", name, e.what());
        }
    }
    return PrintFromConfig(std::move(config), std::move(previews),
                           [pngs](int index) { return DecodePngGray(pngs->at(std::size_t(index))); });
}

namespace {

std::shared_ptr<UvjPrint> PrintOf(UVJConfig config, std::map<PreviewType, RgbaImage> previews, LayerSource layers,
                                  LayerReturn giveBack) {
    Properties props;
    props.Size = config.Size;
    props.Exposure = config.Exposure;
    props.Bottom = config.Bottom;
    props.Metadata = config.Metadata;
    props.Preview = std::move(previews);
    // Has to come before config.Layers is moved out in the next statement, or the count check
    // would see an empty list.
    CheckConfig(config);
    return std::make_shared<UvjPrint>(std::move(props), std::move(layers), std::move(config.Layers),
                                      std::move(giveBack));
}

}  // namespace

std::shared_ptr<const printfile::Printable> PrintFromConfig(UVJConfig config, std::map<PreviewType, RgbaImage> previews,
                                                            LayerSource layers, LayerReturn giveBack) {
    return PrintOf(std::move(config), std::move(previews), std::move(layers), std::move(giveBack));
}

std::shared_ptr<const printfile::Printable> PrintWithLatePreviews(UVJConfig config, PreviewSource previews,
                                                                  LayerSource layers, LayerReturn giveBack) {
    // PrintOf returns the concrete type so that the source can be set before the print is handed
    // out as const.
    auto print = PrintOf(std::move(config), {}, std::move(layers), std::move(giveBack));
    print->SetPreviewSource(std::move(previews));
    return print;
}

void UvjFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    UVJConfig config;
    config.Size = printable.Size();
    config.Exposure = ForFile(printable.Exposure());
    printfile::Bottom bottom = printable.Bottom();
    // Assigns just the Exposure part, so Bottom's own fields such as Count survive.
    static_cast<printfile::Exposure&>(bottom) = ForFile(bottom);
    config.Bottom = bottom;
    for (const auto& key : printable.MetadataKeys()) {
        if (auto value = printable.Metadata(key)) config.Metadata[key] = *value;
    }
    // Sized up front so that layers can finish in any order and still land in their own slot.
    config.Layers.resize(std::max(config.Size.Layers, 0));

    ZipWriter zip(out);
    std::mutex zipMutex;
    WithAllLayers(printable, [&](const printfile::Printable& p, int index) {
        // Encoding and compressing stay outside the lock, so they can run in parallel. The lease
        // is a temporary that lives until the end of this statement, which covers EncodePng.
        ZipEntry entry = DeflateEntry(SliceName(index), EncodePng(*LayerImageLease(p, index)));
        UVJLayer layer{p.LayerZ(index), ForFile(p.LayerExposure(index))};
        std::lock_guard lock(zipMutex);
        zip.Write(entry);
        config.Layers[index] = layer;
    });
    // Must follow the layers, since config.Layers is complete only now. Decode finds entries by
    // name, so their order in the archive doesn't matter.
    zip.Add("config.json", ConfigToJson(config).dump(2) + "\n");
    for (const auto& [type, name] : kPreviews) {
        // For a print with late previews, this request may be the one that runs their source or
        // waits for it.
        if (auto preview = printable.Preview(type); preview && !preview->Empty()) {
            zip.Add(name, EncodePng(*preview));
        }
    }
    zip.Close();
}

void Register() {
    RegisterFormat(".uvj", [](const std::string&) { return std::make_unique<UvjFormatter>(); });
}

}  // namespace stiltwork::printfile::uvj
