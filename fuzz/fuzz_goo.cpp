// Feeds arbitrary bytes to the GOO reader: it must refuse them with an error or read them, never
// crash, read out of bounds or allocate beyond what the bytes justify. A GOO header is mostly its
// two previews (195 112 of its 195 477 bytes), which the reader only copies; so the fuzzer's
// bytes give every other byte of the file and the previews' room is put back as zeros where it
// belongs, and mutations reach the header's fields, the layer blocks and the chunk code.
#include "print_file_fuzz.hpp"

#include <vector>

namespace {

constexpr std::size_t kSmallPreviewAt = 194;
constexpr std::size_t kSmallPreview = 116 * 116 * 2;
constexpr std::size_t kLargePreview = 290 * 290 * 2;
constexpr std::size_t kDelimiter = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (size >= kSmallPreviewAt) {
        file.insert(file.begin() + kSmallPreviewAt, kSmallPreview, 0);
        if (size >= kSmallPreviewAt + kDelimiter)
            file.insert(file.begin() + kSmallPreviewAt + kSmallPreview + kDelimiter, kLargePreview, 0);
    }
    FuzzPrintFile("input.goo", file.data(), file.size());
    return 0;
}
