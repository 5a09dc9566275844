#pragma once
// Decimal numbers in model text files. A field that does not parse, or that parses to no finite
// number, counts as 0: one bad number must not poison the bounds or the welding of a mesh.
#include <cstddef>
#include <string_view>
#include <vector>

namespace stiltwork::io {

float ParseFloat32(std::string_view text);
double ParseFloat64(std::string_view text);
// The same, telling whether the text was a finite number (value is 0 when not).
bool TryParseFloat64(std::string_view text, double& value);
// A decimal integer (optional sign); false when the text is anything else or out of range.
bool ParseInt64(std::string_view text, long long& value);

// Splits at runs of white space (space, tab, CR, LF, VT, FF) into views of `line`, reusing the
// vector's memory between calls.
void SplitFields(std::string_view line, std::vector<std::string_view>& fields);

}  // namespace stiltwork::io
