#pragma once
// The plate document: the plate as the server holds it for one client, under an id the client
// chose. It holds the machine and profile the plate is sliced for and the models by store id
// with their placement and step settings; the steps' results live in the shared result cache
// (result_cache.hpp) under keys of their inputs, so the document itself is small.
//
// Documents are kept in one process-wide list. One that no request used for an hour is dropped
// by the editor's once-a-minute maintenance, and with it every result only it used.
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "document/model.hpp"
#include "document/step_keys.hpp"
#include "plate/configuration.hpp"
#include "plate/profile.hpp"

namespace stiltwork::document {

// A document's contents at one moment; runs work on a copy, so an edit during a run changes
// the next run, not this one.
struct Contents {
    plate::Configuration machine;
    plate::profile::Struct profile;
    nlohmann::json machineJSON = nlohmann::json::object();
    nlohmann::json profileJSON = nlohmann::json::object();
    std::vector<Model> models;

    const Model* Find(const std::string& key) const;
    // The print's own pixels and layers, which the support planner checks its result at.
    CheckGrid Grid() const;
};

// Reads {"machine": {...}, "profile": {...}, "models": [...]}; throws BadInput. Model keys must
// be unique.
Contents ContentsFromJSON(const nlohmann::json& j);
nlohmann::ordered_json ToJSON(const Contents& c);

// What the document keeps of its last slice: the plate mesh it sliced, the inputs it came from
// and where its layers went.
struct SlicedPlate {
    std::string key;  // of every model's last step and placement, and of the machine and profile
    std::string dir;  // the plate directory of the layer images
    std::shared_ptr<const geometry::Mesh> mesh;
    plate::Configuration machine;  // as it was sliced for
    plate::profile::Struct profile;
};

class Document {
  public:
    explicit Document(std::string id) : id_(std::move(id)) {}
    const std::string& ID() const { return id_; }

    Contents Read() const;
    void Replace(Contents c);
    void SetSliced(SlicedPlate plate);
    std::optional<SlicedPlate> Sliced() const;

    // Marks the document used now.
    void Touch();
    std::chrono::steady_clock::time_point LastUse() const;

  private:
    const std::string id_;
    mutable std::mutex mu_;
    Contents contents_;
    std::optional<SlicedPlate> sliced_;
    std::chrono::steady_clock::time_point used_ = std::chrono::steady_clock::now();
};

// A document unused this long is dropped.
inline constexpr std::chrono::seconds kDocumentLifetime{3600};

// The process's documents.
std::shared_ptr<Document> FindDocument(const std::string& id);
// The document of that id, made when there is none.
std::shared_ptr<Document> OpenDocument(const std::string& id);
// Drops the document and every result only it used, and hands the freed memory back.
void DropDocument(const std::string& id);
// Drops every document last used before now − kDocumentLifetime; the number dropped.
int DropUnusedDocuments(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Ids as task ids are: 1 to 128 letters, digits, '-', '_' and '.'.
bool IsDocumentID(const std::string& id);

}  // namespace stiltwork::document
