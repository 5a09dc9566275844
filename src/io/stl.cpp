#include "io/stl.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "io/number_parse.hpp"

namespace stiltwork::io::stl {

namespace {

using geometry::Vertex;

constexpr std::uint32_t kMaxTriangles = 1'000'000'000;
constexpr std::size_t kRecordSize = 50;  // 36 corner bytes, attribute, next normal
constexpr std::size_t kCornerBytes = 36;
constexpr std::uint32_t kBlockRecords = 20'000;  // 1 000 000 bytes per block read
constexpr std::uint32_t kFirstUntrustedRecords = 1'024;
constexpr std::size_t kPeekWindow = 5000;
constexpr std::size_t kSkipAsciiPrefix = 1000;

std::uint32_t LittleU32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

float LittleF32(const unsigned char* p) {
    std::uint32_t bits = LittleU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Infinities and non-numbers have every exponent bit set.
bool Finite(const unsigned char* p) { return (LittleU32(p) & 0x7F800000u) != 0x7F800000u; }

// Drops what was read: a model refused is an empty one with the reason.
void Refuse(STL& mesh, std::string why) {
    static_cast<geometry::Mesh&>(mesh) = geometry::Mesh();
    mesh.Sort.emplace();
    mesh.Problem = std::move(why);
}

// Grows the prepared triangle slots when the announced count was not trusted up front.
void EnsureSlots(STL& mesh, std::uint64_t triangles) {
    if (mesh.T.size() >= triangles * 3) return;
    mesh.T.resize(std::max<std::uint64_t>(triangles, mesh.T.size() / 3 * 2) * 3);
}

std::string NotAnStl() {
    return "the file is text, but not an STL model: an STL in text form begins with \"solid\" and lists "
           "\"facet\" and \"vertex\" lines";
}

std::string TooShort(std::int64_t size) {
    return fmt::format(
        "the file is cut short: it has {} bytes, fewer than the 84 bytes every binary STL begins "
        "with",
        std::max<std::int64_t>(size, 0));
}

// A binary STL's header may hold any text, but its triangle count and coordinates are raw
// numbers: a file whose first 84 bytes are all printable text is a text file of another kind.
bool LooksLikeText(std::string_view bytes) {
    if (bytes.empty()) return false;
    return std::all_of(bytes.begin(), bytes.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F);
    });
}

void ReadBinary(BufferedReader& r, std::int64_t size, std::string_view file, STL& mesh, bool looksText) {
    r.Discard(75);  // the rest of the 80-byte header
    log::Add("STL", log::Notice, "Start Preparing Memory Structure");
    unsigned char head[4 + 12];  // the count and the first facet normal
    if (r.ReadFull(reinterpret_cast<char*>(head), 4) < 4) {
        log::Add("STL", log::Error, "Cannot read triangle count", file);
        mesh.Problem = looksText ? NotAnStl() : TooShort(size);
        return;
    }
    std::uint32_t count = LittleU32(head);
    // Compared in 64 bits: a size that only matches after wrapping at 4 GiB is not the file the
    // header describes.
    std::uint64_t expected = 84 + kRecordSize * std::uint64_t(count);
    if (count > kMaxTriangles) {
        log::Add("STL", log::Error, "Too many triangles", file);
        mesh.Problem = looksText ? NotAnStl()
                                 : fmt::format("the file announces {} triangles, more than Stiltwork can hold", count);
        return;
    }
    if (size > 0 && expected != std::uint64_t(size)) {
        log::Add("STL", log::Error, file, "file size expected to be", expected, "but it is", size);
        if (looksText) mesh.Problem = NotAnStl();
        else if (std::uint64_t(size) < expected)
            mesh.Problem = fmt::format(
                "the file is cut short: its header announces {} triangles, which take {} bytes, "
                "but the file has only {} bytes (it was probably not downloaded or copied "
                "completely)",
                count, expected, size);
        else
            mesh.Problem = fmt::format(
                "the file does not match its header: {} triangles take {} bytes, but the file "
                "has {} bytes (it may be damaged, or not an STL file)",
                count, expected, size);
        return;
    }
    log::Add("STL", log::Notice, "Start reading binary STL with", std::to_string(count), "triangles.", file);

    // A known size vouches for the count; an unknown one does not, so the lists and the read
    // block then start small and grow with what really arrives instead of being sized from the
    // header.
    bool trusted = size > 0;
    std::uint32_t blockRecords = trusted ? kBlockRecords : std::min(kBlockRecords, kFirstUntrustedRecords);
    // Room for the triangles without writing it: each block's slots are sized just before they
    // are filled, so the list is not zeroed in a separate pass over cold memory.
    mesh.Reserve(trusted ? count : std::min(count, blockRecords));
    if (count == 0 || r.Discard(12) < 12) {
        mesh.T.clear();
        return;
    }

    std::vector<unsigned char> block;
    std::uint32_t read = 0;
    while (read < count) {
        block.resize(std::size_t(blockRecords) * kRecordSize);
        std::size_t got = r.ReadFull(reinterpret_cast<char*>(block.data()), block.size());
        std::uint64_t complete = got < kCornerBytes ? 0 : (got - kCornerBytes) / kRecordSize + 1;
        std::uint32_t n = std::uint32_t(std::min<std::uint64_t>({complete, blockRecords, count - read}));
        if (trusted) mesh.T.resize((std::size_t(read) + n) * 3);  // within the reserved room
        else EnsureSlots(mesh, std::uint64_t(read) + n);
        const unsigned char* p = block.data();
        for (std::uint32_t k = 0; k < n; ++k, p += kRecordSize) {
            for (std::size_t f = 0; f < kCornerBytes; f += 4) {
                if (Finite(p + f)) continue;
                // One such corner would poison the bounds, the corner order and every later
                // step that turns coordinates into pixels or voxels: the model is refused.
                log::Add("STL", log::Error, "Corner is not a finite number", file, "triangle", read + k + 1);
                Refuse(mesh, fmt::format("triangle {} has a corner that is not a finite number (the file is "
                                         "damaged)",
                                         read + k + 1));
                return;
            }
            Vertex a{LittleF32(p), LittleF32(p + 4), LittleF32(p + 8)};
            Vertex b{LittleF32(p + 12), LittleF32(p + 16), LittleF32(p + 20)};
            Vertex c{LittleF32(p + 24), LittleF32(p + 28), LittleF32(p + 32)};
            mesh.UpdateBoundaries(a, b, c);
            mesh.AddTri(read + k, a, b, c);
        }
        read += n;
        if (n < blockRecords) break;  // the source ended inside the triangle data
        blockRecords = std::min(kBlockRecords, blockRecords * 2);
    }
    // A source that ended early keeps only the triangles that were there.
    mesh.T.resize(std::size_t(read) * 3);
    if (!trusted) mesh.T.shrink_to_fit();
}

// Where a text STL breaks, in its owner's terms, with the line it broke on; empty while the
// file reads well.
class AsciiChecker {
  public:
    std::string Line(std::size_t number, const std::vector<std::string_view>& fields) {
        const std::string_view word = fields[0];
        if (word == "facet") {
            if (inLoop_)
                return At(number, "a facet begins inside the previous facet's loop (its \"endloop\" is missing)");
            inFacet_ = true;
        } else if (word == "outer") {
            if (inLoop_) return At(number, "a loop begins inside another loop (an \"endloop\" is missing)");
            inLoop_ = true;
            corners_ = 0;
        } else if (word == "vertex") {
            if (!inLoop_) return At(number, "a vertex stands outside any \"outer loop\"");
            if (fields.size() != 4)
                return At(number,
                          fmt::format("a vertex needs three numbers (x y z), this one has {}", fields.size() - 1));
            ++corners_;
        } else if (word == "endloop") {
            if (!inLoop_) return At(number, "\"endloop\" without an \"outer loop\"");
            if (corners_ < 3)
                return At(number, fmt::format("the loop ends after {} corners, a facet needs three", corners_));
            inLoop_ = false;
        } else if (word == "endfacet") {
            if (inLoop_) return At(number, "the facet ends inside its loop (its \"endloop\" is missing)");
            inFacet_ = false;
        } else if (word == "endsolid") {
            if (inLoop_ || inFacet_) return At(number, "the model ends inside a facet");
        }
        return {};
    }
    std::string End(std::size_t lastLine) const {
        if (inLoop_ || inFacet_) return At(lastLine, "the file ends inside a facet (it was probably cut short)");
        return {};
    }
    static std::string At(std::size_t number, std::string_view what) {
        return fmt::format("line {}: {}", number, what);
    }

  private:
    bool inFacet_ = false;
    bool inLoop_ = false;
    int corners_ = 0;
};

// A vertex coordinate: a finite number that fits a float32, else why not.
std::string Coordinate(std::string_view field, float& value) {
    double v = 0;
    if (!TryParseFloat64(field, v) || std::abs(v) > double(std::numeric_limits<float>::max())) {
        // The field as its owner would recognise it, without bytes an answer cannot carry.
        std::string shown(field.substr(0, 40));
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
        return fmt::format("\"{}\" is not a finite number", shown);
    }
    value = float(v);
    return {};
}

// A damaged text file is refused with the line where it broke rather than read as far as it
// goes: a model that silently lost its last facets, or a corner read as 0, prints wrong.
void ReadAscii(BufferedReader& r, std::string_view file, STL& mesh) {
    log::Add("STL", log::Notice, "Start Reading ASCII STL File");
    mesh.Sort.emplace();
    std::string line;
    std::vector<std::string_view> fields;
    Vertex kept[2];
    int corner = 0;
    AsciiChecker checker;
    std::size_t number = 0;
    std::string problem;
    for (bool more = true; more && problem.empty();) {
        more = r.ReadLine(line);
        // A last line without a line feed counts as well: it may close the model.
        if (!more && line.empty()) break;
        ++number;
        SplitFields(line, fields);
        if (fields.empty()) continue;
        problem = checker.Line(number, fields);
        if (!problem.empty()) break;
        if (fields[0] == "outer") {
            corner = 0;
        } else if (fields[0] == "vertex") {
            Vertex v;
            for (int k = 0; k < 3 && problem.empty(); ++k) {
                std::string why = Coordinate(fields[std::size_t(k) + 1], k == 0 ? v.X : k == 1 ? v.Y : v.Z);
                if (!why.empty()) problem = AsciiChecker::At(number, why);
            }
            if (!problem.empty()) break;
            mesh.Update(v);
            if (corner < 2) {
                kept[corner++] = v;
            } else {
                mesh.InsertTri(kept[0], kept[1], v);
            }
        }
    }
    if (problem.empty()) problem = checker.End(number);
    if (problem.empty()) return;
    log::Add("STL", log::Error, "Damaged ASCII STL", file, problem);
    Refuse(mesh, std::move(problem));
}

}  // namespace

bool IsBinaryAfterSolid(BufferedReader& r) {
    std::string_view window = r.Peek(kPeekWindow);
    if (window.size() > kSkipAsciiPrefix) window.remove_prefix(kSkipAsciiPrefix);
    for (char c : window) {
        if (static_cast<unsigned char>(c) > 0x7F) return true;
    }
    return false;
}

STL Parse(BufferedReader& r, std::int64_t size, std::string_view file) {
    STL mesh;
    mesh.Sort.emplace();
    mesh.File = std::string(file);
    mesh.FileSize = size;
    char prefix[5];
    std::size_t got = r.ReadFull(prefix, sizeof prefix);
    bool solid = got == 5 && std::string_view(prefix, 5) == "solid";
    // A binary file's size follows from the count in its header, whatever its free-form header
    // says: many programs begin it with "solid" and write only low bytes for a small model.
    bool binary = !solid;
    if (solid) {
        std::string_view rest = r.Peek(79);
        if (size > 0 && rest.size() == 79) {
            const auto* count = reinterpret_cast<const unsigned char*>(rest.data() + 75);
            binary = std::uint64_t(size) == 84 + kRecordSize * std::uint64_t(LittleU32(count));
        }
        // A size that fits no count (or is unknown) leaves the bytes to tell: a damaged binary
        // file still gets the binary reader's account of what is wrong.
        if (!binary) binary = IsBinaryAfterSolid(r);
    }
    if (binary) {
        const bool looksText = got == 5 && LooksLikeText(std::string(prefix, 5) + std::string(r.Peek(79)));
        if (got == 5) {
            ReadBinary(r, size, file, mesh, looksText);
        } else {
            log::Add("STL", log::Error, "Cannot read triangle count", file);
            mesh.Problem = got == 0 ? "the file is empty" : TooShort(std::int64_t(got));
        }
    } else {
        ReadAscii(r, file, mesh);
    }
    mesh.Finalized();
    return mesh;
}

STL Parse(const Reader& reader) {
    STL mesh = Parse(*reader.R, reader.FileSize, reader.File);
    mesh.DFile = reader.DFile;
    return mesh;
}

}  // namespace stiltwork::io::stl
