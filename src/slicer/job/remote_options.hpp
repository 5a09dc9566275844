#pragma once
// Slice options for a job aimed at a printer host: built from the host's machine configuration
// and the resin profile, with the host's light mask, in a plate directory of their own with
// the profile and options written beside the layers.
#include "plate/configuration.hpp"
#include "plate/profile.hpp"
#include "slicer/options.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stiltwork::slicer::job {

// Options for host (address:port, empty for none). An empty outputDir makes a new directory
// "lumo-slicer…" in the temporary directory; the directory is registered as a plate directory.
// Writes "profile" + suffix + ".json" and "options" + suffix + ".json" there.
std::shared_ptr<Options> SetRemoteOptions(const std::string& host, const plate::Configuration& configuration,
                                          const std::string& outputDir, const std::string& suffix, bool keepPosition,
                                          plate::profile::Struct profile);

// The host's light mask (GET /static/plates/mask.png) read as the mask effect reads masks.
std::vector<std::uint8_t> GetMask(const std::string& host);

// True for a plain "address:port" or "address" (letters, digits, '.', '-', ':', '[' and ']'):
// nothing that could change the path or the target of a request built from it.
bool IsHostAddress(const std::string& host);

}  // namespace stiltwork::slicer::job
