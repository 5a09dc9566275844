/*
 * Keeps step results in memory by key and drops the least recently used when the budget is passed.
 * The map entries, the use list and the byte total describe the same set of results, so they
 * change together under mu_. Functions ending in Locked expect the caller to hold that mutex,
 * which is not recursive. Dropping an entry releases only the cache's pointer: a caller still
 * holding the result can go on using it.
 */
#include "document/result_cache.hpp"

namespace stiltwork::document {

namespace {

constexpr std::size_t kDefaultBudgetBytes = std::size_t(1) << 30;
// Failure texts are small; this many keep the states of every edit a session makes.
constexpr std::size_t kMaxFailures = 4096;

}  // namespace

ResultCache::ResultCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

ResultPtr ResultCache::Find(const std::string& key, const std::string& doc) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    // Splicing moves the node without copying it, so the iterator stored in the entry stays valid.
    uses_.splice(uses_.begin(), uses_, it->second.use);
    it->second.docs.insert(doc);
    return it->second.result;
}

// A mere look: unlike Find, it neither renews the result's place in the use order nor notes a
// user.
bool ResultCache::Has(const std::string& key) const {
    std::lock_guard lock(mu_);
    return entries_.count(key) != 0;
}

void ResultCache::Put(const std::string& key, const std::string& doc, ResultPtr result) {
    const std::size_t bytes = result->Bytes();
    std::lock_guard lock(mu_);
    ++puts_;
    failures_.erase(key);
    // An older result under the key goes first, so its bytes are not counted twice and its key is
    // not listed twice. Its set of documents goes with it.
    if (auto it = entries_.find(key); it != entries_.end()) EraseLocked(it);
    EvictLocked(bytes);
    uses_.push_front(key);
    entries_[key] = Entry{std::move(result), bytes, {doc}, uses_.begin()};
    bytes_ += bytes;
}

void ResultCache::PutFailure(const std::string& key, std::string message) {
    std::lock_guard lock(mu_);
    // A full table is emptied whole; the forgotten steps then read stale instead of failed until
    // they fail again.
    if (failures_.size() >= kMaxFailures) failures_.clear();
    failures_[key] = std::move(message);
}

std::optional<std::string> ResultCache::Failure(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = failures_.find(key);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

void ResultCache::DropDocument(const std::string& doc) {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        // The next position is taken first because erasing invalidates the current iterator.
        auto next = std::next(it);
        it->second.docs.erase(doc);
        if (it->second.docs.empty()) EraseLocked(it);
        it = next;
    }
}

void ResultCache::EraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
    bytes_ -= it->second.bytes;
    // The list node goes before the entry, which holds the only iterator to it.
    uses_.erase(it->second.use);
    entries_.erase(it);
}

void ResultCache::EvictLocked(std::size_t keep) {
    // The newest result always stays, even alone above the budget: the run that made it needs it.
    while (!uses_.empty() && bytes_ + keep > budget_) EraseLocked(entries_.find(uses_.back()));
}

std::size_t ResultCache::Bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
}

std::size_t ResultCache::Count() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

void ResultCache::SetBudget(std::size_t bytes) {
    std::lock_guard lock(mu_);
    budget_ = bytes;
    EvictLocked(0);
}

std::size_t ResultCache::Puts() const {
    std::lock_guard lock(mu_);
    return puts_;
}

ResultCache& Results() {
    static ResultCache cache(kDefaultBudgetBytes);
    return cache;
}

}  // namespace stiltwork::document
