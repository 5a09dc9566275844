#pragma once
// Storage: one zip file written entry by entry, from several render threads at once. Each entry
// is written whole under the lock, so entries never interleave.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "io/zip_writer.hpp"

namespace stiltwork::io {

class Storage {
  public:
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // The zip file being written.
    const std::string& Path() const { return path_; }

    // Each entry: DEFLATE at the zip writer's default level, a name and nothing else.
    void AddStringFile(const std::string& name, std::string_view content);
    // The source file read whole, then added; a read error adds nothing.
    void AddFile(const std::string& name, const std::string& sourcePath);
    // One line of JSON and a line feed, with <, > and & escaped.
    void AddJSON(const std::string& name, const nlohmann::json& value);
    void AddJSON(const std::string& name, const nlohmann::ordered_json& value);
    // The value as MessagePack: self-describing, so readers need no schema.
    void AddStruct(const std::string& name, const nlohmann::json& value);
    // Writes the central directory and closes the file. A second Close fails.
    void Close();

    friend std::unique_ptr<Storage> NewStorage(const std::string& path);

  private:
    Storage(int fd, std::string path);
    bool WriteOut(const char* data, std::size_t size);

    int F = -1;
    std::unique_ptr<ZipWriter> Dest;
    std::mutex lock_;
    std::string path_;
    std::string writeError_;
};

// Creates or truncates `path` (0666 before the process mask); an empty path makes a new file
// named "export..." in the temporary directory. Throws Error with the file's error.
std::unique_ptr<Storage> NewStorage(const std::string& path);

// JSON text as the program writes it into archives: one line, trailing line feed, and the
// characters <, >, &, U+2028 and U+2029 escaped so the text is safe inside HTML.
std::string EncodeJSONLine(const std::string& dumped);

}  // namespace stiltwork::io
