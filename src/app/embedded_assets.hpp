#pragma once
// The interface files compiled into the binary (generated at build time from ui/dist, or from
// the placeholder page until the interface has been built).
#include <span>

#include "web/asset_tree.hpp"

namespace stiltwork::app {

std::span<const web::AssetFile> EmbeddedAssets();

}  // namespace stiltwork::app
