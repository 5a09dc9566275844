/*
 * Keeps model records in memory as an append-only list and their meshes as files in one directory.
 * Add writes the mesh file, appends the record and then calls Save, which dumps the whole list to
 * JSON. Lookups go from the newest record backwards, and mesh reads pass through TrisRead, which
 * resolves the record to a file name. lock_ guards the list, while saveLock_ orders the writers of
 * the JSON file and is taken before lock_.
 */
#include "objects/store.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/temp_files.hpp"
#include "geometry/packed_mesh.hpp"

namespace stiltwork::objects {

namespace fs = std::filesystem;

namespace {

// Files are written under a unique name and renamed into place, so concurrent writers of one
// name never interleave and readers never see half a file.
fs::path TemporaryName(const fs::path& target) {
    // Shared by all callers in the process, and the atomic increment hands each one a different
    // number.
    static std::atomic<unsigned> counter{0};
    // The temporary file sits beside its target so that the rename stays within one file system;
    // for "abc" the first name is ".abc.0.tmp".
    return target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), counter++);
}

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

Store::Store(fs::path dir) : dir_(std::move(dir)) {}

// The name is checked before anything touches the disk, and the mesh file is in place before the
// record becomes visible, so a reader that finds the new record does not arrive ahead of its mesh.
Object Store::Add(Object object, const geometry::Tris* mesh) {
    if (object.UUID.empty()) object.UUID = NewUUID();
    CheckName(object.UUID);
    if (mesh != nullptr && mesh->Count() > 0) {
        fs::path target = dir_ / object.UUID;
        fs::path temporary = TemporaryName(target);
        try {
            mesh->WritePack(temporary);
            fs::rename(temporary, target);
        } catch (const std::exception& e) {
            // The record is stored anyway; reading its mesh reports the missing file.
            std::error_code ec;
            // The error-code overload keeps a failed clean-up from throwing out of the handler,
            // which would lose the record.
            fs::remove(temporary, ec);
            log::Add("Object", log::Error, "cannot write mesh file", target.string(), e.what());
        }
    }
    {
        std::unique_lock g(lock_);
        // Delisting and appending happen under one exclusive lock, so no reader sees the older
        // records delisted without their successor.
        for (auto& stored : objects_) {
            if (stored.UUID == object.UUID) stored.Delist = true;
        }
        // Version counts all records of the store, not those of one UUID: with two records present
        // the next gets 3, whatever the caller passed in.
        object.Version = static_cast<int>(objects_.size()) + 1;
        objects_.push_back(object);
    }
    // Save takes lock_ itself and std::shared_mutex is not recursive, so the exclusive lock must
    // be released before this call.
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

// MeshUUID is followed one step only; a MeshUUID on the record it names is not consulted. An
// unknown uuid yields an empty record and so falls back to its own name. A record added again
// without a mesh still reads the file written earlier under its UUID.
geometry::Tris Store::TrisRead(std::string_view uuid) const {
    Object object = Get(uuid);
    std::string name = object.MeshUUID.empty() ? std::string(uuid) : object.MeshUUID;
    // MeshUUID was stored by Add as given, so it gets its check here, before it becomes part of a
    // path.
    CheckName(name);
    // A model without triangles has no mesh file: say so, not where the file would be.
    std::error_code ec;
    if (!fs::exists(dir_ / name, ec)) {
        log::Add("Object", log::Notice, "No mesh file", (dir_ / name).string());
        Fail("the model holds no triangles: there is no mesh to show or slice");
    }
    return geometry::UnpackSorted(ReadWhole(dir_ / name));
}

geometry::PackedReader Store::TrisReader(std::string_view uuid) const { return TrisRead(uuid).RawReader(); }

geometry::Mesh Store::Mesh(std::string_view uuid) const { return geometry::TriToMesh(TrisRead(uuid)); }

void Store::Save() const {
    fs::path path = dir_ / kStoreFile;
    // One writer at a time, so the file always ends up showing the latest store.
    std::lock_guard saving(saveLock_);
    // The text is built under the shared lock but written after its release, so slow disk access
    // does not hold up Add.
    std::string text;
    {
        std::shared_lock g(lock_);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& o : objects_) list.push_back(ToJSON(o));
        nlohmann::ordered_json doc = {{"Objects", std::move(list)}};
        // dump throws when a string is not valid UTF-8. The log call dumps again with the replace
        // handler, which substitutes the bad bytes instead of throwing.
        try {
            text = doc.dump(1, '\t');
        } catch (const std::exception& e) {
            log::Add("JSON", log::Error, "Could Not Encode JSON file", path.string(), e.what(), doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            return;
        }
    }
    fs::path temporary = TemporaryName(path);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            log::Add("JSON", log::Error, "Could Not Write to JSON File", path.string(), "write failed");
            std::error_code ec;
            fs::remove(temporary, ec);
            return;
        }
    }
    std::error_code ec;
    // The stream's block has ended, so the file is closed before it takes the final name.
    fs::rename(temporary, path, ec);
    if (ec) {
        // The message is logged before the clean-up, because remove overwrites ec.
        log::Add("JSON", log::Error, "Could Not Write to JSON File", path.string(), ec.message());
        fs::remove(temporary, ec);
    }
}

// Returns a copy in order of addition, delisted records included.
std::vector<Object> Store::Objects() const {
    std::shared_lock g(lock_);
    return objects_;
}

fs::path SessionDir() { return core::TempDir() / "stiltwork-obj"; }

// Belongs before the first Add: a later call would delete mesh files whose records are still in
// memory. Errors from creating the directory are dropped here and surface as logged write failures
// in Add and Save.
void Start() {
    core::RemoveTempFiles("stiltwork-obj");
    std::error_code ec;
    fs::create_directories(SessionDir(), ec);
    fs::permissions(SessionDir(), fs::perms(0755), ec);
}

Store& Objects() {
    static Store store(SessionDir());
    return store;
}

}  // namespace stiltwork::objects
