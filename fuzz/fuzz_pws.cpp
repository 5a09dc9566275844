// Feeds arbitrary bytes to the PWS and PW0 reader: it must refuse them with an error or read them,
// never crash, read out of bounds or allocate beyond what the bytes justify.
#include "print_file_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same bytes through both layer codes: one-bit levels (.pws) and four-bit gray (.pw0).
    for (const char* name : {"input.pws", "input.pw0"}) FuzzPrintFile(name, data, size);
    return 0;
}
