// Feeds arbitrary bytes to the CWS reader: it must refuse them with an error or read them,
// never crash, read out of bounds or allocate beyond what the bytes justify.
#include "print_file_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzPrintFile("input.cws", data, size);
    return 0;
}
