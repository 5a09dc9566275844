/*
 * Splits triangles into connected groups and joins groups whose boxes touch. ClusterFacets floods
 * over the neighbour table; ClusterFacetsGroup lists the joins as source and target ids, and
 * MergeClusters carries them out on copies, so the input groups stay as they were. The merge looks
 * groups up by id, while the grid cells hold positions in the group list.
 */
#include "supports/facet_clusters.hpp"

#include <unordered_map>

#include "supports/grid_3d.hpp"

namespace stiltwork::supports {

std::vector<FacetsGroup> ClusterFacets(const geometry::Mesh& mesh, std::span<const std::uint32_t> facets,
                                       const geometry::Neighbors& nbrs) {
    std::vector<std::uint32_t> all;
    if (facets.empty()) {
        all.resize(mesh.Count());
        for (std::uint32_t i = 0; i < mesh.Count(); i++) all[i] = i;
        facets = all;
    }
    // Membership by a flag per triangle: the candidate set is usually a large part of the mesh.
    std::vector<std::uint8_t> in(mesh.Count(), 0);
    // A set flag means listed and not yet taken, so a triangle listed twice still lands in one
    // group once.
    for (std::uint32_t t : facets) in[t] = 1;
    std::vector<FacetsGroup> groups;
    for (std::uint32_t seed : facets) {
        if (!in[seed]) continue;
        in[seed] = 0;
        FacetsGroup g;
        g.Id = int(groups.size());
        g.Facets.push_back(seed);
        // Facets doubles as the queue of the search. It grows inside the loop, so the loop goes by
        // index: iterators would not survive a reallocation.
        for (std::size_t k = 0; k < g.Facets.size(); k++) {
            std::uint32_t t = g.Facets[k];
            for (std::uint32_t n : nbrs[t])
                if (n != geometry::NoNeighbor && in[n]) {
                    // Cleared on entry to the queue rather than on the visit, or a triangle
                    // reached from two neighbours would be added twice.
                    in[n] = 0;
                    g.Facets.push_back(n);
                }
        }
        g.BBox = mesh.TrisBBox(g.Facets);
        groups.push_back(std::move(g));
    }
    return groups;
}

MergeTable ClusterFacetsGroup(const geometry::Mesh& mesh, std::span<const FacetsGroup> groups) {
    MergeTable table;
    if (groups.empty()) return table;
    Grid3D grid = Grid3D::InitiateOverlap(mesh, groups, 50);
    for (const Cell3D& cell : grid.Cells) {
        const auto& list = cell.Groups;
        for (std::size_t i = 0; i < list.size(); i++)
            for (std::size_t j = i + 1; j < list.size(); j++) {
                const FacetsGroup& a = groups[list[i]];
                const FacetsGroup& b = groups[list[j]];
                // Sharing a cell only makes a pair a candidate, since two groups can reach into
                // one cell from opposite ends; the boxes decide.
                if (!a.BBox.HasIntersect(b.BBox)) continue;
                if (auto it = table.find(a.Id); it != table.end()) table[b.Id] = it->second;
                else if (auto jt = table.find(b.Id); jt != table.end()) table[a.Id] = jt->second;
                else table[b.Id] = a.Id;
            }
    }
    return table;
}

std::map<int, FacetsGroup> MergeClusters(const MergeTable& table, std::span<const FacetsGroup> groups) {
    std::unordered_map<int, const FacetsGroup*> byId;
    for (const auto& g : groups) byId[g.Id] = &g;
    std::map<int, FacetsGroup> out;
    std::vector<std::uint8_t> named(groups.size(), 0);
    auto mark = [&](int id) {
        if (id >= 0 && std::size_t(id) < named.size()) named[id] = 1;
    };
    for (auto [source, target] : table) {
        mark(source), mark(target);
        auto s = byId.find(source), t = byId.find(target);
        if (s == byId.end() || t == byId.end()) continue;
        auto [it, fresh] = out.try_emplace(target);
        if (fresh) it->second = *t->second;
        it->second.Facets.insert(it->second.Facets.end(), s->second->Facets.begin(), s->second->Facets.end());
        it->second.BBox.Merge(s->second->BBox);
    }
    // Groups in no entry are looked up by ids from 0 to the group count minus 1, the numbering
    // ClusterFacets gives; a group with an id outside that range is left out.
    for (int id = 0; id < int(groups.size()); id++)
        if (!named[id])
            if (auto g = byId.find(id); g != byId.end()) out[id] = *g->second;
    return out;
}

FacetsGroup ConvertToOneCluster(std::span<const FacetsGroup> groups) {
    FacetsGroup one;
    one.Id = -1;
    for (const auto& g : groups) {
        one.Facets.insert(one.Facets.end(), g.Facets.begin(), g.Facets.end());
        one.BBox.Merge(g.BBox);
    }
    return one;
}

std::vector<FacetsGroup> MergeLargeClusters(const geometry::Mesh& mesh, std::span<const FacetsGroup> groups) {
    auto merged = MergeClusters(ClusterFacetsGroup(mesh, groups), groups);
    std::vector<FacetsGroup> out;
    out.reserve(merged.size());
    for (auto& [id, g] : merged) out.push_back(std::move(g));
    return out;
}

}  // namespace stiltwork::supports
