#include "geometry/tris.hpp"
#include "geometry/slice_order.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/mman.h>

#include "core/log.hpp"
#include "geometry/large_pages.hpp"

namespace stiltwork::geometry {
namespace {

// Asks for 2 MiB pages under the whole pages of a freshly reserved list, before it is first
// written: tens of megabytes are then faulted in a few pages at a time instead of thousands.
// Only a hint; without large pages nothing changes. Only for lists large enough to be mappings
// of their own, which take the advice with them when they are freed: on the allocator's heap it
// would outlive the list, and the kernel would fill the freed stretches with large pages again
// while the editor is idle.
template <class List>
void AdviseLargePages(const List& list) {
    constexpr std::uintptr_t page = kLargePage;
    const std::size_t bytes = list.capacity() * sizeof(list[0]);
    if (bytes < kOwnMappingBytes) return;
    auto begin = reinterpret_cast<std::uintptr_t>(list.data());
    std::uintptr_t end = begin + bytes;
    begin = (begin + page - 1) & ~(page - 1);
    end &= ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The first corner with the lowest Z comes first; the rotation keeps the winding.
void RotateLowestFirst(Vertex& p1, Vertex& p2, Vertex& p3) {
    if (p1.Z < p2.Z && p1.Z < p3.Z) return;
    if (p2.Z < p3.Z) {
        Vertex t = p1;
        p1 = p2, p2 = p3, p3 = t;
    } else {
        Vertex t = p3;
        p3 = p2, p2 = p1, p1 = t;
    }
}

// trunc(z * 10) in float32, made total: non-numbers sort first and huge values saturate.
std::int64_t ZStepKey(float z) {
    float k = z * 10.0f;
    if (std::isnan(k)) return std::numeric_limits<std::int64_t>::min();
    if (k >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    if (k <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(k);
}

struct Triple {
    std::uint32_t a, b, c;
};

}  // namespace

bool QuantiseVertex(Vertex v, WeldKey& key) {
    constexpr float limit = 2147483648.0f;  // 2^31: the first value int32 cannot hold
    auto one = [](float c, std::int32_t& out) {
        float s = (c + 1e-6f) * 100000.0f;
        if (!(s > -limit && s < limit)) return false;  // also false for non-numbers
        out = std::int32_t(s);
        return true;
    };
    return one(v.X, key.X) && one(v.Y, key.Y) && one(v.Z, key.Z);
}

Tris Tris::New() {
    Tris t;
    t.Sort.emplace();
    return t;
}

void Tris::Allocate(std::uint32_t n) {
    std::size_t vertices = std::size_t(n / 3) * 2;
    T.assign(std::size_t(n) * 3, 0);
    V.assign(vertices, geometry::Vertex{});
    Sort.emplace(vertices);
}

void Tris::Reserve(std::uint32_t n) {
    std::size_t vertices = std::size_t(n / 3) * 2;
    T.clear();
    T.reserve(std::size_t(n) * 3);
    // Welded vertices are appended (AddKeyed), so the estimate is room that is never zeroed.
    V.clear();
    V.reserve(vertices);
    AdviseLargePages(T);
    AdviseLargePages(V);
    vCount = 0;
    Sort.emplace(vertices);
}

std::uint32_t Tris::AddVertex(geometry::Vertex v) {
    WeldKey key;
    bool weld = QuantiseVertex(v, key);
    return AddKeyed(v, key, weld, weld ? WeldMap::Hash(key) : 0);
}

std::uint32_t Tris::AddKeyed(geometry::Vertex v, WeldKey key, bool weld, std::size_t hash) {
    if (!Sort) Sort.emplace();
    std::uint32_t index = vCount;
    if (weld) {
        std::uint32_t found = Sort->FindOrInsert(key, hash, index);
        if (found != WeldMap::None) return found;
    }
    if (V.size() > vCount) {
        V[vCount] = v;
    } else {
        V.push_back(v);
    }
    ++vCount;
    return index;
}

// The three corners' slots are looked up together (prefetched first), then welded in order.
void Tris::AddCorners(geometry::Vertex p1, geometry::Vertex p2, geometry::Vertex p3, std::uint32_t* out) {
    RotateLowestFirst(p1, p2, p3);
    if (!Sort) Sort.emplace();
    const geometry::Vertex p[3] = {p1, p2, p3};
    WeldKey keys[3];
    bool weld[3];
    std::size_t hashes[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        weld[k] = QuantiseVertex(p[k], keys[k]);
        if (weld[k]) {
            hashes[k] = WeldMap::Hash(keys[k]);
            Sort->Prefetch(keys[k], hashes[k]);
        }
    }
    for (int k = 0; k < 3; ++k) out[k] = AddKeyed(p[k], keys[k], weld[k], hashes[k]);
}

void Tris::AddTri(std::uint32_t i, geometry::Vertex p1, geometry::Vertex p2, geometry::Vertex p3) {
    AddCorners(p1, p2, p3, T.data() + 3 * std::size_t(i));
}

void Tris::InsertTri(geometry::Vertex p1, geometry::Vertex p2, geometry::Vertex p3) {
    T.resize(T.size() + 3);
    AddCorners(p1, p2, p3, T.data() + T.size() - 3);
}

void Tris::QuickFinalize() {
    // Only a mesh that is being built has prepared slots past vCount; a mesh read from a packed
    // form has vCount 0 and must keep its vertices.
    if (Sort && V.size() > vCount) V.resize(vCount);
    Sort.reset();
}

void Tris::Finalized() {
    QuickFinalize();
    log::Add("TRI", log::Notice, "Triangles arranged", std::to_string(Count()), "Details",
             std::to_string(T.capacity() / 3), std::to_string(V.size()), std::to_string(V.capacity()));
}

void Tris::ReImport(const Tris& src) {
    if (&src == this) {
        Tris copy = src;
        ReImport(copy);
        return;
    }
    std::uint32_t n = src.Count();
    V.clear();
    vCount = 0;
    Allocate(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        auto [p1, p2, p3] = src.Tri(i);
        AddTri(i, p1, p2, p3);
    }
    Finalized();
}

void Tris::MergeNoSort(const Tris& other) {
    if (&other == this) {
        Tris copy = other;
        MergeNoSort(copy);
        return;
    }
    std::uint32_t offset = std::uint32_t(V.size());
    // Callers append many small meshes one after another (every solid of a support structure):
    // room for exactly the new size would copy the whole list at every call, so the lists grow
    // by at least half again.
    auto grow = [](auto& list, std::size_t extra) {
        std::size_t need = list.size() + extra;
        if (need > list.capacity()) list.reserve(std::max(need, list.capacity() + list.capacity() / 2));
    };
    grow(T, other.T.size());
    grow(V, other.V.size());
    for (std::uint32_t index : other.T) T.push_back(index + offset);
    V.insert(V.end(), other.V.begin(), other.V.end());
}

void Tris::Merge(const Tris& other) {
    MergeNoSort(other);
    SortByZ();
}

geometry::Vertex Tris::Normal(std::uint32_t i) const {
    auto [p1, p2, p3] = Tri(i);
    return geometry::Normal(p1, p2, p3);
}

float Tris::Area(std::uint32_t i) const {
    auto [p1, p2, p3] = Tri(i);
    return geometry::Area(p1, p2, p3);
}

float Tris::TrisArea(std::span<const std::uint32_t> ids) const {
    float sum = 0;
    for (std::uint32_t id : ids) sum += Area(id);
    return sum;
}

float Tris::BiggestZ(std::uint32_t i) const {
    auto [z1, z2, z3] = TriZ(i);
    (void)z1;
    return std::max(z2, z3);
}

bool Tris::IsCuttable(std::uint32_t i, float z) const {
    auto [z1, z2, z3] = TriZ(i);
    return z >= z1 && (z < z2 || z < z3);
}

Point Tris::CalculateIntersections(std::uint32_t i, float z) const {
    auto [p1, p2, p3] = Tri(i);
    auto between = [z](float a, float b) { return (z >= a && z <= b) || (z >= b && z <= a); };
    auto at = [z](geometry::Vertex a, geometry::Vertex b) {
        float t = a.Z == b.Z ? 0.0f : (z - a.Z) / (b.Z - a.Z);
        return geometry::Vertex{a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y), 0};
    };
    bool cross12 = between(p1.Z, p2.Z);
    bool cross13 = between(p1.Z, p3.Z);
    Point out;
    out.TriID = i;
    geometry::Vertex first, second;
    if (cross12 && cross13) {
        first = at(p1, p2);
        second = at(p1, p3);
    } else {
        if (cross13) {
            first = at(p1, p3);
        } else if (cross12) {
            first = at(p1, p2);
        }
        bool above = z > p2.Z && z > p3.Z, below = z < p2.Z && z < p3.Z;
        if (!above && !below) second = at(p2, p3);
    }
    out.X1 = first.X, out.Y1 = first.Y, out.X2 = second.X, out.Y2 = second.Y;
    return out;
}

void Tris::FlipNormal(std::uint32_t i) { std::swap(T[3 * std::size_t(i) + 1], T[3 * std::size_t(i) + 2]); }

void Tris::FlipNormals() {
    for (std::size_t i = 0; i + 2 < T.size(); i += 3) std::swap(T[i + 1], T[i + 2]);
}

void Tris::ModifyZ(float dz) {
    for (geometry::Vertex& v : V) v.Z += dz;
}

void Tris::Del(std::uint32_t i) {
    std::uint32_t n = Count();
    if (i >= n) return;
    std::uint32_t last = n - 1;
    if (i != last) std::copy_n(T.begin() + 3 * std::size_t(last), 3, T.begin() + 3 * std::size_t(i));
    T.resize(T.size() - 3);
}

void Tris::DelTris(std::span<const std::uint32_t> ids) {
    for (std::uint32_t id : ids) Del(id);
}

void Tris::DelDupTris() {
    std::uint32_t n = Count();
    struct Entry {
        Triple key;
        std::uint32_t index;
    };
    std::vector<Entry> entries(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t k[3] = {T[3 * std::size_t(i)], T[3 * std::size_t(i) + 1], T[3 * std::size_t(i) + 2]};
        std::sort(k, k + 3);
        entries[i] = {{k[0], k[1], k[2]}, i};
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key.a != b.key.a) return a.key.a < b.key.a;
        if (a.key.b != b.key.b) return a.key.b < b.key.b;
        if (a.key.c != b.key.c) return a.key.c < b.key.c;
        return a.index < b.index;
    });
    std::vector<bool> drop(n, false);
    for (std::size_t j = 1; j < entries.size(); ++j) {
        const Triple& p = entries[j - 1].key;
        const Triple& c = entries[j].key;
        if (p.a == c.a && p.b == c.b && p.c == c.c) drop[entries[j].index] = true;
    }
    std::size_t out = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (drop[i]) continue;
        std::copy_n(T.begin() + 3 * std::size_t(i), 3, T.begin() + out);
        out += 3;
    }
    T.resize(out);
}

void Tris::DelTrisWithDupVerts() {
    std::size_t out = 0;
    for (std::size_t i = 0; i + 2 < T.size(); i += 3) {
        std::uint32_t a = T[i], b = T[i + 1], c = T[i + 2];
        if (a == b || b == c || a == c) continue;
        T[out] = a, T[out + 1] = b, T[out + 2] = c;
        out += 3;
    }
    T.resize(out);
}

void Tris::SortVertexes() {
    log::Add("TRI", log::Notice, "Arranging triangle vertexes");
    for (std::size_t i = 0; i + 2 < T.size(); i += 3) {
        float z1 = V[T[i]].Z, z2 = V[T[i + 1]].Z, z3 = V[T[i + 2]].Z;
        if (z1 <= z2 && z1 <= z3) continue;
        std::uint32_t a = T[i], b = T[i + 1], c = T[i + 2];
        if (z2 < z3) {
            T[i] = b, T[i + 1] = c, T[i + 2] = a;
        } else {
            T[i] = c, T[i + 1] = a, T[i + 2] = b;
        }
    }
}

// Keys are 0.1 mm steps, so a model's key range is small: a counting sort orders millions of
// triangles in linear time. Wild ranges (stray far vertices) fall back to a comparison sort.
void Tris::SortByZ() {
    log::Add("TRI", log::Notice, "Arranging triangles");
    std::size_t n = Count();
    if (n < 2) return;
    // Each pass works the key out again from the bottom corner instead of keeping a list of
    // keys: the list would add 8 bytes a triangle to the sort's peak (16 MB on a 2 000 000-facet
    // model), more than the layer images a slice job holds at once.
    auto key = [&](std::size_t i) { return ZStepKey(V[T[3 * i]].Z); };
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = key(i);
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    // The triangles are scattered into scratch space on large pages and copied back in one
    // sequential pass: a fresh list the size of T would be zeroed and faulted in page by page.
    std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> sorted(T.size());
    auto move = [&](std::size_t to, std::size_t from) {
        std::memcpy(sorted.data() + 3 * to, T.data() + 3 * from, 3 * sizeof(std::uint32_t));
    };
    // The difference of two int64 can overflow; compare in unsigned arithmetic.
    std::uint64_t range = std::uint64_t(hi) - std::uint64_t(lo);
    if (range <= n + (std::uint64_t(1) << 20)) {
        std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> start(range + 2, 0);
        for (std::size_t i = 0; i < n; ++i) ++start[std::uint64_t(key(i) - lo) + 1];
        for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
        for (std::size_t i = 0; i < n; ++i) move(start[std::uint64_t(key(i) - lo)]++, i);
    } else {
        std::vector<std::int64_t> keys(n);
        for (std::size_t i = 0; i < n; ++i) keys[i] = key(i);
        std::vector<std::uint32_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = std::uint32_t(i);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
        for (std::size_t i = 0; i < n; ++i) move(i, order[i]);
    }
    std::memcpy(T.data(), sorted.data(), T.size() * sizeof(std::uint32_t));
}

bool InSliceOrder(const Tris& tris) {
    const auto& T = tris.T;
    const auto& V = tris.V;
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i + 2 < T.size(); i += 3) {
        const float z1 = V[T[i]].Z;
        if (z1 > V[T[i + 1]].Z || z1 > V[T[i + 2]].Z) return false;
        const std::int64_t key = ZStepKey(z1);
        if (key < previous) return false;
        previous = key;
    }
    return true;
}

Tris MergeInSliceOrder(std::span<const Tris* const> parts) {
    std::size_t corners = 0, vertices = 0;
    bool whole = true;  // every part has three corners a triangle
    for (const Tris* part : parts) {
        corners += part->T.size();
        vertices += part->V.size();
        whole = whole && part->T.size() % 3 == 0;
    }
    Tris out;
    if (!whole) {
        // A corner left over shifts every triangle after it: as the lists stand, then.
        for (const Tris* part : parts) out.MergeNoSort(*part);
        out.SortVertexes();
        out.SortByZ();
        return out;
    }
    out.V.reserve(vertices);
    for (const Tris* part : parts) out.V.insert(out.V.end(), part->V.begin(), part->V.end());
    // Each triangle's key, and the turn SortVertexes gives it (0 none, 1 the second corner first,
    // 2 the third), worked out once from the part's own vertices.
    const std::size_t n = corners / 3;
    std::vector<std::int32_t> keys(n);
    std::vector<std::uint8_t> turns(n);
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    std::size_t g = 0;
    for (const Tris* part : parts) {
        const auto& T = part->T;
        const auto& V = part->V;
        for (std::size_t i = 0; i < T.size(); i += 3, ++g) {
            const float z1 = V[T[i]].Z, z2 = V[T[i + 1]].Z, z3 = V[T[i + 2]].Z;
            std::uint8_t turn = 0;
            float low = z1;
            if (!(z1 <= z2 && z1 <= z3)) turn = z2 < z3 ? 1 : 2, low = z2 < z3 ? z2 : z3;
            const std::int64_t key = ZStepKey(low);
            lo = std::min(lo, key);
            hi = std::max(hi, key);
            keys[g] = std::int32_t(std::clamp<std::int64_t>(key, INT32_MIN, INT32_MAX));
            turns[g] = turn;
        }
    }
    // Writes triangle i of a part, turned and moved past the vertices before it, at slot `to`.
    auto put = [&out](const std::vector<std::uint32_t>& T, std::size_t i, std::uint8_t turn, std::uint32_t offset,
                      std::size_t to) {
        const std::uint32_t a = T[i] + offset, b = T[i + 1] + offset, c = T[i + 2] + offset;
        std::uint32_t* d = out.T.data() + 3 * to;
        if (turn == 0) d[0] = a, d[1] = b, d[2] = c;
        else if (turn == 1) d[0] = b, d[1] = c, d[2] = a;
        else d[0] = c, d[1] = a, d[2] = b;
    };
    // Plain pages: a command merges its plate once, into memory it touches for the first time,
    // where asking for large pages cost more (a stall for each fresh 2 MiB) than it saved.
    out.T.resize(corners);
    const std::uint64_t range = std::uint64_t(hi) - std::uint64_t(lo);
    if (n < 2 || lo < INT32_MIN || hi > INT32_MAX || range > n + (std::uint64_t(1) << 20)) {
        // One triangle, keys beyond 32 bits or a range SortByZ would not count: SortByZ decides.
        g = 0;
        std::uint32_t offset = 0;
        for (const Tris* part : parts) {
            for (std::size_t i = 0; i < part->T.size(); i += 3, ++g) put(part->T, i, turns[g], offset, g);
            offset += std::uint32_t(part->V.size());
        }
        out.SortByZ();
        return out;
    }
    // A stable counting sort on the keys, each triangle written once, straight into its place.
    std::vector<std::uint32_t> start(range + 2, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[std::uint64_t(keys[i] - lo) + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    g = 0;
    std::uint32_t offset = 0;
    for (const Tris* part : parts) {
        for (std::size_t i = 0; i < part->T.size(); i += 3, ++g)
            put(part->T, i, turns[g], offset, start[std::uint64_t(keys[g] - lo)]++);
        offset += std::uint32_t(part->V.size());
    }
    return out;
}

}  // namespace stiltwork::geometry
