#pragma once
// One print-file format: its option set, its reader and its writer; and Format, a formatter
// chosen by the extension of a file name.
#include "printfile/binary.hpp"
#include "printfile/options.hpp"
#include "printfile/printable.hpp"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace stiltwork::printfile {

class Formatter {
  public:
    virtual ~Formatter() = default;

    const std::vector<std::string>& Args() const { return options_.Args(); }
    // Reads a whole file. The print may keep the blob to decode layers on request.
    virtual std::shared_ptr<const printfile::Printable> Decode(Blob file) const = 0;
    virtual void Encode(std::ostream& out, const Printable& printable) const = 0;
    int NArg() const { return options_.NArg(); }
    void Parse(const std::vector<std::string>& args) { options_.Parse(args); }
    bool Parsed() const { return options_.Parsed(); }
    void PrintDefaults(std::ostream& out) const { options_.PrintDefaults(out); }

  protected:
    OptionSet options_;
};

class Format {
  public:
    Format(std::unique_ptr<Formatter> formatter, std::string suffix, std::string filename)
        : formatter_(std::move(formatter)), Suffix(std::move(suffix)), Filename(std::move(filename)) {}

    Formatter& formatter() { return *formatter_; }
    const Formatter& formatter() const { return *formatter_; }
    const std::vector<std::string>& Args() const { return formatter_->Args(); }

    // Reads Filename and decodes it.
    std::shared_ptr<const printfile::Printable> Printable() const;
    // Creates or truncates Filename and writes the print into it.
    void SetPrintable(const printfile::Printable& printable) const;

  private:
    std::unique_ptr<Formatter> formatter_;

  public:
    const std::string Suffix;
    const std::string Filename;
};

// Reads a whole file into memory, refusing what cannot be opened.
Blob ReadWholeFile(const std::string& path);

}  // namespace stiltwork::printfile
