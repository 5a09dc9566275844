// Feeds arbitrary bytes to the FDG reader: it must refuse them with an error or read them,
// never crash, read out of bounds or allocate beyond what the bytes justify.
#include "printfile/registry.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stiltwork::printfile;
    try {
        auto print = NewFormat("input.fdg", {}).formatter().Decode(std::make_shared<Bytes>(data, data + size));
        const int layers = print->Size().Layers;
        // A few layers are enough to reach every decoding path; all of them could take long.
        for (int i = 0; i < layers && i < 4; ++i) {
            try {
                print->LayerImage(i);
            } catch (const std::exception&) {
            }
        }
        if (layers > 0) print->LayerExposure(0);
        print->Preview(PreviewTiny);
    } catch (const std::exception&) {
    }
    return 0;
}
