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

const std::pair<PreviewType, const char*> kPreviews[] = {
    {PreviewTiny, "preview/tiny.png"},
    {PreviewHuge, "preview/huge.png"},
};

std::string SliceName(int index) { return fmt::format("slice/{:08d}.png", index); }

// A UVJ print keeps its layer PNGs compressed and decodes one when it is asked for.
class UvjPrint : public Print {
public:
    UvjPrint(Properties properties, std::vector<Bytes> pngs, std::vector<UVJLayer> layers)
        : Print(std::move(properties)), pngs_(std::move(pngs)), layers_(std::move(layers)) {}

    float LayerZ(int index) const override {
        if (!layers_.empty()) return layers_.at(index).Z;
        return Print::LayerZ(index);
    }

    printfile::Exposure LayerExposure(int index) const override {
        if (!layers_.empty()) {
            printfile::Exposure e = layers_.at(index).Exposure;
            e.LightPWM = EffectivePWM(e.LightPWM);
            return e;
        }
        return Print::LayerExposure(index);
    }

    GrayImage LayerImage(int index) const override {
        GrayImage image;
        try {
            image = DecodePngGray(pngs_.at(index));
        } catch (const Error& e) {
            Fail("Layer {}: {}", index, e.what());
        }
        // Every writer codes a layer as a stream over the whole print's pixels: a picture of
        // another size would shift every following row.
        if (image.width != properties_.Size.X || image.height != properties_.Size.Y) {
            Fail("Layer {}: image is {}x{}, expected {}x{}", index, image.width, image.height,
                 properties_.Size.X, properties_.Size.Y);
        }
        return image;
    }

private:
    std::vector<Bytes> pngs_;
    std::vector<UVJLayer> layers_;
};

std::string_view AsText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

    Properties props;
    props.Size = config.Size;
    props.Exposure = config.Exposure;
    props.Bottom = config.Bottom;
    props.Metadata = config.Metadata;
    if (props.Size.X < 0 || props.Size.Y < 0 || props.Size.Layers < 0) {
        Fail("config.json: invalid size {}x{} with {} layers", props.Size.X, props.Size.Y, props.Size.Layers);
    }
    if (!config.Layers.empty() && static_cast<int>(config.Layers.size()) != props.Size.Layers) {
        Fail("config.json: expected {} layers, found {} layers", props.Size.Layers, config.Layers.size());
    }

    std::vector<Bytes> pngs;
    for (int i = 0; i < props.Size.Layers; ++i) {
        std::string name = SliceName(i);
        auto png = zip.Read(name);
        if (!png) Fail("{}: Missing from archive", name);
        pngs.push_back(std::move(*png));
    }
    for (const auto& [type, name] : kPreviews) {
        auto png = zip.Read(name);
        if (!png) continue;
        try {
            props.Preview[type] = DecodePngRgba(*png);
        } catch (const Error& e) {
            Fail("{}: {}", name, e.what());
        }
    }
    return std::make_shared<UvjPrint>(std::move(props), std::move(pngs), std::move(config.Layers));
}

void UvjFormatter::Encode(std::ostream& out, const printfile::Printable& printable) const {
    UVJConfig config;
    config.Size = printable.Size();
    config.Exposure = ForFile(printable.Exposure());
    printfile::Bottom bottom = printable.Bottom();
    static_cast<printfile::Exposure&>(bottom) = ForFile(bottom);
    config.Bottom = bottom;
    for (const auto& key : printable.MetadataKeys()) {
        if (auto value = printable.Metadata(key)) config.Metadata[key] = *value;
    }
    config.Layers.resize(std::max(config.Size.Layers, 0));

    ZipWriter zip(out);
    std::mutex zipMutex;
    WithAllLayers(printable, [&](const printfile::Printable& p, int index) {
        ZipEntry entry = DeflateEntry(SliceName(index), EncodePng(p.LayerImage(index)));
        UVJLayer layer{p.LayerZ(index), ForFile(p.LayerExposure(index))};
        std::lock_guard lock(zipMutex);
        zip.Write(entry);
        config.Layers[index] = layer;
    });
    zip.Add("config.json", ConfigToJson(config).dump(2) + "\n");
    for (const auto& [type, name] : kPreviews) {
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
