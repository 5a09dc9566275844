#pragma once
// Conversion of any picture into 8-bit premultiplied RGBA, the form the effects and the mask
// work on: the picture drawn over a new transparent RGBA picture of the same bounds.
#include "io/image/image.hpp"

namespace stiltwork::io {

Image ToRGBA(const Image& img);

}  // namespace stiltwork::io
