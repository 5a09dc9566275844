/*
 * Decodes a MessagePack request into meshes and profiles paired by index, then slices the
 * materials one after another into a shared directory under one job. Run serves both variants: it
 * merges meshes of equal profile, slices what is left, and in the static variant writes the
 * configuration and the layer description once the slices are there. The pairing of Meshes[i] with
 * Profiles[i] must hold from decoding to the end of the loop.
 */
#include "slicer/job/multi_material.hpp"

#include "core/error.hpp"
#include "core/nesting.hpp"
#include "core/settings.hpp"
#include "core/task.hpp"
#include "slicer/job/progress.hpp"
#include "slicer/job/remote_options.hpp"
#include "slicer/job/slice_struct.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace stiltwork::slicer::job {

namespace {

std::string BufferBytes(const nlohmann::json& value) {
    if (value.is_binary()) {
        const auto& b = value.get_binary();
        return std::string(b.begin(), b.end());
    }
    if (value.is_string()) return value.get<std::string>();
    Fail("buffer is not a byte string");
}

// Meshes of the same profile are one material: the later mesh joins the first.
void MergeSameProfiles(MultiMaterial& r) {
    for (size_t i = 0; i < r.Profiles.size(); ++i) {
        // Going from the back keeps the indices still to be visited valid after an erase: with
        // three profiles and i = 0, j is 2 and then 1. Both vectors lose the same index, which
        // keeps meshes and profiles paired.
        for (size_t j = r.Profiles.size(); j-- > i + 1;) {
            if (r.Profiles[j].ProfileID != r.Profiles[i].ProfileID) continue;
            r.Meshes[i].MergeNoSort(r.Meshes[j]);
            r.Meshes.erase(r.Meshes.begin() + std::ptrdiff_t(j));
            r.Profiles.erase(r.Profiles.begin() + std::ptrdiff_t(j));
        }
    }
    // Sorting waits until the merges are over, so it runs once per remaining mesh.
    for (auto& m : r.Meshes) {
        m.SortByZ();
        m.CalcBoundaries();
    }
}

struct Material {
    std::string suffix;
    std::string title;
    int layers = 0;
};

nlohmann::ordered_json Run(const std::string& taskID, MultiMaterial r, bool isStatic) {
    MergeSameProfiles(r);
    auto job = jobs::Start(taskID, kSliceJob);
    std::string dir;
    std::vector<Material> done;
    try {
        for (size_t i = 0; i < r.Meshes.size(); ++i) {
            // The static variant numbers from 1, so its first suffix is "-1". Otherwise the first
            // material has no suffix and the second gets "-1"; the n == 0 case below thus belongs
            // to that variant alone.
            const int n = isStatic ? int(i) + 1 : int(i);
            const std::string suffix = n > 0 ? "-" + std::to_string(n) : "";
            auto options = SetRemoteOptions("", r.Config, dir, suffix, false, r.Profiles[i]);
            // dir is empty for the first material; the path that comes back is passed in for the
            // next ones.
            dir = options->OutputPath;
            if (job->Stopping()) throw Canceled();
            // The bounds have to be read before the mesh is moved into the slice call.
            options->Boundary = r.Meshes[i].Bounds();
            options->SetDefaultMulti(taskID, n);
            // The first material's images are the plate's layers: every one of them is written,
            // blank where the material has nothing (below a model that floats over the plate), so
            // the layer count and the images agree. Later materials add their own images only
            // where they have something.
            if (n == 0) options->SkipEmpty = 0;
            if (isStatic) options->ExportType = io::ExportKind(r.Config.SlicerExportFormat);
            SliceStruct slice;
            auto plate = RemoteSliceMesh(slice, std::move(r.Meshes[i]), options, job);
            done.push_back({suffix, r.Profiles[i].Title, plate.LayersCount});
        }
        if (isStatic) {
            settings::Save(dir + "/machine.json", r.Config);
            int layers = 0;
            std::vector<std::string> suffixes, titles;
            for (const auto& m : done) {
                // Materials can differ in height, so the description runs to the tallest: counts
                // of 80 and 120 give 120 lines.
                layers = std::max(layers, m.layers);
                suffixes.push_back(m.suffix);
                titles.push_back(m.title);
            }
            std::ofstream(dir + "/description.txt", std::ios::binary) << Description(dir, suffixes, titles, layers);
        }
    } catch (const Canceled&) {
        job->Finish();
        throw;
    } catch (const std::exception& e) {
        // An error that arrives while the job is stopping is not recorded on it, but the caller
        // still gets it, with its original code.
        if (!job->Stopping()) job->FailWith(e);
        job->Finish();
        throw Error(fmt::format("error multi-mat slice: {}", e.what()), CodeOf(e));
    }
    job->Finish();
    return {{"path", dir}, {"layerCount", std::to_string(done.empty() ? 0 : done.back().layers)}};
}

}  // namespace

MultiMaterial DecodeMultiMaterial(std::string_view body) {
    nlohmann::json doc;
    MultiMaterial r;
    std::vector<std::string> buffers;
    try {
        // The nesting check comes first because from_msgpack recurses into nested values.
        core::CheckMsgPackNesting(body);
        doc = nlohmann::json::from_msgpack(body.begin(), body.end());
        if (doc.contains("config")) doc.at("config").get_to(r.Config);
        if (doc.contains("count")) r.Count = doc.at("count").get<std::uint32_t>();
        if (doc.contains("profiles")) r.Profiles = doc.at("profiles").get<std::vector<plate::profile::Struct>>();
        if (doc.contains("buffers"))
            for (const auto& b : doc.at("buffers")) buffers.push_back(BufferBytes(b));
    } catch (const std::exception& e) {
        Fail("unmarshal failed: {}", e.what());
    }
    // Run uses one index for both lists, so their lengths must agree.
    if (buffers.size() != r.Profiles.size()) Fail("input length should be consistent");
    for (auto& b : buffers) {
        try {
            r.Meshes.push_back(geometry::ParseMesh(b));
        } catch (const std::exception& e) {
            Fail("mesh could not be parsed: {}", e.what());
        }
        // Swapping with an empty string releases the raw bytes at once, so they do not pile up
        // beside the parsed meshes; clear() may keep the capacity.
        std::string().swap(b);
    }
    return r;
}

nlohmann::ordered_json Slice(const std::string& taskID, MultiMaterial request) {
    return Run(taskID, std::move(request), false);
}

nlohmann::ordered_json SliceStatic(const std::string& taskID, MultiMaterial request) {
    return Run(taskID, std::move(request), true);
}

std::string Description(const std::string& dir, const std::vector<std::string>& suffixes,
                        const std::vector<std::string>& titles, int layers) {
    std::set<std::string> stems;
    // With the error code, a directory that cannot be opened yields no entries, and the lines then
    // name no profiles.
    std::error_code ec;
    // The stem drops the extension: "12-1.png" becomes "12-1", which matches layer 12 with suffix
    // "-1".
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file()) stems.insert(entry.path().stem().string());
    std::string text;
    for (int n = 1; n <= layers; ++n) {
        if (n > 1) text += "\r\n";
        text += "Layer " + std::to_string(n) + " using following profiles: ";
        for (size_t m = 0; m < suffixes.size(); ++m)
            if (stems.count(std::to_string(n) + suffixes[m])) text += titles[m] + " - ";
    }
    return text;
}

}  // namespace stiltwork::slicer::job
