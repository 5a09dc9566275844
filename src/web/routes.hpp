#pragma once
// The route installers, one per domain. EditorRoutes installs the API group
// "/api/editor/v1" with every domain's routes and the diagnostics routes at the root; a new
// domain adds its installer here and to the list in editor_routes.cpp.
#include "web/router.hpp"

namespace stiltwork::web {

inline constexpr const char* kAPIPrefix = "/api/editor/v1";

using RouteInstaller = void (*)(Router::Group& group);

void EditorRoutes(Router& router);

// Inside the API group.
void InstallTaskRoutes(Router::Group& api);    // /cancel, /progress, /printer/slice/progress
void InstallObjectRoutes(Router::Group& api);  // /mesh/set, /mesh/get
void InstallModelRoutes(Router::Group& api);   // /parse, /echo, /indexedbuffer, /serve/stl
void InstallFileRoutes(Router::Group& api);    // /file/save, /file/load, /crashed
void InstallSliceRoutes(
    Router::Group& api);  // /printer/slice/preview, /printer/slice/record, /printer/slice/layers, /slice/multi
void InstallPreviewRoutes(Router::Group& api);   // /mesh/preview, /preview/mesh
void InstallPrinterRoutes(Router::Group& api);   // /printer/list, /printer/detail, /printer/slice/send, /estimate
void InstallExportRoutes(Router::Group& api);    // /printer/slice/convert/:format, /printer/slice/download
void InstallMachineRoutes(Router::Group& api);   // /machines
void InstallDesktopRoutes(Router::Group& api);   // /desktop/open, /desktop/opened
void InstallPackRoutes(Router::Group& api);      // /tight
void InstallSupportRoutes(Router::Group& api);   // /support/tree, /support/mesh, /baseplate
void InstallMeshOpsRoutes(Router::Group& api);   // /repair, /health, /split
void InstallOrientRoutes(Router::Group& api);    // /orient, /orient/:UUID
void InstallHollowRoutes(Router::Group& api);    // /hollowing, /hole, /cup
void InstallDocumentRoutes(Router::Group& api);  // /document/:doc and its steps, reads and plate
// At the root.
void InstallDiagnosticsRoutes(Router::Group& root);  // /log, /debug/memory, /debug/verbose

}  // namespace stiltwork::web
