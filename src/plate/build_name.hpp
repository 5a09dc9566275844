#pragma once
// The printer host's build flavour: the trimmed content of the file "build" in the working
// directory. Some flavours change how records are read: the "tessamir" flavour keeps its
// percentage corrections positive, the BMP flavour makes slicing write BMP layer images.
#include <string>

namespace stiltwork::plate {

inline constexpr const char* kTessamirBuild = "tessamir";
inline constexpr const char* kBmpBuild = "bmp";

// Read on first use; once it is not empty it is kept for the life of the process. Empty when
// the file is missing.
std::string BuildName();

// A percentage correction as the build flavour takes it: under "tessamir" a negative value
// loses its sign.
double BuildPercentage(double percent);

// Forgets the kept name (tests change the working directory's file).
void ResetBuildNameForTests();

}  // namespace stiltwork::plate
