#pragma once
// The STL reader behind every model upload: binary or ASCII STL into a welded Mesh. It never
// throws: a file it cannot use gives an empty mesh, the reason in Problem and an "Error" log
// entry (module "STL"). A binary file is told by its size (84 + 50 bytes per triangle its header
// announces), whatever its header's text; a damaged text file is refused with the line where it
// broke, and a corner that is no finite number refuses the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "geometry/mesh.hpp"
#include "io/reader.hpp"

namespace stiltwork::io::stl {

struct STL : geometry::Mesh, io::Reader {
    // Why the file gave no model, in its owner's words ("the file is cut short: …"); empty when
    // it was read. The log keeps the details.
    std::string Problem;
};

// Reads the whole model from r; `size` is the source's size in bytes (0 or less: unknown) and
// `file` names it in the log. The mesh comes back finalized, its bounds covering every corner.
STL Parse(BufferedReader& r, std::int64_t size, std::string_view file = "");
// The same over a Reader made by FileReader or BytesReader.
STL Parse(const Reader& reader);

// True when the bytes after the five already read ("solid") say the file is binary after all:
// a byte above 0x7F in the detection window. Asked only when the size fits no triangle count.
bool IsBinaryAfterSolid(BufferedReader& r);

}  // namespace stiltwork::io::stl
