/*
 * Passes files from the desktop to the page through two lists. Add checks paths and appends them
 * to waiting_, Take moves them on to taken_, and PathOf searches taken_ alone, so an id resolves
 * only once taken. One mutex guards the lists, the token and the handler.
 */
#include "web/opened_files.hpp"

#include "core/error.hpp"
#include "objects/object.hpp"

namespace stiltwork::web {

namespace fs = std::filesystem;

OpenedFiles& OpenedFiles::Instance() {
    static OpenedFiles files;
    return files;
}

size_t OpenedFiles::Add(const std::vector<fs::path>& paths) {
    // Gathered apart from waiting_, so a bad third path throws before the first two are queued.
    std::vector<OpenedFile> add;
    for (const auto& p : paths) {
        std::error_code ec;
        fs::path absolute = fs::absolute(p, ec);
        if (ec || !fs::is_regular_file(absolute, ec)) Fail("cannot open {}: not a file", p.string());
        add.push_back({objects::NewUUID(), absolute.filename().string(), absolute.lexically_normal()});
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.insert(waiting_.end(), add.begin(), add.end());
    }
    arrived_.notify_all();
    return add.size();
}

std::vector<OpenedFile> OpenedFiles::Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate is tested first, so waiting files return at once; a timeout gives an empty
    // list.
    arrived_.wait_for(lock, wait, [this] { return !waiting_.empty(); });
    std::vector<OpenedFile> out;
    out.swap(waiting_);
    // Done under the same lock as the swap, so PathOf knows an id before the caller sees it.
    // Entries stay until Reset.
    taken_.insert(taken_.end(), out.begin(), out.end());
    return out;
}

std::optional<fs::path> OpenedFiles::PathOf(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& f : taken_) {
        if (f.id == id) return f.path;
    }
    return std::nullopt;
}

void OpenedFiles::SetToken(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

bool OpenedFiles::TokenMatches(std::string_view token) const {
    std::lock_guard lock(mutex_);
    // Compared in constant time: the answer's timing tells nothing about the secret.
    if (token_.empty() || token.size() != token_.size()) return false;
    unsigned char diff = 0;
    // A differing byte leaves bits set in diff for good, as 0x61 ^ 0x62 = 0x03.
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(token[i] ^ token_[i]);
    return diff == 0;
}

void OpenedFiles::OnHandover(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handover_ = std::move(handler);
}

void OpenedFiles::NotifyHandover() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // Copied here and called after the lock is released: the mutex is not recursive, so a
        // handler calling back into this class would otherwise deadlock.
        handler = handover_;
    }
    if (handler) handler();
}

void OpenedFiles::Reset() {
    std::lock_guard lock(mutex_);
    waiting_.clear();
    taken_.clear();
    token_.clear();
    handover_ = nullptr;
}

}  // namespace stiltwork::web
