// Importing packages and uploads into the plate store: native plate packages are copied as
// they are, archives of other producers are renumbered from 1 and checked for gaps before any
// layer reaches the plate.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/temp_files.hpp"
#include "io/contains_file.hpp"
#include "plate/plate_struct.hpp"
#include "plate/zip_file.hpp"

namespace stiltwork::plate {

namespace fs = std::filesystem;

namespace {

// Gives the name from its last dot on, dot included and letter case kept. Folders are cut off
// first, so "a.b/readme" has no extension.
std::string Extension(const std::string& name) {
    std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? "" : base.substr(dot);
}

// The first group of the first match of re in name, when it is a number that fits.
std::optional<std::int64_t> NumberIn(const std::string& name, const std::regex& re) {
    std::smatch m;
    // The search takes the leftmost match, so text before the digits is ignored: with the pattern
    // of AddZIP, "layer0012.png" gives 12.
    if (!std::regex_search(name, m, re)) return std::nullopt;
    std::int64_t n = 0;
    const std::string digits = m[1].str();
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A number too large for 64 bits, such as twenty nines, gives nothing rather than a wrong
    // layer.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// Moves a file out of the import folder, copying when the two sit on different file systems.
void MoveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // When the rename fails, the copy below replaces an existing target as a rename would, and
    // throws if it fails too. The source then stays for ImportFolder to remove.
    fs::rename(from, to, ec);
    if (!ec) return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The import folder of AddZIP: "lumo-" + the time in nanoseconds, removed however the import
// ends (a failed import would otherwise leave its copied layers behind until the next start).
class ImportFolder {
  public:
    ImportFolder() {
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
        // Made new and private to this user: a folder another user made first under the same
        // name is never written into.
        std::string pattern = (core::TempDir() / ("lumo-" + std::to_string(ns.count()) + "-XXXXXX")).string();
        // mkdtemp writes the real name into pattern itself. When it fails the constructor throws,
        // so the destructor does not run.
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make an import folder: {}", std::strerror(errno));
        path_ = pattern;
    }
    ~ImportFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Start value for the search of the lowest number in AddZIP. If it still stands after the scan,
// the count is 0.
constexpr std::int64_t kNoNumber = 10000001;

}  // namespace

// Unpacks the entries under their own names straight into the plate directory, which Upload makes
// beforehand. The result is the highest layer number in the names, not the number of pictures:
// "12-3.png" belongs to layer 12.
int PlateStruct::AddVatrix(const std::string& path) {
    static const std::regex kLayer(R"(([\d]+)(?:-\d+)?\.png)");
    ZipFile zip(path);
    int layers = 0;
    for (const std::string& name : zip.Names()) {
        if (Extension(name) != ".png") continue;
        if (auto n = NumberIn(name, kLayer); n && *n <= std::numeric_limits<int>::max())
            layers = std::max(layers, static_cast<int>(*n));
    }
    const fs::path dir = StoreDir();
    for (std::size_t i = 0; i < zip.Names().size(); ++i) {
        const std::string& name = zip.Names()[i];
        try {
            // Entry names come from the package: none may reach outside the plate directory.
            if (!IsContainedEntryName(name)) Fail("entry name leaves the plate directory: {}", name);
            if (name.ends_with('/')) {
                fs::create_directories(dir / name);
                continue;
            }
            zip.CopyTo(i, (dir / name).string());
        } catch (const std::exception& e) {
            log::Add("Upload", log::Error, "Problem copying file", name, e.what());
            throw Error(e.what());
        }
    }
    try {
        // Read before the flags below are set, since a loaded record brings its own Processed and
        // Corrupted. Without a readable record the package is still imported, with a warning.
        UpdateFromJSON((dir / "plate.json").string());
    } catch (const Error& e) {
        log::Add("Upload", log::Warning, "Could not read meta data from vatrix file", e.what());
    }
    Processed = true;
    Corrupted = false;
    return layers;
}

// Gathers the files in a private folder, checks the layers there and only then moves them to the
// plate. Settings, printer commands and preview are optional, so a failed copy of those only
// warns; a failed layer copy ends the import.
int PlateStruct::AddZIP(const std::string& path) {
    static const std::regex kLayer(R"(([\d]+)\.png)");
    ZipFile zip(path);
    std::int64_t lowest = kNoNumber, highest = 0;
    // One slot for each entry, empty when it is not a layer, so that numbers[i] in the copy loop
    // belongs to entry i.
    std::vector<std::optional<std::int64_t>> numbers;
    for (const std::string& name : zip.Names()) {
        std::optional<std::int64_t> n;
        if (Extension(name) == ".png" && name.find('/') == std::string::npos) n = NumberIn(name, kLayer);
        if (n) lowest = std::min(lowest, *n), highest = std::max(highest, *n);
        numbers.push_back(n);
    }
    // The offset moves the lowest number to 1. Entries 0 to 9 give offset 1 and count 10; entries
    // 5 to 7 give offset -4 and count 3, with 5.png stored as 1.png.
    const std::int64_t offset = 1 - lowest;
    const std::int64_t count = lowest == kNoNumber ? 0 : highest + offset;

    ImportFolder tmp;
    const fs::path& t = tmp.path();
    for (std::size_t i = 0; i < zip.Names().size(); ++i) {
        const std::string& name = zip.Names()[i];
        if (Extension(name) == ".json") {
            // Only top-level settings files are taken; a name with folders is not ours to make.
            if (name.find('/') != std::string::npos || name == ".json") continue;
            try {
                zip.CopyTo(i, (t / name).string());
            } catch (const Error& e) {
                log::Add("Upload", log::Warning, "Could not copy settings file", name, e.what());
            }
        } else if (name.find(".gcode") != std::string::npos) {
            try {
                zip.CopyTo(i, (t / "printing.gcode").string());
            } catch (const Error& e) {
                log::Add("Upload", log::Warning, "Could not copy printer commands", name, e.what());
            }
        } else if (name == "3d.png" || name == "preview.png") {
            try {
                zip.CopyTo(i, (t / "3d.png").string());
            } catch (const Error& e) {
                log::Add("Upload", log::Warning, "Could not copy preview", name, e.what());
            }
        } else if (numbers[i]) {
            try {
                zip.CopyTo(i, (t / (std::to_string(*numbers[i] + offset) + ".png")).string());
            } catch (const Error& e) {
                log::Add("Plate", log::Error, "Issue copying image file", name, e.what());
                Fail("Plate content could not be copied");
            }
        }
    }

    // A number the archive skips shows up here as a missing file: entries 1, 2 and 4 give count 4,
    // and k = 3 fails. Empty files are refused too.
    for (std::int64_t k = 1; k <= count; ++k) {
        std::error_code ec;
        const fs::path layer = t / (std::to_string(k) + ".png");
        auto size = fs::file_size(layer, ec);
        if (ec) {
            log::Add("Upload", log::Error, "Problem interrupts image processing", t.string(), k);
        } else if (size == 0) {
            log::Add("Upload", log::Error, "Frame with zero size found", t.string(), k);
        } else {
            continue;
        }
        log::Add("Upload", log::Error, "Plate Integrity Problem");
        Fail("Plate Integrity Problem");
    }

    // No picture enters the plate directory before this point, so an archive with a gap leaves the
    // files already there as they were.
    const fs::path dir = Mkdir();
    for (std::int64_t k = 1; k <= count; ++k) {
        const std::string name = std::to_string(k) + ".png";
        try {
            MoveFile(t / name, dir / name);
        } catch (const std::exception& e) {
            log::Add("Upload", log::Error, "Could not copy a layer file", k, e.what());
        }
    }
    // Besides the layers, only these names leave the import folder. plate.json has to be in place
    // before it is read below.
    for (const char* name : {"info.json", "plate.json", "override.json", "3d.png", "3d.png.meta", "printing.gcode"}) {
        std::error_code ec;
        if (!fs::exists(t / name, ec)) continue;
        try {
            MoveFile(t / name, dir / name);
        } catch (const std::exception& e) {
            log::Add("Upload", log::Warning, "Could not copy plate file", name, e.what());
        }
    }
    try {
        UpdateFromJSON((dir / "plate.json").string());
    } catch (const Error& e) {
        log::Add("Upload", log::Warning, "Could not read meta data from zip file", e.what());
    }
    Processed = true;
    Corrupted = false;
    return static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
}

namespace {

std::string LowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Expects lower case with the dot, as LowerExtension gives it. PlatesStruct::UnslicedPlate lists
// the same formats, so a new one belongs in both.
bool IsSourceExtension(const std::string& ext) {
    for (const char* e : {".stl", ".3mf", ".slc", ".svg", ".obj", ".nslice", ".mesh"}) {
        if (ext == e) return true;
    }
    return false;
}

// Logs from its destructor, so the notice comes after the messages of the import, on return and on
// throw.
struct UploadedNotice {
    ~UploadedNotice() { log::Add("Upload", log::Notice, "Plate file has been uploaded"); }
};

}  // namespace

// Packages are imported at once, while source files only get their mask written and are reported
// as needing slicing. Other extensions skip both branches and return false. Import errors are held
// in failure so that the uploaded package is removed before the throw.
bool PlateStruct::Upload(const std::string& path, std::string_view maskFile, const std::string& maskError) {
    const fs::path dir = Mkdir();
    log::Add("Upload", log::Notice, "Plate upload finished");
    UploadedNotice notice;
    const std::string ext = LowerExtension(path);
    std::string failure;
    bool needsSlicing = false;
    if (ext == ".vatrix" || ext == ".cws" || ext == ".zip") {
        int layers = 0;
        try {
            // A ".zip" is native only when it holds the preview's height map; a ".cws" is always
            // renumbered by AddZIP.
            bool native = ext == ".vatrix" || (ext == ".zip" && io::ContainsFile(path, "3d.png.meta"));
            layers = native ? AddVatrix(path) : AddZIP(path);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Set after the import, because the loaded record may have brought another count. Zero
        // layers marks the plate corrupted although the importer cleared that flag.
        LayersCount = layers;
        if (layers == 0) Corrupted = true;
        std::error_code ec;
        fs::remove(path, ec);
    } else if (IsSourceExtension(ext)) {
        if (maskError.empty() && !maskFile.empty()) {
            std::ofstream out(dir / "mask.png", std::ios::binary | std::ios::trunc);
            out.write(maskFile.data(), static_cast<std::streamsize>(maskFile.size()));
            out.close();
            if (!out) failure = "cannot write mask.png";
        }
        needsSlicing = true;
    }
    if (!failure.empty()) {
        log::Add("Upload", log::Error, "Plate upload failed", failure);
        Fail("upload failed: {}", failure);
    }
    Update();
    return needsSlicing;
}

}  // namespace stiltwork::plate
