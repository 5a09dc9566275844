/*
 * Reads a build flavour from a file and keeps one process-wide copy behind a mutex, handed out by
 * value.
 */
#include "plate/build_name.hpp"

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/log.hpp"
#include "plate/trimmed.hpp"

namespace stiltwork::plate {

namespace {

std::mutex lock;
BuildFlavour host;

}  // namespace

BuildFlavour BuildFlavour::Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return {Trimmed(text.str())};
}

double BuildFlavour::Percentage(double percent) const {
    // Needs an exact name match: under "tessamir" -2.5 becomes 2.5, under another name it stays
    // -2.5.
    if (percent < 0 && Name == kTessamirBuild) return std::fabs(percent);
    return percent;
}

BuildFlavour HostBuild() {
    std::lock_guard g(lock);
    return host;
}

void UseHostBuild(BuildFlavour flavour) {
    // Logged before the move below, after which the name can no longer be relied on.
    if (!flavour.Name.empty()) log::Add("Start", log::Notice, "Printer host build flavour", flavour.Name);
    std::lock_guard g(lock);
    host = std::move(flavour);
}

}  // namespace stiltwork::plate
