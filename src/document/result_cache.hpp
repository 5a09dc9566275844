#pragma once
// The results of the documents' steps under their keys, within one memory budget: when a new
// result would pass it, the least recently used results are dropped first (a dropped result is
// computed again when asked for). Each result remembers the documents that use it, so dropping
// a document drops what only it used. Failures are kept too (their text, for the same inputs),
// so a state can read "failed" until the inputs change. Thread-safe.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "document/step_result.hpp"

namespace stiltwork::document {

using ResultPtr = std::shared_ptr<const StepResult>;

class ResultCache {
  public:
    explicit ResultCache(std::size_t budgetBytes);

    // The result under the key (now the most recently used), and the document noted as its user.
    ResultPtr Find(const std::string& key, const std::string& doc);
    bool Has(const std::string& key) const;
    void Put(const std::string& key, const std::string& doc, ResultPtr result);

    void PutFailure(const std::string& key, std::string message);
    std::optional<std::string> Failure(const std::string& key) const;

    // Forgets the document as a user; results no other document uses are dropped.
    void DropDocument(const std::string& doc);

    std::size_t Bytes() const;
    std::size_t Count() const;
    void SetBudget(std::size_t bytes);
    // Counts computations, for the runner: how many results were ever put.
    std::size_t Puts() const;

  private:
    struct Entry {
        ResultPtr result;
        std::size_t bytes = 0;
        std::set<std::string> docs;
        std::list<std::string>::iterator use;
    };
    void EvictLocked(std::size_t keep);
    void EraseLocked(std::unordered_map<std::string, Entry>::iterator it);

    mutable std::mutex mu_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::size_t puts_ = 0;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> uses_;  // most recent first
    std::unordered_map<std::string, std::string> failures_;
};

// The cache every document of this process shares (1 GiB unless set otherwise).
ResultCache& Results();

}  // namespace stiltwork::document
