/*
 * Checks that CleanPath resolves dot segments and doubled slashes without climbing above the root,
 * and that a router given a table of in-memory files answers for them under /public/. Requests are
 * built by hand and passed straight to Dispatch, so no socket takes part.
 */
#include "web/assets.hpp"

#include <gtest/gtest.h>

namespace stiltwork::web {
namespace {

TEST(CleanPath, NeverLeavesTheRoot) {
    // A ".." with nothing left to remove is dropped: in "/x/../../y" the first takes away x, the
    // second finds nothing, and y remains.
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "index.html"},
        {"a/./b/../c", "a/c"},
        {"../../etc/passwd", "etc/passwd"},
        {"a//b", "a/b"},
        {"/x/../../y", "y"},
        {"..", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

httplib::Response Get(const Router& router, const std::string& target, const char* encoding = nullptr) {
    httplib::Request req;
    req.method = "GET";
    req.target = target;
    req.path = target;
    if (encoding) req.set_header("Accept-Encoding", encoding);
    httplib::Response res;
    router.Dispatch(req, res);
    return res;
}

TEST(EmbeddedAssets, ServesFilesAndRefusesFoldersAndSlashes) {
    static const AssetFile files[] = {
        {"index.html", "<html>page</html>"},
        {"fonts/a.woff2", "font"},
        {"assets/app.js", "plain"},
        {"assets/app.js.gz", "zipped"},
    };
    Router router;
    InstallEmbeddedAssets(router, files);

    auto res = Get(router, "/public/index.html");
    EXPECT_EQ(res.body, "<html>page</html>");
    EXPECT_EQ(res.get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(Get(router, "/public/fonts/a.woff2").get_header_value("Content-Type"), "font/woff2");
    EXPECT_EQ(Get(router, "/public/assets/../index.html").body, "<html>page</html>");
    // Folders with and without a slash, an unknown name and a file name with a slash after it all
    // get the same 404 page.
    for (const char* missing :
         {"/public/", "/public/fonts/", "/public/fonts", "/public/nope.js", "/public/index.html/"}) {
        res = Get(router, missing);
        EXPECT_EQ(res.status, 404) << missing;
        EXPECT_EQ(res.body, kNotFoundPage) << missing;
    }
    // The .gz entry answers for the plain name only when the request accepts gzip.
    res = Get(router, "/public/assets/app.js", "gzip, deflate");
    EXPECT_EQ(res.body, "zipped");
    EXPECT_EQ(res.get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(Get(router, "/public/assets/app.js").body, "plain");

    // A table without index.html is refused at installation, before any request.
    static const AssetFile noPage[] = {{"app.js", "x"}};
    Router other;
    EXPECT_THROW(InstallEmbeddedAssets(other, noPage), Error);
}

}  // namespace
}  // namespace stiltwork::web
