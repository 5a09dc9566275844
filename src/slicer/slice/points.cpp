#include "slicer/slice/points.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace stiltwork::slicer::slice {
namespace {

double Dist(float ax, float ay, float bx, float by) {
    const double dx = double(ax) - bx, dy = double(ay) - by;
    return std::sqrt(dx * dx + dy * dy);
}

void Flip(Point& p) {
    std::swap(p.X1, p.X2);
    std::swap(p.Y1, p.Y2);
}

// One toggle of the crossing test: the edge between vertices j and i of the polygon of first
// ends spans the height y and passes right of x. InPolygon and the probe share it, so both
// give the same answer to the last bit.
inline bool Crosses(const Point& pi, const Point& pj, float x, float y) {
    return ((y < pj.Y1) != (y < pi.Y1)) && x < (pj.X1 - pi.X1) * (y - pi.Y1) / (pj.Y1 - pi.Y1) + pi.X1;
}

}  // namespace

void OrderLines(Points& loop) {
    if (loop.size() < 2) return;
    Point& s0 = loop[0];
    const Point& s1 = loop[1];
    const double d1a = Dist(s0.X1, s0.Y1, s1.X1, s1.Y1), d1b = Dist(s0.X1, s0.Y1, s1.X2, s1.Y2);
    const double d2a = Dist(s0.X2, s0.Y2, s1.X1, s1.Y1), d2b = Dist(s0.X2, s0.Y2, s1.X2, s1.Y2);
    // The first end of segment 0 lies at least as close to segment 1 as its second end: the
    // segment points backwards.
    if ((d1a <= d2a && d1a <= d2b) || (d1b <= d2a && d1b <= d2b)) Flip(s0);
    for (std::size_t i = 1; i < loop.size(); ++i) {
        const float px = loop[i - 1].X2, py = loop[i - 1].Y2;
        Point& s = loop[i];
        if (s.X1 == px && s.Y1 == py) continue;
        if (s.X2 == px && s.Y2 == py) {
            Flip(s);
            continue;
        }
        if (!(Dist(s.X1, s.Y1, px, py) < Dist(s.X2, s.Y2, px, py))) Flip(s);
    }
}

bool InPolygon(const Points& loop, float x, float y) {
    bool in = false;
    const std::size_t n = loop.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        if (Crosses(loop[i], loop[j], x, y)) in = !in;
    }
    return in;
}

bool Close(const Point& p, const Point& q, float tolerance) {
    const float pe[2][2] = {{p.X1, p.Y1}, {p.X2, p.Y2}};
    const float qe[2][2] = {{q.X1, q.Y1}, {q.X2, q.Y2}};
    for (const auto& a : pe) {
        for (const auto& b : qe) {
            if (std::abs(a[0] - b[0]) < tolerance && std::abs(a[1] - b[1]) < tolerance) return true;
        }
    }
    return false;
}

namespace {

struct PassResult {
    std::vector<Points> closed, open;
    int joins = 0;
};

// One pass of end-to-end joining at one tolerance: each chain in turn absorbs the first later
// chain that meets one of its ends, and starts over after every join.
PassResult MergePass(std::vector<Points> chains, float tol) {
    PassResult r;
    std::vector<bool> absorbed(chains.size(), false);
    for (std::size_t i = 0; i < chains.size(); ++i) {
        if (absorbed[i]) continue;
        Points& a = chains[i];
        for (std::size_t j = i + 1; j < chains.size(); ++j) {
            if (absorbed[j]) continue;
            Points& b = chains[j];
            if (Close(a.back(), b.front(), tol)) {
                a.insert(a.end(), b.begin(), b.end());
            } else if (Close(a.front(), b.front(), tol)) {
                std::reverse(a.begin(), a.end());
                a.insert(a.end(), b.begin(), b.end());
            } else if (Close(a.back(), b.back(), tol)) {
                std::reverse(b.begin(), b.end());
                a.insert(a.end(), b.begin(), b.end());
            } else if (Close(a.front(), b.back(), tol)) {
                b.insert(b.end(), a.begin(), a.end());
                a = std::move(b);
            } else {
                continue;
            }
            b.clear();
            absorbed[j] = true;
            ++r.joins;
            j = i;  // scan again from i + 1
        }
    }
    for (std::size_t i = 0; i < chains.size(); ++i) {
        if (absorbed[i]) continue;
        Points& c = chains[i];
        if (c.size() > 1 && Close(c.front(), c.back(), tol)) r.closed.push_back(std::move(c));
        else r.open.push_back(std::move(c));
    }
    return r;
}

// "%.3f" with every leading and trailing '0' trimmed: .001, .05, 1., 2.
std::string LadderLabel(float tol) {
    std::string s = fmt::format("{:.3f}", tol);
    const std::size_t b = s.find_first_not_of('0');
    const std::size_t e = s.find_last_not_of('0');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

MergeResult MergeFaultyLoops(std::vector<Points> chains) {
    MergeResult out;
    if (chains.size() == 1) {
        out.merged = std::move(chains);
        return out;
    }
    // Chains can be empty only when a caller hands them so; they cannot join anything.
    std::erase_if(chains, [](const Points& c) { return c.empty(); });
    static const float kLadder[] = {0.001f, 0.01f, 0.05f, 0.1f, 0.5f, 1.0f, 2.0f};
    std::string report;
    for (float tol : kLadder) {
        if (chains.empty()) break;
        PassResult pass = MergePass(std::move(chains), tol);
        if (!pass.closed.empty() || pass.joins > 0) {
            if (!report.empty()) report += '|';
            report += fmt::format("{}:{}:{}", LadderLabel(tol), pass.joins, pass.closed.size());
        }
        for (Points& c : pass.closed) out.merged.push_back(std::move(c));
        chains = std::move(pass.open);
    }
    if (!chains.empty()) report += fmt::format("|R:{}", chains.size());
    out.leftOpen = static_cast<int>(chains.size());
    // What no join closed is drawn closed by its own ends, as a lone open chain is: dropping it
    // blanked whole layers of models with an open face (a bearing without its bottom, stood on
    // its side, lost 272 of its 1 220 layers). The layer stays faulty.
    for (Points& c : chains) out.merged.push_back(std::move(c));
    if (!report.empty()) out.report = "line: " + report;
    out.complete = chains.empty();
    return out;
}

PolygonProbe::PolygonProbe(const Points& loop) : loop_(loop) {
    const int n = static_cast<int>(loop.size());
    if (n == 0) return;
    yMin_ = yMax_ = loop[0].Y1;
    for (const Point& p : loop) {
        yMin_ = std::min(yMin_, p.Y1);
        yMax_ = std::max(yMax_, p.Y1);
    }
    const int buckets = std::max(1, n / 2);
    scale_ = yMax_ > yMin_ ? buckets / (double(yMax_) - yMin_) : 0;
    start_.assign(static_cast<std::size_t>(buckets) + 1, 0);
    // Two passes: count the edges per bucket, then place them.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> fill;
        if (pass == 1) {
            for (int b = 0; b < buckets; ++b) start_[b + 1] += start_[b];
            edges_.resize(static_cast<std::size_t>(start_[buckets]));
            fill.assign(start_.begin(), start_.end() - 1);
        }
        for (int i = 0, j = n - 1; i < n; j = i++) {
            const float a = loop[i].Y1, b = loop[j].Y1;
            if (a == b || std::isnan(a) || std::isnan(b)) continue;  // never crossed
            const int lo = Bucket(std::min(a, b)), hi = Bucket(std::max(a, b));
            for (int k = lo; k <= hi; ++k) {
                if (pass == 0) ++start_[k + 1];
                else edges_[fill[k]++] = i;
            }
        }
    }
}

int PolygonProbe::Bucket(float y) const {
    const int buckets = static_cast<int>(start_.size()) - 1;
    const double v = (double(y) - yMin_) * scale_;
    if (!(v > 0)) return 0;
    return v >= buckets ? buckets - 1 : static_cast<int>(v);
}

bool PolygonProbe::Inside(float x, float y) const {
    if (loop_.empty() || !(y >= yMin_ && y < yMax_)) return false;
    const int b = Bucket(y);
    const int n = static_cast<int>(loop_.size());
    bool in = false;
    for (int k = start_[b]; k < start_[b + 1]; ++k) {
        const int i = edges_[k];
        if (Crosses(loop_[i], loop_[i == 0 ? n - 1 : i - 1], x, y)) in = !in;
    }
    return in;
}

}  // namespace stiltwork::slicer::slice
