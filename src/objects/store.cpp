#include "objects/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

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

// A digest of a packed mesh's bytes, to find a stored file that may hold the same ones.
std::uint64_t Digest(const geometry::PackedReader& packed) {
    std::uint64_t digest = packed.Size();
    packed.WriteTo([&](const char* data, std::size_t size) {
        digest = digest * 0x100000001b3ull ^ std::hash<std::string_view>{}(std::string_view(data, size));
        return true;
    });
    return digest;
}

// True when the open file holds exactly the packed bytes.
bool SameBytes(int fd, const geometry::PackedReader& packed) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || std::uint64_t(st.st_size) != packed.Size()) return false;
    std::vector<char> buffer;
    off_t at = 0;
    return packed.WriteTo([&](const char* data, std::size_t size) {
        buffer.resize(size);
        for (std::size_t got = 0; got < size;) {
            ssize_t n = ::pread(fd, buffer.data() + got, size - got, at + off_t(got));
            if (n <= 0) return false;
            got += std::size_t(n);
        }
        at += off_t(size);
        return std::memcmp(buffer.data(), data, size) == 0;
    });
}

// Puts at target a second name of the file stored as `existing` when that file holds exactly
// the packed bytes; false (nothing changed) when it does not or the system refuses the link.
// The name is checked to still be the file that was compared: another request may replace it
// meanwhile.
bool LinkSame(const fs::path& existing, const fs::path& target, const geometry::PackedReader& packed) {
    const int fd = ::open(existing.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat compared {};
    bool same = ::fstat(fd, &compared) == 0 && S_ISREG(compared.st_mode) && SameBytes(fd, packed);
    ::close(fd);
    if (!same) return false;
    const std::string partial = target.string() + "." + NewUUID() + ".tmp";
    if (::link(existing.c_str(), partial.c_str()) != 0) return false;
    struct stat linked {};
    if (::lstat(partial.c_str(), &linked) != 0 || linked.st_ino != compared.st_ino ||
        linked.st_dev != compared.st_dev || ::rename(partial.c_str(), target.c_str()) != 0) {
        ::unlink(partial.c_str());
        return false;
    }
    return true;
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

void Store::WriteMesh(const std::string& name, const geometry::PackedReader& packed) {
    const fs::path target = MeshFile(name);
    const std::uint64_t digest = Digest(packed);
    std::vector<std::string> candidates;
    {
        std::lock_guard hold(meshesLock_);
        auto [from, to] = byDigest_.equal_range(digest);
        for (auto it = from; it != to; ++it) candidates.push_back(it->second);
    }
    // Every name found to hold the bytes stays a way to them (the first may be given another
    // mesh later); a name that no longer holds them is forgotten. A few names per digest do.
    auto remember = [&](const std::vector<std::string>& gone) {
        std::lock_guard hold(meshesLock_);
        auto [from, to] = byDigest_.equal_range(digest);
        for (auto it = from; it != to;) {
            it = std::find(gone.begin(), gone.end(), it->second) != gone.end() ? byDigest_.erase(it) : std::next(it);
        }
        std::tie(from, to) = byDigest_.equal_range(digest);
        if (std::none_of(from, to, [&](const auto& entry) { return entry.second == name; }) &&
            std::distance(from, to) < 4) {
            byDigest_.emplace(digest, name);
        }
    };
    // The same model uploaded again (opened twice, dropped again, handed over by a second start)
    // is one file under two names instead of two copies.
    std::vector<std::string> gone;
    for (const auto& other : candidates) {
        if (other == name) continue;
        if (LinkSame(MeshFile(other), target, packed)) {
            remember(gone);
            return;
        }
        gone.push_back(other);
    }
    core::ReplaceFile(target, 0600, [&](int fd) {
        packed.WriteTo([&](const char* data, std::size_t size) {
            core::WriteAll(fd, std::string_view(data, size));
            return true;
        });
    });
    remember(gone);
}

Object Store::Add(Object object, const geometry::Tris* mesh) {
    if (object.UUID.empty()) object.UUID = NewUUID();
    CheckName(object.UUID);
    if (mesh != nullptr && mesh->Count() > 0) {
        fs::path target = MeshFile(object.UUID);
        try {
            WriteMesh(object.UUID, mesh->Pack());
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
            log::Add("JSON", log::Error, "Could Not Encode JSON file", path.string(), e.what(),
                     doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            return;
        }
    }
    try {
        core::ReplaceFile(path, text, 0600);
    } catch (const std::exception& e) {
        log::Add("JSON", log::Error, "Could Not Write to JSON File", path.string(), e.what());
    }
}

// Returns a copy in order of addition, delisted records included.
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
