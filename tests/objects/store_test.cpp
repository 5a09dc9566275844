// The object store: versions by appending, superseded records delisted, mesh files (own or
// shared through MeshUUID), names that must stay inside the session directory, and many
// request threads adding and reading at once.
#include "objects/store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <set>
#include <thread>

#include "core/error.hpp"
#include "geometry/shapes.hpp"
#include "support/paths.hpp"

namespace stiltwork::objects {
namespace {

using stiltwork::testing::ReadFile;
using stiltwork::testing::TempDir;

const std::regex kCanonicalUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

Object Named(std::string uuid, std::string ui = {}) {
    Object o;
    o.UUID = std::move(uuid);
    o.UIStore = std::move(ui);
    return o;
}

TEST(Store, VersionsGrowAcrossObjectsAndNewerRecordsDelistOlderOnes) {
    TempDir dir;
    Store store(dir.path());
    Object first = store.Add(Object{});
    EXPECT_TRUE(std::regex_match(first.UUID, kCanonicalUUID)) << first.UUID;
    EXPECT_EQ(first.Version, 1);
    EXPECT_NE(store.Add(Object{}).UUID, first.UUID);

    Object again = store.Add(Named(first.UUID, "moved"));
    EXPECT_EQ(again.Version, 3);
    EXPECT_FALSE(again.Delist);
    Object got = store.Get(first.UUID);
    EXPECT_EQ(got.UIStore, "moved");
    EXPECT_EQ(got.Version, 3);

    // The record that went in first is kept, delisted, in the list and in the store file.
    auto file = nlohmann::json::parse(ReadFile(dir / kStoreFile));
    ASSERT_EQ(file["Objects"].size(), 3u);
    EXPECT_EQ(file["Objects"][0]["UUID"], first.UUID);
    EXPECT_EQ(file["Objects"][0]["Delist"], true);
    EXPECT_EQ(file["Objects"][1]["Delist"], false);
    EXPECT_EQ(file["Objects"][2]["Delist"], false);
    EXPECT_TRUE(ReadFile(dir / kStoreFile).starts_with("{\n\t\"Objects\": [\n\t\t{"));

    // An unknown id reads as the all-empty record.
    Object unknown = store.Get("00000000-0000-4000-8000-000000000000");
    EXPECT_TRUE(unknown.UUID.empty());
    EXPECT_EQ(unknown.Version, 0);
}

TEST(Store, MeshFilesAreKeptPerObjectOrShared) {
    TempDir dir;
    Store store(dir.path());
    geometry::Mesh cube = geometry::testing::Cube({1, 2, 3}, {4, 6, 8});
    Object owner = store.Add(Object{}, &cube.AsTris());
    geometry::Tris back = store.TrisRead(owner.UUID);
    EXPECT_EQ(back.T, cube.T);
    EXPECT_EQ(back.V, cube.V);
    geometry::Mesh withBounds = store.Mesh(owner.UUID);
    EXPECT_EQ(withBounds.Count(), 12u);

    // A placement-only record reads the mesh of the object it points at; a later record of the
    // owner without a mesh leaves the owner's file in place.
    Object placed = store.Add([&] {
        Object o;
        o.MeshUUID = owner.UUID;
        return o;
    }());
    EXPECT_EQ(store.TrisRead(placed.UUID).V, cube.V);
    store.Add(Named(owner.UUID, "no mesh this time"));
    EXPECT_EQ(store.TrisRead(owner.UUID).Count(), 12u);

    // No triangles: no file, and reading the mesh fails instead of answering nothing.
    geometry::Tris empty;
    Object hollow = store.Add(Object{}, &empty);
    EXPECT_FALSE(std::filesystem::exists(store.MeshFile(hollow.UUID)));
    EXPECT_THROW(store.TrisRead(hollow.UUID), Error);
    EXPECT_THROW(store.TrisRead("never-stored"), Error);

    // A damaged mesh file is refused, not read past its end.
    stiltwork::testing::WriteFile(store.MeshFile(owner.UUID), std::string("\x40\0\0\0abc", 7));
    EXPECT_THROW(store.TrisRead(owner.UUID), Error);
}

// The same model stored again is one file under two names; a different one, or a name given
// another mesh later, never reads another object's model.
TEST(Store, ASameMeshIsOneFileUnderTwoNames) {
    TempDir dir;
    Store store(dir.path());
    geometry::Mesh cube = geometry::testing::Cube({0, 0, 0}, {10, 10, 10});
    geometry::Mesh other = geometry::testing::Cube({0, 0, 0}, {20, 10, 10});
    auto same = [&](const Object& a, const Object& b) {
        return std::filesystem::equivalent(store.MeshFile(a.UUID), store.MeshFile(b.UUID));
    };
    Object a = store.Add(Object{}, &cube.AsTris());
    Object b = store.Add(Object{}, &cube.AsTris());
    Object c = store.Add(Object{}, &other.AsTris());
    EXPECT_TRUE(same(a, b));
    EXPECT_FALSE(same(a, c));
    EXPECT_EQ(store.TrisRead(b.UUID).V, cube.V);
    EXPECT_EQ(store.TrisRead(c.UUID).V, other.V);

    // a takes the other mesh: b keeps the first, and a later copy of the first finds b's file.
    store.Add(Named(a.UUID), &other.AsTris());
    EXPECT_EQ(store.TrisRead(a.UUID).V, other.V);
    EXPECT_EQ(store.TrisRead(b.UUID).V, cube.V);
    EXPECT_TRUE(same(a, c));
    Object d = store.Add(Object{}, &cube.AsTris());
    EXPECT_TRUE(same(d, b));
    EXPECT_EQ(store.TrisRead(d.UUID).V, cube.V);

    // A stored file damaged since is not taken for the same mesh.
    stiltwork::testing::WriteFile(store.MeshFile(c.UUID), std::string("\x40\0\0\0abc", 7));
    Object e = store.Add(Object{}, &other.AsTris());
    EXPECT_EQ(store.TrisRead(e.UUID).V, other.V);

    // Only the mesh files, no partial file beside them.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / kMeshFolder)) {
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 5u);
}

// Objects are named by their clients: no name takes the place of the store's own record, and
// the store's record never takes the place of a mesh.
TEST(Store, ClientNamesNeverTakeTheStoresOwnFiles) {
    TempDir dir;
    Store store(dir.path());
    geometry::Mesh cube = geometry::testing::Cube();
    for (const char* name : {kStoreFile, kMeshFolder, ".object-store.json.0.tmp"}) {
        store.Add(Named(name), &cube.AsTris());
        EXPECT_EQ(store.TrisRead(name).Count(), 12u) << name;
    }
    auto file = nlohmann::json::parse(ReadFile(dir / kStoreFile));
    ASSERT_EQ(file["Objects"].size(), 3u);
    EXPECT_EQ(file["Objects"][0]["UUID"], kStoreFile);
    // Nothing but the record, the meshes' folder and no partial file beside them.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{kStoreFile, kMeshFolder}));
}

TEST(Store, NamesThatWouldLeaveTheSessionDirectoryAreRefused) {
    TempDir dir;
    std::filesystem::create_directories(dir / "session");
    Store store(dir / "session");
    geometry::Mesh cube = geometry::testing::Cube();
    for (const char* bad : {"../escape", "/abs", ".", ".."}) {
        EXPECT_THROW(store.Add(Named(bad), &cube.AsTris()), Error) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
    EXPECT_TRUE(store.Objects().empty());
    stiltwork::testing::WriteFile(dir / "outside", "x");
    EXPECT_THROW(store.TrisRead("../outside"), Error);
    Object pointer;
    pointer.MeshUUID = "../outside";
    Object stored = store.Add(pointer);
    EXPECT_THROW(store.TrisRead(stored.UUID), Error);
}

TEST(Store, ConcurrentAddsGetDistinctVersionsAndOneListedRecordPerId) {
    TempDir dir;
    Store store(dir.path());
    geometry::Mesh cube = geometry::testing::Cube();
    constexpr int kThreads = 8, kAdds = 40;
    const std::string shared = "11111111-1111-4111-8111-111111111111";
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAdds; ++i) {
                // Every other add goes to one id shared by all threads.
                Object o = i % 2 ? Named(shared, std::to_string(t)) : Object{};
                Object stored = store.Add(o, i % 4 == 0 ? &cube.AsTris() : nullptr);
                Object read = store.Get(stored.UUID);
                EXPECT_GE(read.Version, stored.Version);
                if (i % 4 == 0) {
                    EXPECT_EQ(store.TrisRead(stored.UUID).Count(), 12u);
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    std::vector<Object> all = store.Objects();
    ASSERT_EQ(all.size(), size_t(kThreads * kAdds));
    std::set<int> versions;
    std::map<std::string, int> listed;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].Version, int(i) + 1);
        versions.insert(all[i].Version);
        if (!all[i].Delist) listed[all[i].UUID] += 1;
    }
    EXPECT_EQ(versions.size(), all.size());
    for (const auto& [uuid, count] : listed) EXPECT_EQ(count, 1) << uuid;
    // The one listed record of the shared id is its newest.
    int newest = 0;
    for (const auto& o : all) {
        if (o.UUID == shared) newest = o.Version;
    }
    EXPECT_EQ(store.Get(shared).Version, newest);
    EXPECT_FALSE(store.Get(shared).Delist);
    // The store file ends up showing every record.
    auto file = nlohmann::json::parse(ReadFile(dir / kStoreFile));
    EXPECT_EQ(file["Objects"].size(), all.size());
}

TEST(ObjectJSON, KeysAndValuesAsTheInterfaceSendsThem) {
    auto json = nlohmann::json::parse(R"({"uuid":"abc","MeshUUID":"m","LastChange":18446744073709551615,
        "Version":"7","UIStore":"{\"k\":1}","Type":300,"Matrix":{"X00":0.1,"X33":1,"X13":-2.5},"Delist":true})");
    Object o = FromJSON(json);
    EXPECT_EQ(o.UUID, "abc");
    EXPECT_EQ(o.LastChange, 18446744073709551615ull);
    EXPECT_EQ(o.Version, 0);  // not a number
    EXPECT_EQ(o.Type, 0);     // does not fit 8 bits
    EXPECT_EQ(o.UIStore, R"({"k":1})");
    EXPECT_TRUE(o.Delist);
    auto out = ToJSON(o);
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"UUID", "MeshUUID", "LastChange", "Version", "UIStore", "Type", "Matrix",
                                              "Delist"}));
    EXPECT_EQ(out["Matrix"].size(), 16u);
    EXPECT_EQ(out["Matrix"].dump().find("\"X00\":0.1,"), 1u);
    EXPECT_EQ(out["Matrix"]["X13"], -2.5);
    EXPECT_EQ(out["LastChange"].get<std::uint64_t>(), 18446744073709551615ull);
}

}  // namespace
}  // namespace stiltwork::objects
