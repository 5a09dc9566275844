#pragma once
#include <string_view>

namespace stiltwork::web {

// One file of the interface tree served under /public; Path is relative to the tree's root
// ("index.html", "assets/index.js").
struct AssetFile {
    std::string_view Path;
    std::string_view Data;
};

}  // namespace stiltwork::web
