#pragma once
// What every binary print-file fuzz target does with its bytes: read them as a file of the
// given name's format, then walk a few layers, an exposure and a preview. Anything may be
// refused with an error; nothing may crash, read out of bounds or allocate beyond what the
// bytes justify.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "printfile/registry.hpp"

inline void FuzzPrintFile(const char* name, const std::uint8_t* data, std::size_t size) {
    using namespace stiltwork::printfile;
    try {
        auto print = NewFormat(name, {}).formatter().Decode(std::make_shared<Bytes>(data, data + size));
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
}
