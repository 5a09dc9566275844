/*
 * Turns a client's JSON into plate contents and keeps the documents in a process-wide map. The map
 * has its own mutex and each document another; where both are held, the map's is taken first.
 * Readers get copies of the contents and of the last slice, so they work on them without holding a
 * lock. Lookups mark a document as used, and the clean-up of unused ones goes by that time.
 */
#include "document/document.hpp"

#include <map>

#include "core/job.hpp"
#include "document/result_cache.hpp"
#include "slicer/settings_check.hpp"

namespace stiltwork::document {

namespace {

template <class T>
void Settings(const nlohmann::json& j, const char* key, const char* what, T& target, nlohmann::json& kept) {
    // An absent key leaves the target at its defaults, while an explicit null is refused by the
    // object test below.
    if (!j.contains(key)) return;
    if (!j[key].is_object()) throw BadInput(fmt::format("{} must be a JSON object", what));
    try {
        target = j[key].get<T>();
    } catch (const std::exception& e) {
        throw BadInput(fmt::format("{}: {}", what, e.what()));
    }
    // The client's own JSON is kept only once it has decoded, and ToJSON returns it instead of
    // re-encoding the struct.
    kept = j[key];
}

std::mutex listMu;
std::map<std::string, std::shared_ptr<Document>>& List() {
    static std::map<std::string, std::shared_ptr<Document>> list;
    return list;
}

}  // namespace

const Model* Contents::Find(const std::string& key) const {
    for (const Model& m : models)
        if (m.key == key) return &m;
    return nullptr;
}

CheckGrid Contents::Grid() const {
    CheckGrid g;
    // The finer of the two pixel sizes counts, and dividing by 1000 gives millimetres: 50 and 60
    // yield 0.05. A result that is not positive leaves the grid's default in place.
    double px = std::min(profile.HRes(machine.XYRes, 0), profile.VRes(machine.XYRes, machine.YRes, 0));
    if (px > 0) g.pixel_mm = float(px / 1000);
    if (profile.ZRes(0) > 0) g.layer_mm = float(profile.ZRes(0) / 1000);
    return g;
}

Contents ContentsFromJSON(const nlohmann::json& j) {
    if (!j.is_object()) throw BadInput("a document must be a JSON object");
    Contents c;
    Settings(j, "machine", "machine configuration", c.machine, c.machineJSON);
    Settings(j, "profile", "profile", c.profile, c.profileJSON);
    if (j.contains("models") && !j["models"].is_null()) {
        if (!j["models"].is_array()) throw BadInput("models must be a list");
        for (const auto& m : j["models"]) {
            Model model = ModelFromJSON(m);
            if (c.Find(model.key)) throw BadInput(fmt::format("model {} is listed twice", model.key));
            c.models.push_back(std::move(model));
        }
    }
    return c;
}

nlohmann::ordered_json ToJSON(const Contents& c) {
    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    for (const Model& m : c.models) models.push_back(ToJSON(m));
    return {{"machine", c.machineJSON}, {"profile", c.profileJSON}, {"models", std::move(models)}};
}

Contents Document::Read() const {
    std::lock_guard lock(mu_);
    return contents_;
}

void Document::Replace(Contents c) {
    std::lock_guard lock(mu_);
    contents_ = std::move(c);
    used_ = std::chrono::steady_clock::now();
}

void Document::SetSliced(SlicedPlate plate) {
    std::lock_guard lock(mu_);
    sliced_ = std::move(plate);
}

std::optional<SlicedPlate> Document::Sliced() const {
    std::lock_guard lock(mu_);
    return sliced_;
}

void Document::Touch() {
    std::lock_guard lock(mu_);
    used_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point Document::LastUse() const {
    std::lock_guard lock(mu_);
    return used_;
}

bool IsDocumentID(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
    // may hold for bytes above 127.
    for (unsigned char c : id)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

std::shared_ptr<Document> FindDocument(const std::string& id) {
    std::lock_guard lock(listMu);
    auto it = List().find(id);
    if (it == List().end()) return nullptr;
    it->second->Touch();
    return it->second;
}

std::shared_ptr<Document> OpenDocument(const std::string& id) {
    std::lock_guard lock(listMu);
    // operator[] inserts a null pointer for a new id, which is filled before the lock is released,
    // so two simultaneous opens share one document.
    auto& doc = List()[id];
    if (!doc) doc = std::make_shared<Document>(id);
    doc->Touch();
    return doc;
}

void DropDocument(const std::string& id) {
    {
        std::lock_guard lock(listMu);
        // This removes the list's reference only; a request still holding the shared_ptr can go on
        // using the document.
        List().erase(id);
    }
    Results().DropDocument(id);
    jobs::ReturnFreedMemory();
}

int DropUnusedDocuments(std::chrono::steady_clock::time_point now) {
    // The ids are collected first because DropDocument locks listMu itself, which would deadlock
    // inside the loop, and erases from the map being walked.
    std::vector<std::string> old;
    {
        std::lock_guard lock(listMu);
        for (const auto& [id, doc] : List())
            if (now - doc->LastUse() > kDocumentLifetime) old.push_back(id);
    }
    for (const auto& id : old) DropDocument(id);
    return int(old.size());
}

}  // namespace stiltwork::document
