/*
 * Prepares the options for a job aimed at a printer host. SetRemoteOptions settles and registers
 * the plate directory, builds the options there, tries to replace the light mask with the host's,
 * and writes the profile and options records last, so they hold the final values. A mask that
 * cannot be fetched only logs a warning, while a record that cannot be written discards the
 * directory and ends the call.
 */
#include "slicer/job/remote_options.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/new_files.hpp"
#include "core/settings.hpp"
#include "core/temp_files.hpp"
#include "net/transfer.hpp"
#include "plate/plate_directories.hpp"
#include "slicer/effects/mask.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace stiltwork::slicer::job {

namespace {

// mkdtemp replaces the six X's in place, so the pattern is a local, writable string that holds the
// real name afterwards. Removing the directory is left to the caller.
std::string NewTempDir(const std::string& prefix) {
    std::string pattern = (core::TempDir() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("failed to create temporary directory: {}", std::strerror(errno));
    return pattern;
}

}  // namespace

bool IsHostAddress(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    // The unsigned type matters: isalnum is undefined for the negative values a plain char can
    // hold.
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
    return true;
}

std::vector<std::uint8_t> GetMask(const std::string& host) {
    // Checked before the host is joined into the URL, since a '/', '?' or '@' in it would change
    // what is requested.
    if (!IsHostAddress(host)) Fail("not a printer address: {}", host);
    std::string bytes = net::Download("http://" + host + "/static/plates/mask.png");
    // The mask reader takes a directory holding mask.png; the folder goes once it is read.
    struct Scratch {
        std::string dir;
        ~Scratch() {
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of the destructor,
            // which also runs while another exception is unwinding.
            std::filesystem::remove_all(dir, ec);
        }
    } scratch{NewTempDir("mask")};
    try {
        core::ReplaceFile(scratch.dir + "/mask.png", bytes);
    } catch (const std::exception& e) {
        Fail("cannot write mask: {}", e.what());
    }
    return mask::Load(scratch.dir, 0);
}

std::shared_ptr<Options> SetRemoteOptions(const std::string& host, const plate::Configuration& configuration,
                                          const std::string& outputDir, const std::string& suffix, bool keepPosition,
                                          plate::profile::Struct profile) {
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
    auto options =
        Options::New(configuration, dir, 0, {}, plate::PlateStruct{}, profile, mask::Load, plate::HostBuild());
    // A profile that uses the light mask takes the printer's own: the screen it describes is
    // that printer's.
    if (profile.IgnoreMask == 0 && !host.empty()) {
        try {
            // GetMask throws before the assignment, so after a failure the mask that Options::New
            // set stays.
            options->Mask = GetMask(host);
        } catch (const std::exception& e) {
            log::Add("Remote-Slicer", log::Warning, "Cannot load printer mask", e);
        }
    }
    // Options::New has already computed XOffset and YOffset with the plate's default centring;
    // SliceStruct::Run computes them again with this one.
    if (!keepPosition) options->AutoCenter = geometry::Centring::FromScreenCentre;
    options->Suffix = suffix;
    // A job whose records cannot be written makes no plate (the disk is full, most likely).
    try {
        // Options::New takes the profile by reference and migrates it, so the migrated profile is
        // what gets written.
        settings::SaveOrFail(dir + "/profile" + suffix + ".json", profile);
        settings::SaveOrFail(dir + "/options" + suffix + ".json", *options);
    } catch (const std::exception&) {
        plate::DiscardDirectory(dir);
        throw;
    }
    return options;
}

}  // namespace stiltwork::slicer::job
