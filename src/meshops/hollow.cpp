// Hollowing's settings, and the way to its distance grid: the grid code (hollow_grid.cpp) and the
// grid library it needs live in a module the editor loads the first time a model is hollowed.
// That library alone binds tens of thousands of symbols when it is loaded, which at every start
// of the command line costs about as much as slicing a small model; most commands never hollow.
#include "meshops/hollow.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <mutex>
#include <string>

#include "core/error.hpp"

namespace stiltwork::meshops {

namespace {

constexpr int kCells[] = {0, 10, 20, 50, 100, 200};
constexpr int kCycles[] = {0, 5, 8, 10, 20, 30};

using HollowEntry = void (*)(const geometry::Mesh&, const HollowSettings&, jobs::Progress&, geometry::Mesh&);

std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string p(path, std::size_t(n));
    return p.substr(0, p.rfind('/') + 1);
}

// The module beside the executable (the build folder), then where the install puts it next to
// the executable's folder (whatever prefix it was installed under), then where the configured
// prefix puts it, then where this build made it (the tests run from their own folders).
HollowEntry LoadEntry() {
    static std::once_flag once;
    static HollowEntry entry = nullptr;
    static std::string why;
    std::call_once(once, [] {
        const std::string folder = ExecutableFolder();
        const std::string candidates[] = {
            folder + STILTWORK_HOLLOW_MODULE_NAME,
            folder + "../" STILTWORK_HOLLOW_MODULE_LIBDIR "/stiltwork/" STILTWORK_HOLLOW_MODULE_NAME,
            STILTWORK_HOLLOW_MODULE_INSTALLED, STILTWORK_HOLLOW_MODULE_BUILT};
        for (const std::string& file : candidates) {
            if (access(file.c_str(), R_OK) != 0) continue;
            void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                why = dlerror();
                continue;
            }
            entry = reinterpret_cast<HollowEntry>(dlsym(handle, "StiltworkHollow"));
            if (entry != nullptr) return;
            why = file + " has no hollowing entry";
        }
        if (why.empty()) why = std::string(STILTWORK_HOLLOW_MODULE_NAME) + " not found beside the executable";
    });
    if (entry == nullptr) Fail("hollowing is not available: {}", why);
    return entry;
}

}  // namespace

int HollowCells(std::uint32_t precision) { return precision >= 1 && precision <= 5 ? kCells[precision] : 0; }
int InfillCycles(std::uint32_t precision) { return precision >= 1 && precision <= 5 ? kCycles[precision] : 0; }

void CheckHollowSettings(const HollowSettings& s) {
    if (HollowCells(s.precision) == 0) Fail("precision must be a whole number from 1 to 5, not {}", s.precision);
    if (!std::isfinite(s.thicknessMM) || s.thicknessMM <= 0)
        Fail("wall thickness must be a positive number of millimetres, not {}", s.thicknessMM);
}

geometry::Mesh Hollow(const geometry::Mesh& mesh, const HollowSettings& s, jobs::Progress work) {
    CheckHollowSettings(s);
    const HollowEntry entry = LoadEntry();
    geometry::Mesh out;
    entry(mesh, s, work, out);
    return out;
}

}  // namespace stiltwork::meshops
