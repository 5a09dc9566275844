/*
 * Isolates a test by switching two process-wide settings, the working directory and TMPDIR, in
 * SetUp and putting them back in TearDown. Tests using it must therefore not run concurrently
 * within one process. The work member is destroyed after TearDown, when the process has already
 * left that directory.
 */
#pragma once
// A plate store in a fresh working directory (plates live under "public/plates/") with a private
// temporary directory, and small zip packages written with libzip.
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace stiltwork::plate::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline void MakeZip(const std::filesystem::path& path, const Entries& entries) {
    int error = 0;
    // ZIP_TRUNCATE drops earlier contents, so a loop can rebuild its archive at the same path.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) throw std::runtime_error("cannot create zip");
    for (const auto& [name, content] : entries) {
        // The final 0 leaves the buffer with the caller, and libzip reads it as late as zip_close,
        // so the entries must stay alive until then.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW) < 0)
            throw std::runtime_error("cannot add " + name);
    }
    if (zip_close(z) != 0) throw std::runtime_error("cannot write zip");
}

class PlateStore : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
        std::filesystem::create_directories(tmp());
        const char* t = std::getenv("TMPDIR");
        // Copied before setenv, which may invalidate the pointer from getenv.
        oldTmp_ = t ? t : "";
        hadTmp_ = t != nullptr;
        setenv("TMPDIR", tmp().c_str(), 1);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        // An unset TMPDIR differs from an empty one, hence the separate flag.
        if (hadTmp_) {
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    std::filesystem::path tmp() const { return work.path() / "tmp"; }
    // Entries of the private temporary directory (import folders left behind show here).
    std::vector<std::string> TmpEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp())) names.push_back(e.path().filename().string());
        return names;
    }

    stiltwork::testing::TempDir work;

  private:
    std::filesystem::path old_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

}  // namespace stiltwork::plate::testing
