/*
 * Turns a plate directory, its numbered layer pictures and JSON records, into a print file, and
 * works out print time, volume and cost. ConvertTo describes the print in memory and hands the
 * format a function that decodes layers, while ConvertThroughUVJ writes a UVJ archive to disk and
 * converts that. Both begin with MakeConfig; PrintDescription then gives the in-memory route the
 * values a reader of config.json would get. Layers and picture are found through the plate's
 * CustomDir, which LoadPlateRecords sets. The duration figures come from the same description.
 */
#include "export/exporter.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <variant>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/temp_files.hpp"
#include "io/zip_writer.hpp"
#include "printfile/layers.hpp"
#include "printfile/png.hpp"
#include "printfile/registry.hpp"
#include "printfile/uvj/uvj_format.hpp"
#include "slicer/options_files.hpp"

namespace stiltwork::exporter {

namespace fs = std::filesystem;

namespace {

// Makes one level only and fails if the directory exists, so the parent has to be there and the
// target must be new.
void MakeDirectory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0755) != 0) Fail("mkdir {}: {}", dir.string(), std::strerror(errno));
}

// The profile has one wait height, which serves for both lifting and retracting. The light power
// is not set here; PrintDescription fills it in.
printfile::Exposure NormalExposure(const plate::profile::Struct& profile) {
    printfile::Exposure e;
    e.LightOnTime = float(profile.CureTime);
    e.LightOffTime = float(profile.WaitBeforePrint);
    e.LiftHeight = e.RetractHeight = float(profile.WaitHeight);
    e.LiftSpeed = float(profile.LiftSpeed);
    e.RetractSpeed = float(profile.RetractSpeed);
    return e;
}

printfile::Bottom BottomExposure(const plate::profile::Struct& profile) {
    printfile::Bottom b;
    // Bottom layers take the profile's bottom exposure: with the normal time the first layers
    // would not hold to the build plate. A profile without one keeps the normal time.
    b.LightOnTime = float(profile.SupportCureTime > 0 ? profile.SupportCureTime : profile.CureTime);
    b.LightOffTime = float(profile.WaitBeforePrint);
    b.LiftHeight = b.RetractHeight = float(profile.SupportWaitHeight);
    // The slow-section speed lifts the bottom layers where a profile sets one; without it they
    // lift at the normal speeds, since a speed of 0 would leave the printer unable to lift them.
    const bool slow = profile.SlowSectionStepWait > 0;
    b.LiftSpeed = float(slow ? profile.SlowSectionStepWait : profile.LiftSpeed);
    b.RetractSpeed = float(slow ? profile.SlowSectionStepWait : profile.RetractSpeed);
    // Together with the one transition layer below, this decides in MakeConfig how many layers get
    // this exposure.
    b.Count = profile.SupportLayerNumber;
    b.Transition = 1;
    return b;
}

void WriteConfig(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Fail("open {}: {}", path.string(), std::strerror(errno));
    ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    // A failed write returns -1 and a partial one fewer bytes, so this one comparison catches
    // both. The file is closed before it, so failing leaves no descriptor open.
    if (n != ssize_t(text.size())) Fail("number of bytes writtern to file is not consistent with the data count");
}

// Streams the file in pieces of 64 KiB, so a large layer is never held whole. The size goes into
// the header before any data, so the file must not change meanwhile.
void AddFile(io::ZipWriter& zip, const fs::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail("open {}: {}", file.string(), std::strerror(errno));
    io::ZipEntryHeader header;
    header.name = name;
    header.size = std::int64_t(fs::file_size(file));
    zip.Begin(header);
    std::string piece(1 << 16, '\0');
    while (in) {
        in.read(piece.data(), std::streamsize(piece.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count: a file of 100000 bytes arrives as 65536 and then 34464. Hence the test on gcount
        // and not on the stream.
        if (in.gcount() > 0) zip.Write(std::string_view(piece.data(), size_t(in.gcount())));
    }
}

}  // namespace

// Takes the extension without its dot and compares case-sensitively: "ctb" matches a registered
// ".ctb", whose first character is skipped.
bool IsSupportedFormat(std::string_view ext) {
    // Every format of the print-file library, so a format joins the export route by registering.
    for (const auto& suffix : printfile::FormatSuffixes())
        if (suffix.size() == ext.size() + 1 && std::string_view(suffix).substr(1) == ext) return true;
    return false;
}

// Returns a new directory that only its owner can enter. The process id separates processes and
// the counter separates threads.
fs::path NewWorkDirectory() {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        fs::path dir = core::TempDir() / fmt::format("lumo-export-{}-{}-{}", ::getpid(), counter++, stamp);
        // Creating is itself the test for a free name, so two callers cannot both get the same
        // directory. A taken name leads to another attempt with a new counter value; other errors
        // end the search.
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) Fail("mkdir {}: {}", dir.string(), std::strerror(errno));
    }
    Fail("could not create a conversion directory under {}", core::TempDir().string());
}

// Sizes set in the options win over the machine's, so a plate keeps the screen it was sliced for.
// Width, height and both pixel sizes fall back one by one.
printfile::uvj::UVJConfig MakeConfig(const PlateView& view) {
    // Bound by position: the names have to follow the order of PlateView's members.
    const auto& [plate, options, machine, profile] = view;
    printfile::uvj::UVJConfig config;
    config.Size.X = options.PWidth > 0 ? options.PWidth : machine.ProjectorWidth;
    config.Size.Y = options.PHeight > 0 ? options.PHeight : machine.ProjectorHeight;
    // The screen's size, not the model's: printers and their slicers scale every picture and
    // volume by it.
    const double xMm = options.XPixelSize > 0 ? options.XPixelSize : machine.XYRes / 1000;
    // The vertical pixel size falls back twice: to the machine's YRes, then to XYRes, which
    // amounts to square pixels. The machine's values are divided by 1000 to give millimetres.
    const double yMm =
        options.YPixelSize > 0 ? options.YPixelSize : (machine.YRes > 0 ? machine.YRes : machine.XYRes) / 1000;
    // For example, 3840 pixels of 0.05 mm make a screen 192 mm wide.
    config.Size.Millimeter.X = float(config.Size.X * xMm);
    config.Size.Millimeter.Y = float(config.Size.Y * yMm);
    config.Size.Layers = plate.LayersCount;
    // Depth is in thousandths of a millimetre: 50 becomes a layer height of 0.05 mm.
    config.Size.LayerHeight = float(profile.Depth) * 0.001f;
    config.Exposure = NormalExposure(profile);
    config.Bottom = BottomExposure(profile);
    // What a printer shows about the print besides its pictures.
    if (!profile.Title.empty()) config.Metadata[printfile::kMaterialName] = profile.Title;
    if (profile.ResinPrice > 0) config.Metadata[printfile::kPricePerLitre] = profile.ResinPrice;

    const bool dynamic = !plate.DynamicThickness.empty();
    // The loop below indexes this list by layer, so the lengths must agree. A negative layer count
    // is taken as 0, since as an unsigned size it would be huge.
    if (dynamic && plate.DynamicThickness.size() != size_t(std::max(plate.LayersCount, 0)))
        Fail("DynamicThickness array length doesn't match layers count");
    // With a Count of 5 and a Transition of 1, layers 0 to 5 get the bottom exposure and layer 6
    // is the first normal one.
    const int bottomLayers = config.Bottom.Count + config.Bottom.Transition;
    for (int i = 0; i < plate.LayersCount; ++i) {
        printfile::uvj::UVJLayer layer;
        // The dynamic values are used as heights above the plate, not added up. Without them Z is
        // the top of the layer: at 0.05 mm, layer 0 lies at 0.05 and layer 1 at 0.10.
        layer.Z = dynamic ? plate.DynamicThickness[size_t(i)] : float(i + 1) * config.Size.LayerHeight;
        // The cast takes just the Exposure part of Bottom, leaving its Count and Transition
        // behind.
        layer.Exposure = i < bottomLayers ? static_cast<const printfile::Exposure&>(config.Bottom) : config.Exposure;
        config.Layers.push_back(layer);
    }
    return config;
}

namespace {

// A number as config.json reads it back: written as the shortest decimal of the float, read as
// the double of that decimal made a float again; the text holds no infinity or NaN (they are
// written as null, which leaves the reader's 0).
float AsWritten(float v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<float>(std::strtod(fmt::format("{}", v).c_str(), nullptr));
}

// Changes the six figures in place. A Bottom can be passed too, since it is an Exposure with more
// members.
void AsWritten(printfile::Exposure& e) {
    for (float* v : {&e.LightOnTime, &e.LightOffTime, &e.LiftHeight, &e.LiftSpeed, &e.RetractHeight, &e.RetractSpeed})
        *v = AsWritten(*v);
}

}  // namespace

// Gives the description a reader of config.json would end up with, without writing the text. Float
// values that MakeConfig computes are passed through AsWritten, so a new one needs the same
// treatment here.
printfile::uvj::UVJConfig PrintDescription(const PlateView& plate) {
    printfile::uvj::UVJConfig config = MakeConfig(plate);
    config.Size.Millimeter.X = AsWritten(config.Size.Millimeter.X);
    config.Size.Millimeter.Y = AsWritten(config.Size.Millimeter.Y);
    config.Size.LayerHeight = AsWritten(config.Size.LayerHeight);
    AsWritten(config.Exposure);
    AsWritten(config.Bottom);
    // The light power is left out of the text when unset, and the reader takes full power for
    // the normal and bottom exposure (a layer's own stays unset).
    if (config.Exposure.LightPWM == 0) config.Exposure.LightPWM = 255;
    // The layers were given their copies of the exposures in MakeConfig, before these defaults,
    // and so keep their unset power.
    if (config.Bottom.LightPWM == 0) config.Bottom.LightPWM = 255;
    for (auto& layer : config.Layers) {
        layer.Z = AsWritten(layer.Z);
        AsWritten(layer.Exposure);
    }
    // A figure the text cannot hold is not read back at all.
    std::erase_if(config.Metadata, [](const auto& entry) {
        // Text entries give a null pointer here and stay. An infinite resin price passes
        // MakeConfig's test for a price above 0 and is dropped at this point.
        const double* number = std::get_if<double>(&entry.second);
        return number && !std::isfinite(*number);
    });
    return config;
}

// Accepts config.json at the root and files directly inside slice and preview; anything else, even
// one level deeper, fails. Directories themselves get no entry.
void ZipUVJ(const fs::path& dir, const fs::path& archive) {
    // Every entry is checked before the archive is begun, so a stray file leaves no half archive.
    std::vector<std::pair<fs::path, std::string>> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory()) continue;
        const fs::path& file = it->path();
        const std::string parent = file.parent_path().filename().string();
        const bool atRoot = file.parent_path() == dir;
        if (atRoot && file.filename() == "config.json") entries.emplace_back(file, "config.json");
        else if (!atRoot && file.parent_path().parent_path() == dir && (parent == "slice" || parent == "preview"))
            entries.emplace_back(file, parent + "/" + file.filename().string());
        else Fail("directory tree is not according to UVJ format");
    }
    // Directory iteration has no fixed order, so sorting makes the archive's order repeatable. The
    // zero-padded layer names sort by number: 00000009.png comes before 00000010.png.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.second < b.second; });

    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    if (!out) Fail("create {}: {}", archive.string(), std::strerror(errno));
    io::ZipWriter zip([&out](const char* data, size_t size) { return bool(out.write(data, std::streamsize(size))); },
                      -1);
    for (const auto& [file, name] : entries) AddFile(zip, file, name);
    zip.Close();
    // Closing flushes what the stream still buffers, so a full disk may show only now; the check
    // has to follow it.
    out.close();
    if (!out) Fail("write {}: {}", archive.string(), std::strerror(errno));
}

// Lays out the UVJ tree under work and zips it beside that tree. The work directory must exist and
// hold no "uvj" yet.
fs::path MediateUVJ(const PlateView& view, const fs::path& work) {
    const plate::PlateStruct& plate = view.Plate;
    const fs::path source = plate.CustomDir;
    const fs::path dir = work / "uvj";
    MakeDirectory(dir);
    // The description is made first: a record that cannot be described copies no layer.
    const auto config = MakeConfig(view);

    MakeDirectory(dir / "preview");
    // One picture serves as both previews, at its own size.
    slicer::CopyFile((source / "3d.png").string(), (dir / "preview" / "huge.png").string());
    slicer::CopyFile((source / "3d.png").string(), (dir / "preview" / "tiny.png").string());
    MakeDirectory(dir / "slice");
    for (int i = 0; i < plate.LayersCount; ++i) {
        log::Add("Exporter", log::Notice, "Mediating layer", i + 1);
        // Plate layers count from 1 and UVJ layers from 0: 1.png becomes 00000000.png.
        slicer::CopyFile((source / fmt::format("{}.png", i + 1)).string(),
                         (dir / "slice" / fmt::format("{:08d}.png", i)).string());
    }
    WriteConfig(dir / "config.json", printfile::uvj::ConfigToJson(config).dump(2));
    const fs::path archive = work / "plate.uvj";
    ZipUVJ(dir, archive);
    return archive;
}

printfile::Bytes ReadPlateFile(const fs::path& path) {
    // Plate files only: a link in a plate directory is not followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) Fail("open {}: {}", path.string(), std::strerror(errno));
    // Closes the descriptor on each way out, including the failures below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Opening a directory for reading succeeds, so the type is checked here, on the opened
    // descriptor: the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail("open {}: not a regular file", path.string());
    printfile::Bytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // One read may return fewer bytes than asked for, so this goes on until the size is reached. A
    // signal just repeats the call.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("read {}: {}", path.string(), std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A file that shrank after its size was taken ends early; the unread tail is cut off here.
    bytes.resize(done);
    return bytes;
}

std::map<printfile::PreviewType, printfile::RgbaImage> PlatePreviews(const fs::path& picture) {
    std::error_code ec;
    // Looks at the entry itself and not at a link's target, matching ReadPlateFile. A missing
    // picture or a link gives no previews instead of an error.
    if (!fs::is_regular_file(fs::symlink_status(picture, ec))) return {};
    const printfile::RgbaImage rgba = printfile::DecodePngRgba(ReadPlateFile(picture));
    return {{printfile::PreviewTiny, rgba}, {printfile::PreviewHuge, rgba}};
}

std::shared_ptr<const printfile::Printable> PlatePrint(const PlateView& plate) {
    // Described first: a record that cannot be described reads no layer.
    auto config = PrintDescription(plate);
    const fs::path source = plate.Plate.CustomDir;
    // The source path is captured by value because the function may be called after this one has
    // returned. Layer index 0 reads 1.png.
    return printfile::uvj::PrintFromConfig(std::move(config), PlatePreviews(source / "3d.png"), [source](int index) {
        return printfile::DecodePngGray(ReadPlateFile(source / fmt::format("{}.png", index + 1)));
    });
}

fs::path ConvertThroughUVJ(const PlateView& plate, std::string_view ext) {
    if (!IsSupportedFormat(ext)) Fail("file type/format suffix is not valid");
    const fs::path work = NewWorkDirectory();
    log::Add("Exporter", log::Warning, "Start mediating format");
    const fs::path uvj = MediateUVJ(plate, work);
    const fs::path output = work / fmt::format("plate.{}", ext);
    log::Add("Exporter", log::Warning, "Start converting format");
    printfile::ConvertChain({uvj.string(), output.string()});
    return output;
}

// The result lies in a work directory of its own, which stays after success because it holds the
// returned file.
fs::path ConvertTo(const PlateView& plate, std::string_view ext) {
    if (!IsSupportedFormat(ext)) Fail("file type/format suffix is not valid");
    // Comes before the work directory is made, so a failure in describing the plate leaves no
    // directory behind.
    auto print = PlatePrint(plate);
    const fs::path work = NewWorkDirectory();
    const fs::path output = work / fmt::format("plate.{}", ext);
    log::Add("Exporter", log::Warning, "Start converting format");
    try {
        printfile::NewFormat(output.string(), {}).SetPrintable(*print);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(work, ec);
        throw;
    }
    return output;
}

void LoadPlateRecords(const fs::path& dir, PlateRecords& r) {
    r.Plate.CustomDir = dir.string();
    try {
        settings::Load(dir / "plate.json", r.Plate);
    } catch (const std::exception& e) {
        Fail("could not load plate meta file: {}", e.what());
    }
    // Loading may have replaced CustomDir with the path stored in plate.json. The directory given
    // here has to win, since layers and picture are read from it.
    r.Plate.CustomDir = dir.string();
    try {
        settings::Load(dir / "profile.json", r.Profile);
    } catch (const std::exception& e) {
        Fail("could not load profile meta file: {}", e.what());
    }
    try {
        settings::Load(dir / "options.json", r.Options);
    } catch (const std::exception& e) {
        Fail("could not load options meta file: {}", e.what());
    }
    // The machine's screen fills in when the options carry no image size.
    std::error_code ec;
    // This record is optional: if it is absent or fails to load, the export goes on, whereas the
    // three above are required.
    if (fs::exists(dir / "machine.json", ec)) {
        try {
            settings::Load(dir / "machine.json", r.Machine);
        } catch (const std::exception&) {
        }
    }
}

// Slices nothing itself: it expects a directory with finished layers. The records are loaded
// before the format is checked, so a broken record is reported first.
fs::path SliceConvertDownload(const fs::path& dir, std::string_view ext) {
    PlateRecords r;
    LoadPlateRecords(dir, r);
    if (!IsSupportedFormat(ext)) Fail("unsupported format");
    try {
        return ConvertTo(r, ext);
    } catch (const std::exception& e) {
        Fail("could not convert plate: {}", e.what());
    }
}

std::chrono::nanoseconds PlateDuration(const PlateView& plate) {
    // The description the print files get, so the figure is the files' own.
    auto print = printfile::uvj::PrintFromConfig(PrintDescription(plate), {}, nullptr);
    return printfile::PrintDuration(*print);
}

std::int64_t EstimateSeconds(const plate::profile::Struct& profile, int layers) {
    plate::PlateStruct plate;
    // A negative count is treated as an empty print.
    plate.LayersCount = std::max(layers, 0);
    const slicer::Options options;
    const plate::Configuration machine;
    // Options and machine are left at their defaults, as only the profile and the layer count are
    // given. The cast drops the fraction: 90.9 seconds become 90.
    return std::chrono::duration_cast<std::chrono::seconds>(PlateDuration({plate, options, machine, profile})).count();
}

PlateEstimate EstimatePlate(const PlateView& r) {
    PlateEstimate e;
    e.PrintSeconds = std::chrono::duration_cast<std::chrono::seconds>(PlateDuration(r)).count();
    // Negative values become 0, and so does NaN, because max returns its first argument when the
    // comparison is false.
    e.VolumeMl = std::max(0.0, double(r.Plate.TotalSolidArea));
    e.PricePerLitre = std::max(0.0, r.Profile.ResinPrice);
    // The price is per litre and the volume in millilitres: 250 ml at 40 per litre cost 10.
    e.Cost = e.VolumeMl / 1000 * e.PricePerLitre;
    return e;
}

nlohmann::json ToJson(const PlateEstimate& e) {
    return {{"PrintSeconds", e.PrintSeconds},
            {"VolumeMl", e.VolumeMl},
            {"PricePerLitre", e.PricePerLitre},
            {"Cost", e.Cost}};
}

}  // namespace stiltwork::exporter
