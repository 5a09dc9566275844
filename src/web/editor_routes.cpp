#include "web/routes.hpp"

namespace stiltwork::web {

namespace {

// The routes whose body is not a form of model size (what every other POST takes, see
// router.hpp): the small forms that only name a plate, a printer or a stored model, and the
// routes that read their body as it is.
struct RouteBody {
    const char* method;
    const char* pattern;
    BodyRule rule;
};
constexpr RouteBody kBodies[] = {
    {"POST", "/printer/add", kSmallForm},
    {"POST", "/printer/slice/send", kSmallForm},
    {"POST", "/estimate", kSmallForm},
    {"POST", "/printer/slice/convert/:format", kSmallForm},
    {"POST", "/printer/slice/download", kSmallForm},
    {"POST", "/orient/:UUID", kSmallForm},
    {"POST", "/desktop/open", {kSmallFormBytes, false}},     // a JSON list of files
    {"POST", "/file/save/:file", {kModelBodyBytes, false}},  // the editor file as it is
    {"POST", "/slice/multi", {kModelBodyBytes, false}},      // MessagePack
    {"POST", "/slice/multi/static", {kModelBodyBytes, false}},
    // The plate document travels as JSON (user points and holes make it larger than a form of
    // settings); its other routes name a document and a model in the query.
    {"PUT", "/document/:doc", {kSmallFormBytes * 16, false}},
    {"POST", "/document/:doc/run", kNoBody},
    {"POST", "/document/:doc/orient", kNoBody},
    {"POST", "/document/:doc/arrange", {kSmallFormBytes, false}},
    {"POST", "/document/:doc/split", kNoBody},
    {"POST", "/document/:doc/cups", kNoBody},
    {"POST", "/document/:doc/slice", kNoBody},
};

}  // namespace

void EditorRoutes(Router& router) {
    static constexpr RouteInstaller kAPI[] = {
        InstallTaskRoutes,    InstallObjectRoutes,  InstallModelRoutes,   InstallFileRoutes,
        InstallSliceRoutes,   InstallPreviewRoutes, InstallPrinterRoutes, InstallExportRoutes,
        InstallMachineRoutes, InstallDesktopRoutes, InstallPackRoutes,    InstallSupportRoutes,
        InstallMeshOpsRoutes, InstallOrientRoutes,  InstallHollowRoutes,  InstallDocumentRoutes,
    };
    auto api = router.MakeGroup(kAPIPrefix);
    for (auto install : kAPI) install(api);
    for (const auto& body : kBodies) router.Takes(body.method, std::string(kAPIPrefix) + body.pattern, body.rule);
    auto root = router.Root();
    InstallDiagnosticsRoutes(root);
}

}  // namespace stiltwork::web
