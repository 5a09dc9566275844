// Feeds arbitrary bytes to every reader the print-file registry holds, so a format that
// registers is fuzzed and replayed (over the other formats' inputs in fuzz/corpus/any_format/)
// without a target of its own: each must refuse the bytes with an error or read them, never
// crash, read out of bounds or allocate beyond what the bytes justify.
#include <string>
#include <vector>

#include "print_file_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> suffixes = stiltwork::printfile::FormatSuffixes();
    for (const std::string& suffix : suffixes) FuzzPrintFile(("input" + suffix).c_str(), data, size);
    return 0;
}
