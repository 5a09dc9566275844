/*
 * Answers nearest-hit and any-hit ray queries on a mesh with one Embree scene. The constructor
 * copies the mesh into a single triangle geometry and commits it; the queries then only read the
 * scene. Hits come back as triangle numbers that are looked up in m_, so the mesh must stay
 * unchanged as well as alive. Where the constructor throws Error, MakeRayIndex builds an Octree
 * instead.
 */
#include "supports/embree_index.hpp"

#include <embree3/rtcore.h>

#include <algorithm>

#include "core/error.hpp"
#include "core/log.hpp"

namespace stiltwork::supports {

struct EmbreeIndex::Handles {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
};

namespace {

void Fill(RTCRay& r, Vertex o, Vertex d) {
    r.org_x = o.X, r.org_y = o.Y, r.org_z = o.Z;
    r.dir_x = d.X, r.dir_y = d.Y, r.dir_z = d.Z;
    r.tnear = 0;
    r.tfar = 1e6f;
    r.mask = ~0u;
    r.flags = 0;
    r.time = 0;
}

}  // namespace

EmbreeIndex::EmbreeIndex(const Mesh& mesh) : m_(mesh), h_(std::make_unique<Handles>()) {
    // One build thread: the build is short (a few tens of milliseconds for 100 000 triangles)
    // and the process's other jobs keep their cores.
    h_->device = rtcNewDevice("threads=1");
    if (!h_->device) Fail("the ray index cannot start (error {})", int(rtcGetDeviceError(nullptr)));
    // Embree may call this from several threads, with positive counts for allocations and negative
    // ones for releases. bytes_ keeps the running total, and the exchange loop raises peak_ only
    // while it is below that total, so a larger peak stored meanwhile by another thread is not
    // overwritten.
    rtcSetDeviceMemoryMonitorFunction(
        h_->device,
        [](void* self, ssize_t bytes, bool) {
            auto* me = static_cast<EmbreeIndex*>(self);
            long long now = me->bytes_ += bytes;
            long long peak = me->peak_;
            while (now > peak && !me->peak_.compare_exchange_weak(peak, now)) {
            }
            return true;
        },
        this);
    h_->scene = rtcNewScene(h_->device);
    RTCGeometry g = rtcNewGeometry(h_->device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, mesh.V.size()));
    auto* t = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, mesh.Count()));
    if ((v == nullptr && !mesh.V.empty()) || (t == nullptr && mesh.Count() > 0)) {
        // Embree could not allocate the buffers (no memory left): the octree answers instead.
        rtcReleaseGeometry(g);
        // A constructor that throws never reaches the destructor, so both handles are released by
        // hand before Fail.
        rtcReleaseScene(h_->scene);
        rtcReleaseDevice(h_->device);
        Fail("the ray index cannot be built: no memory for its buffers");
    }
    for (std::size_t i = 0; i < mesh.V.size(); i++)
        v[3 * i] = mesh.V[i].X, v[3 * i + 1] = mesh.V[i].Y, v[3 * i + 2] = mesh.V[i].Z;
    std::copy(mesh.T.begin(), mesh.T.end(), t);
    rtcCommitGeometry(g);
    rtcAttachGeometry(h_->scene, g);
    rtcReleaseGeometry(g);
    rtcSetSceneBuildQuality(h_->scene, RTC_BUILD_QUALITY_MEDIUM);
    rtcCommitScene(h_->scene);
    if (rtcGetDeviceError(h_->device) != RTC_ERROR_NONE) {
        rtcReleaseScene(h_->scene);
        rtcReleaseDevice(h_->device);
        Fail("the ray index cannot be built");
    }
}

EmbreeIndex::~EmbreeIndex() {
    // Released in the destructor body, while bytes_ and peak_ still exist, because the memory
    // monitor writes to them as Embree frees its memory.
    rtcReleaseScene(h_->scene);
    rtcReleaseDevice(h_->device);
}

bool EmbreeIndex::FirstHit(Vertex, Vertex step, Vertex o, RayCast&, Hit* first) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRayHit rh{};
    Fill(rh.ray, o, step);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(h_->scene, &ctx, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    auto [a, b, c] = m_.Tri(rh.hit.primID);
    first->Mesh = &m_;
    first->PolyIdx = rh.hit.primID;
    // tfar counts in lengths of step, so it is a distance in mesh units only for a step of length
    // 1.
    first->Distance = rh.ray.tfar;
    first->Intersection = o.Add(step.MulScalar(rh.ray.tfar));
    // For a triangle whose winding gives the normal (0, 0, 1), a step of (0, 0, -1) makes the dot
    // product negative and hits the front.
    first->Face = b.Sub(a).Cross(c.Sub(a)).Dot(step) < 0 ? FaceFront : FaceBack;
    return true;
}

bool EmbreeIndex::DoesIntersectFcts(Vertex, Vertex step, Vertex o, RayCast&) const {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    RTCRay r{};
    Fill(r, o, step);
    rtcOccluded1(h_->scene, &ctx, &r);
    return r.tfar < 0;  // Embree sets it to -inf when anything was hit
}

std::unique_ptr<RayIndex> MakeRayIndex(Mesh& mesh) {
    try {
        return std::make_unique<EmbreeIndex>(mesh);
    } catch (const Error& e) {
        log::Add("Supports", log::Warning, e.what(), "; the octree answers instead");
        return std::make_unique<Octree>(mesh);
    }
}

}  // namespace stiltwork::supports
