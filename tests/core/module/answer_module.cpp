// The module the embedded-module tests load: one entry, and a value set when it is loaded, so a
// call shows that its initialisers ran.
namespace {
int offset = 0;
struct SetAtLoad {
    SetAtLoad() { offset = 1; }
} setAtLoad;
}  // namespace

extern "C" int StiltworkTestAnswer(int x) { return 2 * x + offset; }
