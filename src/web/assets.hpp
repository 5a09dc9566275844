#pragma once
// Serving the interface under /public: from the tree compiled into the binary, or, when a
// folder "dev" exists in the working directory, from "embedded/assets" on disk so that edits
// show without rebuilding. Paths ending in "/" and folders answer 404 "404 page not found":
// there are no listings and no index-file substitution.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "web/asset_tree.hpp"
#include "web/router.hpp"

namespace stiltwork::web {

inline constexpr const char* kNotFoundPage = "404 page not found";

// Registers GET /public/* over the embedded files. Throws Error when the tree holds no
// "index.html" (the interface could not be embedded).
void InstallEmbeddedAssets(Router& router, std::span<const AssetFile> files);
// Registers GET /public/* over a folder on disk.
void InstallDiskAssets(Router& router, std::filesystem::path dir);

// "a/./b/../c" -> "a/c"; leading ".." steps are dropped (the result never leaves the root).
std::string CleanPath(std::string_view path);
// The content type of a file name by its extension.
std::string ContentType(std::string_view name);

}  // namespace stiltwork::web
