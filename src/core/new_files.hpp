#pragma once
// Files the editor writes where other local users can write too (the temporary directory):
// each is created new under a name nobody can have chosen before it, never through a link, and
// renamed into place, so readers never see half a file and a planted link or file at a
// predictable name is never written through.
//
//   core::ReplaceFile(dir / "3d.png.meta", bytes);                  // whole bytes
//   core::ReplaceFile(dir / "3d.png", 0666, [&](int fd) { ... });     // or a writer on the descriptor
//   fs::path own = core::MakePrivateDir(core::TempDir() / "stiltwork-obj");
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace stiltwork::core {

// A file opened for writing that did not exist before: O_CREAT | O_EXCL | O_NOFOLLOW.
struct NewFile {
    int fd = -1;
    std::filesystem::path path;
};

// Creates a new file beside target, named target + "." + a random part + ".tmp" (a partial file
// the clean-ups know). Error with the reason when none can be made.
NewFile CreateBeside(const std::filesystem::path& target, mode_t mode = 0666);

// Writes target through a new file beside it and renames that into place; on any failure the
// partial file is removed and the writer's error (or Error "close …", "rename …") goes on.
void ReplaceFile(const std::filesystem::path& target, mode_t mode, const std::function<void(int fd)>& write);
void ReplaceFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0666);

// Writes every byte to fd; Error "write: <reason>" when the system refuses some.
void WriteAll(int fd, std::string_view bytes);

// True when dir is a directory of this user (no link) that nobody else can write or enter.
bool IsPrivateDir(const std::filesystem::path& dir);

// Makes dir a directory only this user can use (mode 0700) and answers it. An entry already
// there that is not one (a link, a file, another user's or an open folder) is removed and the
// directory made anew; when it cannot be removed (another user's entry in a shared folder) a
// fresh directory named dir + "-" + a random part is made instead. Error when neither works.
std::filesystem::path MakePrivateDir(const std::filesystem::path& dir);

}  // namespace stiltwork::core
