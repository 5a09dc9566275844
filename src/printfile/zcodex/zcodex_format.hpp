#pragma once
// ".zcodex" print files of the Zortrax Inkspire: a zip archive of layer PNGs, the user
// settings and resin metadata as JSON, the program that shows the slices, and one preview. The two JSON records of a
// file that was read travel in the print's metadata, so writing such a print again keeps the fields this writer does
// not set.
#include "printfile/formatter.hpp"

namespace stiltwork::printfile::zcodex {

inline constexpr const char* kUserSettingsKey = "zcodex/UserSettingsData";
inline constexpr const char* kResinMetadataKey = "zcodex/ResinMetadata";

class ZcodexFormatter : public Formatter {
  public:
    std::shared_ptr<const printfile::Printable> Decode(Blob file) const override;
    void Encode(std::ostream& out, const printfile::Printable& printable) const override;
};

void Register();

}  // namespace stiltwork::printfile::zcodex
