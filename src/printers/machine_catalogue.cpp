/*
 * Merges the print-file library's machines with the user's own printers and turns an entry into a
 * slicing configuration. MachineCatalogue builds the list anew on each call, reading the
 * own-printer file through LoadOwn, so there is no cache to refresh. AddOwnMachine and
 * DeleteOwnMachine load the own list, change it and write it back whole while holding OwnLock.
 * ToJson and MachineFromJson define the stored form, and MachineFromJson checks types but leaves
 * most ranges to AddOwnMachine.
 */
#include "printers/machine_catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "printfile/registry.hpp"

namespace stiltwork::printers {

namespace {

// Build heights the print-file catalogue does not carry: the makers' published figures, mm.
const std::map<std::string, double>& KnownHeights() {
    // Keyed by the catalogue's short names. A machine without an entry here keeps build height 0,
    // meaning unknown.
    static const std::map<std::string, double> heights = {
        {"mars", 150},          {"mars2-pro", 160},         {"photon", 155},
        {"photons", 165},       {"ld-002r", 160},           {"sl1", 150},
        {"elfin", 145},         {"sonic-mini-4k", 130},     {"saturn3-ultra", 260},
        {"saturn4-ultra", 220}, {"saturn4-ultra-16k", 220}, {"mars4-ultra", 165},
        {"mars5-ultra", 165},
    };
    return heights;
}

// This limit serves both AddOwnMachine and MachineFromJson, so raising it changes what can be
// added and what can be read.
constexpr int kMaxScreenPixels = 16384;
constexpr double kMaxPixelMicrons = 1000;
constexpr double kMaxBuildHeightMm = 1000;
// The Z drive own and catalogue configurations describe: 8 mm lead screw, 1.8° motor,
// 16 micro-steps, that is 2.5 µm per pulse (as the interface's presets).
constexpr double kLeadScrewPitchMm = 8, kMotorDegree = 1.8, kMicroStep = 16;

// Recursive because AddOwnMachine and DeleteOwnMachine hold it across load, change and save, while
// LoadOwn locks it again on the same thread; a plain mutex would deadlock there.
std::recursive_mutex& OwnLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Pixel sizes from the catalogue's millimetres keep float noise (68.04f / 1440 is
// 47.2500006 µm); a ten-thousandth of a micrometre is far below anything a screen shows.
double Microns(double mm, int pixels) { return pixels > 0 ? std::round(mm * 1000.0 / pixels * 1e4) / 1e4 : 0; }

// Problems are logged, not thrown, so the library's machines can still be listed when the own file
// cannot be read.
std::vector<CatalogueMachine> LoadOwn() {
    std::lock_guard g(OwnLock());
    std::error_code ec;
    if (!std::filesystem::exists(kOwnMachinesFile, ec)) return {};
    nlohmann::json doc;
    try {
        doc = settings::ParseSettings(kOwnMachinesFile, settings::ReadSettingsFile(kOwnMachinesFile));
    } catch (const std::exception& e) {
        log::Add("Machines", log::Error, "Cannot read the own printers", e.what());
        return {};
    }
    std::vector<CatalogueMachine> list;
    // A document without a "machines" array counts as having no own printers.
    if (!doc.is_object() || !doc.contains("machines") || !doc["machines"].is_array()) return list;
    for (const auto& j : doc["machines"]) {
        // Each entry has its own try, so a malformed one is logged and skipped while the rest
        // still load.
        try {
            CatalogueMachine m = MachineFromJson(j);
            // MachineFromJson does not read "own", so the flag is set here. Entries whose name
            // lacks the "own-" prefix are then left out.
            m.own = true;
            if (m.name.rfind("own-", 0) == 0) list.push_back(std::move(m));
        } catch (const std::exception& e) {
            log::Add("Machines", log::Error, "Cannot read an own printer", e.what());
        }
    }
    return list;
}

void SaveOwn(const std::vector<CatalogueMachine>& list) {
    nlohmann::ordered_json machines = nlohmann::ordered_json::array();
    for (const auto& m : list) machines.push_back(ToJson(m));
    std::error_code ec;
    // An error here is not examined; if the directory is really unusable, the write below fails
    // and reports it.
    std::filesystem::create_directories(std::filesystem::path(kOwnMachinesFile).parent_path(), ec);
    if (!settings::WriteSettingsText(kOwnMachinesFile, settings::IndentedText({{"machines", machines}})))
        Fail("could not save the own printers to {}", kOwnMachinesFile);
}

// "own-" and the title in lower case, every run of other characters one dash.
std::string NameOf(const std::string& title) {
    std::string slug;
    for (unsigned char c : title) {
        // "My  Printer (2)" becomes "own-my-printer-2": a separator adds a dash only after a
        // letter or digit, and the loop below drops the last one. A title with no usable character
        // becomes "own-printer".
        if (std::isalnum(c)) slug += char(std::tolower(c));
        else if (!slug.empty() && slug.back() != '-') slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return "own-" + (slug.empty() ? std::string("printer") : slug.substr(0, 48));
}

void CheckRange(const char* field, double value, double lo, double hi, const char* unit) {
    // Written as a negated "inside the range", so NaN, for which each comparison is false, is
    // refused too.
    if (!(value >= lo && value <= hi)) Fail("{} must be {} to {} {} (got {})", field, lo, hi, unit, value);
}

}  // namespace

// Own printers come after the library's machines, and FindMachine returns the first match, so a
// library machine wins if names are equal.
std::vector<CatalogueMachine> MachineCatalogue() {
    std::vector<CatalogueMachine> list;
    for (const auto& [name, entry] : printfile::Machines()) {
        const auto& size = entry.Machine.Size;
        CatalogueMachine m;
        m.name = name;
        m.title = entry.Machine.Vendor.empty() ? entry.Machine.Model : entry.Machine.Vendor + " " + entry.Machine.Model;
        m.extension = entry.Extension;
        m.width = size.X;
        m.height = size.Y;
        // The two directions are computed separately because pixels need not be square.
        m.pixelX = Microns(size.Xmm, size.X);
        m.pixelY = Microns(size.Ymm, size.Y);
        if (auto h = KnownHeights().find(name); h != KnownHeights().end()) m.buildHeight = h->second;
        list.push_back(std::move(m));
    }
    for (auto& m : LoadOwn()) list.push_back(std::move(m));
    return list;
}

std::optional<CatalogueMachine> FindMachine(const std::string& name) {
    for (auto& m : MachineCatalogue())
        if (m.name == name) return m;
    return std::nullopt;
}

// Works on its own copy: cleans it up, checks it, and only then takes the lock and touches the
// file, so a refused printer changes nothing. Returns the entry as stored, with the derived name.
CatalogueMachine AddOwnMachine(CatalogueMachine m) {
    auto trimmed = [](std::string s) {
        // For a blank title this erases the whole string, and the emptiness check below then
        // refuses it.
        s.erase(0, s.find_first_not_of(" \t\r\n"));
        s.erase(s.find_last_not_of(" \t\r\n") + 1);
        return s;
    };
    m.title = trimmed(m.title);
    if (m.title.empty()) Fail("the printer needs a name");
    if (m.title.size() > 64) Fail("the printer's name is longer than 64 characters");
    CheckRange("screen width", m.width, 1, kMaxScreenPixels, "pixels");
    CheckRange("screen height", m.height, 1, kMaxScreenPixels, "pixels");
    CheckRange("pixel width", m.pixelX, 1, kMaxPixelMicrons, "µm");
    // A pixel height of 0 means square pixels. This must come before the check of pixelY, which
    // would refuse 0.
    if (m.pixelY == 0) m.pixelY = m.pixelX;
    CheckRange("pixel height", m.pixelY, 1, kMaxPixelMicrons, "µm");
    CheckRange("build height", m.buildHeight, 1, kMaxBuildHeightMm, "mm");
    // "goo" becomes ".goo". An empty extension is left alone and goes to the format check as it
    // is.
    if (!m.extension.empty() && m.extension[0] != '.') m.extension = "." + m.extension;
    const auto formats = printfile::FormatSuffixes();
    if (std::find(formats.begin(), formats.end(), m.extension) == formats.end())
        Fail("unknown print file format \"{}\"", m.extension);
    // A name given by the caller is overwritten: "Workshop LCD" is stored as "own-workshop-lcd".
    m.name = NameOf(m.title);
    m.own = true;
    // Held until the return, so no other change in this process can slip in between loading and
    // saving.
    std::lock_guard g(OwnLock());
    auto list = LoadOwn();
    // Titles that reduce to the same name, such as "Workshop LCD" and "workshop-lcd", replace each
    // other.
    std::erase_if(list, [&](const CatalogueMachine& o) { return o.name == m.name; });
    list.push_back(m);
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.name < b.name; });
    SaveOwn(list);
    return m;
}

std::vector<CatalogueMachine> DeleteOwnMachine(const std::string& name) {
    std::lock_guard g(OwnLock());
    auto list = LoadOwn();
    const auto before = list.size();
    std::erase_if(list, [&](const CatalogueMachine& o) { return o.name == name; });
    // An unchanged size means nothing matched; failing here leaves the file unwritten. A library
    // machine's name ends here too, since only the own list is searched.
    if (list.size() == before) Fail("no printer of your own is named \"{}\"", name);
    SaveOwn(list);
    return list;
}

plate::Configuration ConfigurationOf(const CatalogueMachine& m) {
    plate::Configuration c;
    c.Name = m.title;
    c.ProjectorWidth = m.width;
    c.ProjectorHeight = m.height;
    c.XYRes = m.pixelX;
    c.YRes = m.pixelY;
    c.PreviewWidth = 400;
    c.PreviewHeight = 300;
    // With an unknown height, the Z drive fields keep the defaults of plate::Configuration.
    if (m.buildHeight > 0) {
        c.LeadscrewPitch = kLeadScrewPitchMm;
        c.MotorDegree = kMotorDegree;
        c.MicroStep = kMicroStep;
        // The drive fields are set before the pulse size is asked for. At 2.5 µm per pulse, 150 mm
        // becomes 150000 / 2.5 = 60000 pulses; rounding keeps float noise from losing one.
        c.ZAxisHeight = std::int32_t(std::lround(m.buildHeight * 1000 / c.ZPulseSize()));
    }
    return c;
}

nlohmann::ordered_json ToJson(const CatalogueMachine& m) {
    nlohmann::ordered_json j;
    j["name"] = m.name;
    j["title"] = m.title;
    j["extension"] = m.extension;
    j["resolution"] = {m.width, m.height};
    j["pixel"] = m.pixelX;
    j["pixelY"] = m.pixelY;
    // Left out when unknown; MachineFromJson reads a missing height as 0, so the value survives a
    // round trip.
    if (m.buildHeight > 0) j["height"] = m.buildHeight;
    j["own"] = m.own;
    return j;
}

CatalogueMachine MachineFromJson(const nlohmann::json& j) {
    if (!j.is_object()) Fail("a printer is a JSON object");
    CatalogueMachine m;
    // A missing or null key gives 0, while a value of another type fails with the key's name. The
    // text helper below follows the same rule with an empty string.
    auto number = [&](const char* key) -> double {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return 0;
        if (!it->is_number()) Fail("\"{}\" must be a number", key);
        return it->get<double>();
    };
    auto text = [&](const char* key) -> std::string {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return "";
        if (!it->is_string()) Fail("\"{}\" must be text", key);
        return it->get<std::string>();
    };
    m.name = text("name");
    m.title = text("title");
    m.extension = text("extension");
    if (auto r = j.find("resolution"); r != j.end()) {
        if (!r->is_array() || r->size() != 2 || !(*r)[0].is_number_integer() || !(*r)[1].is_number_integer())
            Fail("\"resolution\" must be two whole numbers of pixels");
        // Read as 64 bits and checked before narrowing to int: 4294968736 would otherwise wrap to
        // 1440 and look like a valid width.
        const auto w = (*r)[0].get<std::int64_t>(), h = (*r)[1].get<std::int64_t>();
        if (w < 0 || h < 0 || w > kMaxScreenPixels || h > kMaxScreenPixels)
            Fail("screen size must be 1 to {} pixels each way", kMaxScreenPixels);
        m.width = int(w);
        m.height = int(h);
    }
    m.pixelX = number("pixel");
    m.pixelY = number("pixelY");
    m.buildHeight = number("height");
    return m;
}

}  // namespace stiltwork::printers
