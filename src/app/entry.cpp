#include "app/entry.hpp"

#include <cstdio>

#include "app/embedded_assets.hpp"

namespace stiltwork::app {

int Main(int, char**) {
    std::printf("stiltwork: %zu embedded files\n", EmbeddedAssets().size());
    return 0;
}

}  // namespace stiltwork::app
