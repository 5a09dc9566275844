// The in-memory zip reader on arbitrary bytes: it must refuse them with an error or list and
// read their entries, and no entry may inflate past the cap the reader is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "io/zip_bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Small enough that a crafted entry reaches it quickly, as model packages do with theirs.
    constexpr std::uint64_t kLimit = 1 << 20;
    try {
        stiltwork::io::ZipBytes zip(bytes);
        const auto names = zip.Names();
        (void)zip.DeclaredSize();
        for (std::size_t i = 0; i < names.size(); ++i) {
            try {
                if (zip.Read(i, kLimit).size() > kLimit) __builtin_trap();
            } catch (const stiltwork::Error&) {
            }
        }
    } catch (const stiltwork::Error&) {
    }
    return 0;
}
