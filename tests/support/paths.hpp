#pragma once
// Where tests find their data: the shared fixtures beside the project and the real models that
// Debian's occt-misc installs.
#include <filesystem>
#include <string>

namespace stiltwork::testing {

std::filesystem::path SharedDir();                         // ../shared (or $STILTWORK_SHARED)
std::filesystem::path FixturesDir();                       // ../shared/fixtures
std::filesystem::path OcctModel(const std::string& name);  // /usr/share/opencascade/data/stl/NAME
std::filesystem::path SourceDir();                         // the project's root
std::filesystem::path StiltworkBinary();                   // build/stiltwork
std::filesystem::path StandinHostBinary();                 // build/standin_host, the stand-in printer host

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Points TMPDIR at a folder inside a test's own TempDir while it lives, so that what the code under
// test keeps in the temporary directory (the plates' folders) stays out of the shared one and goes
// with the TempDir; the previous TMPDIR comes back when it goes.
class ScratchTmp {
  public:
    explicit ScratchTmp(const TempDir& tmp);  // TMPDIR = tmp / "scratch"
    ~ScratchTmp();
    ScratchTmp(const ScratchTmp&) = delete;
    ScratchTmp& operator=(const ScratchTmp&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    bool had_;
    std::string saved_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace stiltwork::testing
