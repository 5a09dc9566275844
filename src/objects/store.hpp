#pragma once
// The object store: the models of the editing session under a UUID each. Records are
// versioned by appending (a newer record with the same UUID delists the older ones); meshes
// are kept as compressed packed mesh files in the session directory's "meshes" folder (a mesh
// stored before byte for byte is a second name of that file), and every start empties the
// directory. "object-store.json" shows the whole store for inspection only. Nothing is removed
// while the editor runs: the plate, and its undo history, may name any object of the session.
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geometry/mesh.hpp"
#include "geometry/packed_reader.hpp"
#include "geometry/tris.hpp"
#include "objects/object.hpp"

namespace stiltwork::objects {

inline constexpr const char* kStoreFile = "object-store.json";
inline constexpr const char* kSessionName = "stiltwork-obj";
// The folder of the mesh files inside the session directory.
inline constexpr const char* kMeshFolder = "meshes";

class Store {
  public:
    explicit Store(std::filesystem::path dir);

    const std::filesystem::path& Dir() const { return dir_; }

    // Stores the record (a fresh UUID when it has none) and, when the mesh has triangles, its
    // mesh file; returns the stored record with UUID and Version filled in. Throws Error for
    // a UUID that cannot name a file in the session directory.
    Object Add(Object object, const geometry::Tris* mesh = nullptr);
    // The newest record with this UUID; an all-empty record when there is none.
    Object Get(std::string_view uuid) const;
    // The mesh of a stored object (the file of its MeshUUID, or of its own UUID).
    geometry::Tris TrisRead(std::string_view uuid) const;
    geometry::PackedReader TrisReader(std::string_view uuid) const;
    geometry::Mesh Mesh(std::string_view uuid) const;
    // Rewrites "object-store.json"; failures are logged.
    void Save() const;
    // Where the mesh file of that name lives: "meshes/<name>" in the session directory.
    std::filesystem::path MeshFile(std::string_view name) const;

    std::vector<Object> Objects() const;

  private:
    // Writes the mesh file of that name, or links it to a stored file with the same bytes.
    void WriteMesh(const std::string& name, const geometry::PackedReader& packed);

    std::filesystem::path dir_;
    mutable std::shared_mutex lock_;
    mutable std::mutex saveLock_;
    std::vector<Object> objects_;
    // Mesh file names by a digest of their bytes, to find a stored copy of a mesh.
    std::mutex meshesLock_;
    std::unordered_multimap<std::uint64_t, std::string> byDigest_;
};

// The session directory: TempDir() + "/stiltwork-obj/", or "stiltwork-obj-<random>" when that
// name is held by an entry this user cannot remove.
std::filesystem::path SessionDir();
// Start-up: removes what earlier runs left ("stiltwork-obj…" entries of the temporary
// directory) and creates the session directory, private to this user (mode 0700, checked to
// be this user's and made anew otherwise).
void Start();
// The process-wide store in the session directory.
Store& Objects();

}  // namespace stiltwork::objects
