// Preview pictures of the head model (117 694 triangles) at the default size of 200 × 100
// (rendered at 16× that): the whole render with crop and PNG/height-map save, and the
// rasterising alone. The slice job and /mesh/preview allow a render 30 seconds.
//
//   build-plates/bench/bench_preview --benchmark_min_time=3x
#include <benchmark/benchmark.h>

#include <filesystem>

#include "io/reader.hpp"
#include "io/stl.hpp"
#include "preview/context.hpp"
#include "preview/render.hpp"
#include "preview/shader.hpp"

namespace {

using namespace stiltwork;

const io::stl::STL& Head() {
    static const io::stl::STL head = io::stl::Parse(io::FileReader("/usr/share/opencascade/data/stl/head.stl"));
    return head;
}

void BM_RenderHeadDefaultSize(benchmark::State& state) {
    const auto& head = Head();
    const std::string path = (std::filesystem::temp_directory_path() / "bench-preview-head3d.png").string();
    for (auto _ : state) {
        preview::Render(head, head.Bounds(), 0, 0, path, "", static_cast<preview::Position>(state.range(0)), {});
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".meta");
}
BENCHMARK(BM_RenderHeadDefaultSize)->Arg(0)->Arg(preview::SideView)->Unit(benchmark::kMillisecond)->UseRealTime();

// Flat-on view of the model through the same shader, without crop and save.
void BM_DrawTrianglesHead(benchmark::State& state) {
    const auto& head = Head();
    const int s = preview::Scale();
    geometry::Vertex c = head.Center();
    float d = head.LongestAxis() * 2.3f;
    preview::PhongShader shader;
    shader.CameraPosition = {c.X, head.YMin + d, d};
    shader.Matrix =
        geometry::Perspective(25, 2, d / 10, 10 * d).Mul(geometry::LookAt(shader.CameraPosition, c, {0, 0, 1}));
    std::uint64_t pixels = 0;
    for (auto _ : state) {
        auto ctx = preview::NewContext(200 * s, 100 * s);
        ctx->Shader = &shader;
        pixels = ctx->DrawTriangles(head).second;
    }
    state.counters["pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_DrawTrianglesHead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
