#pragma once
// Start-up of the editor process: clean what earlier runs left, start the maintenance job,
// build the routes and the interface serving, and start the HTTP server.
#include <memory>
#include <span>
#include <string>

#include "app/command_line.hpp"
#include "web/asset_tree.hpp"
#include "web/server.hpp"

namespace stiltwork::app {

// Before anything is served: removes "db/tracking.db", clears and re-creates the object
// store's session directory, and starts removing, on a thread of its own, the "lumo-" entries
// of the temporary directory and the leftovers below.
void PrepareProcess();

// What earlier runs left: preview pictures and height maps in the temporary directory, and
// partial files ("….tmp") in "storage" and "db", all older than this process.
void RemoveLeftovers();

// Builds the server with every route and the interface under /public (from "embedded/assets"
// when a "dev" folder exists, else from the embedded files) and binds it: to the given port,
// or to a free one. Returns nullptr after printing the reason when it cannot: "Could not find
// idle port", "Could not embed front", or the listening error of a fixed port.
std::unique_ptr<web::WebServer> MakeWebServer(const EditorOptions& options, std::span<const web::AssetFile> assets);

}  // namespace stiltwork::app
