#pragma once
// The printer host's build flavour: the trimmed content of its file "build". Some flavours
// change how records are read: the "tessamir" flavour keeps its percentage corrections positive,
// the BMP flavour makes slicing write BMP layer images. The flavour is a value handed to what it
// changes; the process reads the file once, where it starts (HostBuild), and says so in the log.
#include <filesystem>
#include <string>

namespace stiltwork::plate {

inline constexpr const char* kTessamirBuild = "tessamir";
inline constexpr const char* kBmpBuild = "bmp";

struct BuildFlavour {
    std::string Name;  // empty: the plain build

    // The flavour the file names; the plain build when there is no such file.
    static BuildFlavour Read(const std::filesystem::path& file);

    // A percentage correction as the flavour takes it: under "tessamir" a negative value loses
    // its sign.
    double Percentage(double percent) const;
    // Slicing writes its layer images as BMP files instead of PNG.
    bool WritesBMPLayers() const { return Name == kBmpBuild; }
};

// The flavour of this process, as UseHostBuild last set it (the plain build until then). The
// editor and the commands set it at start from the "build" file of their working directory.
BuildFlavour HostBuild();
void UseHostBuild(BuildFlavour flavour);

}  // namespace stiltwork::plate
