#include "printfile/formatter.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace stiltwork::printfile {

Blob ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("open {}: {}", path, std::strerror(errno));
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    if (size < 0) Fail("read {}: cannot find its size", path);
    in.seekg(0);
    auto bytes = std::make_shared<Bytes>(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes->data()), size);
    if (in.gcount() != size) Fail("read {}: file ended short", path);
    return bytes;
}

std::shared_ptr<const printfile::Printable> Format::Printable() const {
    return formatter_->Decode(ReadWholeFile(Filename));
}

void Format::SetPrintable(const printfile::Printable& printable) const {
    std::ofstream out(Filename, std::ios::binary | std::ios::trunc);
    if (!out) Fail("create {}: {}", Filename, std::strerror(errno));
    formatter_->Encode(out, printable);
    // Closing flushes what is still buffered, so a failure of the last writes shows in the stream
    // state only after this.
    out.close();
    if (!out) Fail("write {}: {}", Filename, std::strerror(errno));
}

}  // namespace stiltwork::printfile
