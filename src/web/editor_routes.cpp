/*
 * Mounts the editor's handlers: every installer in the table registers its routes on one group
 * under kAPIPrefix, while the diagnostics routes go on the router's root and so stay outside that
 * prefix.
 */
#include "web/routes.hpp"

namespace stiltwork::web {

void EditorRoutes(Router& router) {
    static constexpr RouteInstaller kAPI[] = {
        InstallTaskRoutes,
        InstallObjectRoutes,
        InstallModelRoutes,
        InstallFileRoutes,
        InstallSliceRoutes,
        InstallPreviewRoutes,
        InstallPrinterRoutes,
        InstallExportRoutes,
        InstallMachineRoutes,
        InstallDesktopRoutes,
        InstallPackRoutes,
        InstallSupportRoutes,
        InstallMeshOpsRoutes,
        InstallOrientRoutes,
        InstallHollowRoutes,
    };
    auto api = router.MakeGroup(kAPIPrefix);
    for (auto install : kAPI) install(api);
    auto root = router.Root();
    InstallDiagnosticsRoutes(root);
}

}  // namespace stiltwork::web
