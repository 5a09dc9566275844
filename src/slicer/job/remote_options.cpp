/*
 * Builds the options of a slice job and the directory they live in. SetRemoteOptions creates or
 * reuses the directory, registers it, lets the printer's mask replace the default where the
 * profile asks for it, and writes profile and options as JSON.
 */
#include "slicer/job/remote_options.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/temp_files.hpp"
#include "net/transfer.hpp"
#include "plate/plate_directories.hpp"
#include "slicer/effects/mask.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace stiltwork::slicer::job {

namespace {

std::string NewTempDir(const std::string& prefix) {
    std::string pattern = (core::TempDir() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) Fail("failed to create temporary directory: {}", std::strerror(errno));
    return pattern;
}

}  // namespace

bool IsHostAddress(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    // unsigned char matters: isalnum is undefined for negative values other than EOF.
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
    return true;
}

std::vector<std::uint8_t> GetMask(const std::string& host) {
    // Has to precede the download, since host goes straight into the URL.
    if (!IsHostAddress(host)) Fail("not a printer address: {}", host);
    std::string bytes = net::Download("http://" + host + "/static/plates/mask.png");
    // The mask reader takes a directory holding mask.png.
    const std::string dir = NewTempDir("mask");
    {
        // The inner block closes the file, and so flushes it, before mask::Load reads it.
        std::ofstream out(dir + "/mask.png", std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) Fail("cannot write mask: {}", dir);
    }
    return mask::Load(dir, 0);
}

std::shared_ptr<Options> SetRemoteOptions(const std::string& host, const plate::Configuration& configuration,
                                          const std::string& outputDir, const std::string& suffix,
                                          bool keepPosition, plate::profile::Struct profile) {
    std::string dir = outputDir;
    if (dir.empty()) {
        try {
            dir = NewTempDir("lumo-slicer");
        } catch (const std::exception& e) {
            log::Add("Remote-Slicer", log::Error, "Directory permission", e);
            throw;
        }
    }
    plate::RegisterDirectory(dir);
    auto options = Options::New(configuration, dir, 0, {}, plate::PlateStruct{}, profile, mask::Load);
    // A profile that uses the light mask takes the printer's own: the screen it describes is
    // that printer's.
    if (profile.IgnoreMask == 0 && !host.empty()) {
        try {
            options->Mask = GetMask(host);
        } catch (const std::exception& e) {
            // A printer that does not answer does not stop the job: the options keep the mask they
            // were built with.
            log::Add("Remote-Slicer", log::Warning, "Cannot load printer mask", e);
        }
    }
    if (!keepPosition) options->AutoCenter = geometry::Centring::FromScreenCentre;
    options->Suffix = suffix;
    // The suffix keeps materials that share a directory from overwriting each other's files.
    settings::Save(dir + "/profile" + suffix + ".json", profile);
    // Written after mask, centring and suffix are set. What callers change in the options later is
    // not in this file unless it is saved again.
    settings::Save(dir + "/options" + suffix + ".json", *options);
    return options;
}

}  // namespace stiltwork::slicer::job
