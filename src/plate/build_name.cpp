/*
 * Caches the trimmed text of the "build" file under a mutex and uses it to decide whether a
 * negative percentage keeps its sign.
 */
#include "plate/build_name.hpp"

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

namespace stiltwork::plate {

namespace {

std::mutex lock;
std::string kept;

std::string Trim(const std::string& s) {
    const char* space = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(space);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(space);
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string BuildName() {
    std::lock_guard g(lock);
    // An empty result does not count as cached, so a missing or blank file is tried again on the
    // next call.
    if (!kept.empty()) return kept;
    std::ifstream in("build", std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    kept = Trim(text.str());
    return kept;
}

double BuildPercentage(double percent) {
    // Testing the sign first spares other values the lock and file access; under "tessamir" -2.5
    // becomes 2.5.
    if (percent < 0 && BuildName() == kTessamirBuild) return std::fabs(percent);
    return percent;
}

void ResetBuildNameForTests() {
    std::lock_guard g(lock);
    kept.clear();
}

}  // namespace stiltwork::plate
