#pragma once
// Where the copies of a multi-cure print sit on the screen: the model's footprint and the pixel
// offset of every copy. The slicing options lay it out; the plate record keeps it ("MC").
#include <nlohmann/json.hpp>

#include <vector>

namespace stiltwork::plate {

struct MultiCureLayout {
    int StartX = 0;  // where the model starts on the screen, pixels
    int StartY = 0;
    int Width = 0;  // the model's footprint, pixels
    int Height = 0;
    std::vector<int> X;  // offset of every copy, pixels
    std::vector<int> Y;
    float MultiCureGap = 0;  // mm between copies; 0 means 7
    int Count = 0;           // copies; 0 prints one
    bool operator==(const MultiCureLayout&) const = default;
};

template <class Json>
void to_json(Json& j, const MultiCureLayout& v);
template <class Json>
void from_json(const Json& j, MultiCureLayout& v);

}  // namespace stiltwork::plate
