#include "objects/store.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <mutex>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/new_files.hpp"
#include "core/temp_files.hpp"
#include "geometry/packed_mesh.hpp"

namespace stiltwork::objects {

namespace fs = std::filesystem;

namespace {

void CheckName(std::string_view uuid) {
    if (!core::IsPlainFileName(uuid)) Fail("invalid object uuid: {}", uuid);
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("open {}: {}", path.string(), std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) Fail("read {}: {}", path.string(), std::strerror(errno));
    return bytes;
}

}  // namespace

Store::Store(fs::path dir) : dir_(std::move(dir)) {
    // Mesh files take the names clients give their objects; the store's own files sit one
    // level up, so no name of a client's ("object-store.json") can take their place.
    std::error_code ec;
    fs::create_directory(dir_ / kMeshFolder, ec);
    fs::permissions(dir_ / kMeshFolder, fs::perms(0700), ec);
}

fs::path Store::MeshFile(std::string_view name) const { return dir_ / kMeshFolder / std::string(name); }

Object Store::Add(Object object, const geometry::Tris* mesh) {
    if (object.UUID.empty()) object.UUID = NewUUID();
    CheckName(object.UUID);
    if (mesh != nullptr && mesh->Count() > 0) {
        fs::path target = MeshFile(object.UUID);
        try {
            geometry::PackedReader packed = mesh->Pack();
            core::ReplaceFile(target, 0600, [&](int fd) {
                packed.WriteTo([&](const char* data, std::size_t size) {
                    core::WriteAll(fd, std::string_view(data, size));
                    return true;
                });
            });
        } catch (const std::exception& e) {
            // The record is stored anyway; reading its mesh reports the missing file.
            log::Add("Object", log::Error, "cannot write mesh file", target.string(), e.what());
        }
    }
    {
        std::unique_lock g(lock_);
        for (auto& stored : objects_) {
            if (stored.UUID == object.UUID) stored.Delist = true;
        }
        object.Version = static_cast<int>(objects_.size()) + 1;
        objects_.push_back(object);
    }
    Save();
    return object;
}

Object Store::Get(std::string_view uuid) const {
    std::shared_lock g(lock_);
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
        if (it->UUID == uuid) return *it;
    }
    return Object{};
}

geometry::Tris Store::TrisRead(std::string_view uuid) const {
    Object object = Get(uuid);
    std::string name = object.MeshUUID.empty() ? std::string(uuid) : object.MeshUUID;
    CheckName(name);
    // A model without triangles has no mesh file: say so, not where the file would be.
    std::error_code ec;
    const fs::path file = MeshFile(name);
    if (!fs::exists(file, ec)) {
        log::Add("Object", log::Notice, "No mesh file", file.string());
        Fail("the model holds no triangles: there is no mesh to show or slice");
    }
    return geometry::UnpackSorted(ReadWhole(file));
}

geometry::PackedReader Store::TrisReader(std::string_view uuid) const { return TrisRead(uuid).RawReader(); }

geometry::Mesh Store::Mesh(std::string_view uuid) const { return geometry::TriToMesh(TrisRead(uuid)); }

void Store::Save() const {
    fs::path path = dir_ / kStoreFile;
    // One writer at a time, so the file always ends up showing the latest store.
    std::lock_guard saving(saveLock_);
    std::string text;
    {
        std::shared_lock g(lock_);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& o : objects_) list.push_back(ToJSON(o));
        nlohmann::ordered_json doc = {{"Objects", std::move(list)}};
        try {
            text = doc.dump(1, '\t');
        } catch (const std::exception& e) {
            log::Add("JSON", log::Error, "Could Not Encode JSON file", path.string(), e.what(), doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            return;
        }
    }
    try {
        core::ReplaceFile(path, text, 0600);
    } catch (const std::exception& e) {
        log::Add("JSON", log::Error, "Could Not Write to JSON File", path.string(), e.what());
    }
}

std::vector<Object> Store::Objects() const {
    std::shared_lock g(lock_);
    return objects_;
}

namespace {

std::mutex sessionMu;
fs::path& Session() {
    static fs::path dir = core::TempDir() / kSessionName;
    return dir;
}

}  // namespace

fs::path SessionDir() {
    std::lock_guard g(sessionMu);
    return Session();
}

void Start() {
    core::RemoveTempFiles(kSessionName);
    // Every uploaded model goes in here: a folder another local user made first, or could
    // write to, is not used.
    fs::path dir;
    try {
        dir = core::MakePrivateDir(core::TempDir() / kSessionName);
    } catch (const std::exception& e) {
        log::Add("Object", log::Error, "cannot make the session folder", e.what());
        return;
    }
    std::lock_guard g(sessionMu);
    Session() = dir;
}

Store& Objects() {
    static Store store(SessionDir());
    return store;
}

}  // namespace stiltwork::objects
