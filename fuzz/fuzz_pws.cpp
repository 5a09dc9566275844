// Feeds arbitrary bytes to the PWS and PW0 reader: it must refuse them with an error or read them,
// never crash, read out of bounds or allocate beyond what the bytes justify.
#include "printfile/registry.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stiltwork::printfile;
    // The same bytes through both layer codes: one-bit levels (.pws) and four-bit gray (.pw0).
    for (const char* name : {"input.pws", "input.pw0"}) {
        try {
            auto print = NewFormat(name, {}).formatter().Decode(std::make_shared<Bytes>(data, data + size));
            const int layers = print->Size().Layers;
            // A few layers are enough to reach every decoding path; all of them could take long.
            for (int i = 0; i < layers && i < 4; ++i) print->LayerImage(i);
            print->Preview(PreviewTiny);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
