// Vertex reduction and the staircase fitter (see vect/polygon_tools.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "vect/polygon_tools.h"

using qx::TPoint;

namespace {

double Dist2(double ax, double ay, double bx, double by) { return (ax - bx) * (ax - bx) + (ay - by) * (ay - by); }

// Squared distance of q from the segment a-b.
double SegDist2(TPoint q, TPoint a, TPoint b) {
  const double ux = double(b.X) - a.X, uy = double(b.Y) - a.Y;
  const double wx = double(q.X) - a.X, wy = double(q.Y) - a.Y;
  const double wu = wx * ux + wy * uy, uu = ux * ux + uy * uy;
  if (wu <= 0) return Dist2(q.X, q.Y, a.X, a.Y);
  if (uu <= wu) return Dist2(q.X, q.Y, b.X, b.Y);
  const double f = wu / uu;
  return Dist2(q.X, q.Y, a.X + f * ux, a.Y + f * uy);
}

std::vector<TPoint> Radial(std::span<const TPoint> p, double t2) {
  std::vector<TPoint> q;
  q.reserve(p.size());
  q.push_back(p[0]);
  size_t lastKept = 0;
  for (size_t i = 1; i < p.size(); ++i)
    if (Dist2(p[i].X, p[i].Y, q.back().X, q.back().Y) >= t2) {
      q.push_back(p[i]);
      lastKept = i;
    }
  if (lastKept != p.size() - 1) q.push_back(p.back());
  return q;
}

// The vertex strictly between j and m farthest from the chord j-m, and its
// squared distance: the split point of one Douglas-Peucker step.
std::pair<size_t, double> FarthestFromChord(const std::vector<TPoint>& q, size_t j, size_t m) {
  double best = -1;
  size_t at = j;
  for (size_t i = j + 1; i < m; ++i) {
    const double d = SegDist2(q[i], q[j], q[m]);
    if (d > best) best = d, at = i;
  }
  return {at, best};
}

// Marks the points of q the Douglas-Peucker pass keeps; an explicit stack,
// so a long outline cannot exhaust the call stack.
std::vector<TPoint> DouglasPeucker(const std::vector<TPoint>& q, double t2) {
  const size_t k = q.size();
  std::vector<uint8_t> keep(k, 0);
  keep[0] = keep[k - 1] = 1;
  std::vector<std::pair<size_t, size_t>> todo{{0, k - 1}};
  while (!todo.empty()) {
    const auto [j, m] = todo.back();
    todo.pop_back();
    if (m <= j + 1) continue;
    const auto [at, best] = FarthestFromChord(q, j, m);
    if (best > t2) {
      keep[at] = 1;
      todo.push_back({at, m});
      todo.push_back({j, at});
    }
  }
  std::vector<TPoint> out;
  for (size_t i = 0; i < k; ++i)
    if (keep[i]) out.push_back(q[i]);
  return out;
}

// The smallest squared tolerance at which a reduction of p (a list no
// round changes at its current tolerance) would change it: a neighbour
// nearer than t, or a Douglas-Peucker split no longer farther than t.
void NextChange(const std::vector<TPoint>& p, double& radial2, double& split2) {
  radial2 = split2 = std::numeric_limits<double>::infinity();
  for (size_t i = 1; i + 1 < p.size(); ++i)
    radial2 = std::min(radial2, Dist2(p[i].X, p[i].Y, p[i - 1].X, p[i - 1].Y));
  std::vector<std::pair<size_t, size_t>> todo{{0, p.size() - 1}};
  while (!todo.empty()) {
    const auto [j, m] = todo.back();
    todo.pop_back();
    if (m <= j + 1) continue;
    const auto [at, best] = FarthestFromChord(p, j, m);
    split2 = std::min(split2, best);
    todo.push_back({at, m});
    todo.push_back({j, at});
  }
}

}  // namespace

std::vector<TPoint> QXSimplifyPoints(std::span<const TPoint> pts, double t) {
  if (pts.size() < 3) return {pts.begin(), pts.end()};
  const double t2 = t * t;
  return DouglasPeucker(Radial(pts, t2), t2);
}

std::vector<TPoint> QXSimplifyCumulative(std::span<const TPoint> pts, int32_t maxPoints) {
  const size_t limit = size_t(std::max(maxPoints, 2));
  std::vector<TPoint> cur(pts.begin(), pts.end());
  auto merge = [](std::vector<TPoint>& v) { v.erase(std::unique(v.begin(), v.end()), v.end()); };
  merge(cur);
  double tol = 0.1;
  for (;;) {
    std::vector<TPoint> next = cur.size() < 3 ? cur : QXSimplifyPoints(cur, tol);
    merge(next);
    tol += 0.1;
    const bool same = next == cur;
    cur = std::move(next);
    if (cur.size() <= limit) break;
    if (same) {
      // Rounds below the next change would leave the list as it is: go
      // straight to the first tolerance of the series that changes it.
      double r2, s2;
      NextChange(cur, r2, s2);
      const double target = std::min(std::sqrt(r2), std::sqrt(s2));
      if ((target - tol) / 0.1 > 1e6) tol = std::max(tol, target - 0.2);
      while (!(tol * tol > r2 || tol * tol >= s2)) tol += 0.1;
    }
  }
  return cur;
}

// ---------------------------------------------------------------------------
// Staircase fitter

namespace {

struct TStep {
  int64_t mx, my;  // midpoint, 1/32 pixel
  int code;        // +1 right, -1 left, +2 down, -2 up
};

struct TVec {
  int64_t x, y;
};

int64_t Cross(TVec a, TVec b) { return a.x * b.y - a.y * b.x; }

// Steps beyond this are refused rather than expanded.
constexpr int64_t kMaxSteps = int64_t(1) << 26;

bool ExpandSteps(std::span<const TPoint> v, std::vector<TStep>& steps, bool closed) {
  const size_t n = v.size();
  const size_t edges = closed ? n : (n ? n - 1 : 0);
  int64_t total = 0;
  for (size_t i = 0; i < edges; ++i) {
    const TPoint a = v[i], b = v[(i + 1) % n];
    if (a == b) continue;
    if (a.X != b.X && a.Y != b.Y) return false;
    total += std::abs(int64_t(b.X) - a.X) + std::abs(int64_t(b.Y) - a.Y);
    if (total > kMaxSteps) return false;
  }
  steps.reserve(size_t(total));
  for (size_t i = 0; i < edges; ++i) {
    const TPoint a = v[i], b = v[(i + 1) % n];
    if (a == b) continue;
    const int64_t dx = (b.X > a.X) - (b.X < a.X), dy = (b.Y > a.Y) - (b.Y < a.Y);
    const int code = dx ? int(dx) : int(2 * dy);
    const int64_t len = std::abs(int64_t(b.X) - a.X) + std::abs(int64_t(b.Y) - a.Y);
    for (int64_t k = 0; k < len; ++k) {
      const int64_t px = a.X + dx * k, py = a.Y + dy * k;
      steps.push_back({kQXFitUnit * px + 16 * dx, kQXFitUnit * py + 16 * dy, code});
    }
  }
  return true;
}

// Where a vertex may stand: the midpoint of step `step` moved by -15 .. 15
// units along the axis (ax, ay), the offsets lo .. hi allowed.
struct TCandidates {
  size_t step = 0;
  int64_t ax = 0, ay = 1;
  int lo = 0, hi = -1;
  bool Empty() const { return lo > hi; }
  // In the order they are tried: the midpoint, then ever farther off it.
  std::vector<TVec> List(const std::vector<TStep>& st) const {
    std::vector<TVec> out;
    for (int d = 0; d <= 15; ++d)
      for (int sgn : {1, -1}) {
        const int o = d * sgn;
        if (o >= lo && o <= hi && !(d == 0 && sgn < 0)) out.push_back({st[step].mx + o * ax, st[step].my + o * ay});
      }
    return out;
  }
};

// The offsets o in -15 .. 15 for which the direction (d + o * a) from the
// run's start lies inside the cone lo .. hi (edges included).
void ConeOffsets(TVec lo, TVec hi, TVec d, TVec a, int& omin, int& omax) {
  double mn = -15, mx = 15;
  // cross(lo, d + o a) >= 0 and cross(d + o a, hi) >= 0, each linear in o.
  auto bound = [&](int64_t c0, int64_t c1) {
    if (c1 == 0) {
      if (c0 < 0) mn = 1, mx = 0;
    } else if (c1 > 0) {
      mn = std::max(mn, -double(c0) / double(c1));
    } else {
      mx = std::min(mx, -double(c0) / double(c1));
    }
  };
  bound(Cross(lo, d), Cross(lo, a));
  bound(Cross(d, hi), Cross(a, hi));
  omin = int(std::ceil(mn - 1e-12));
  omax = int(std::floor(mx + 1e-12));
}

// The axis across a step code's direction.
TVec Across(int code) { return (code == 1 || code == -1) ? TVec{0, 1} : TVec{1, 0}; }

// A straight run from S, which stands by the midpoint of step s: how far it
// reaches, and where its end vertex may stand.
TCandidates RunFrom(const std::vector<TStep>& st, size_t s, TVec S) {
  const size_t n = st.size();
  int col[3];
  int ncol = 0;
  int major = 0, minor = 0;
  bool prevMinor = false;
  bool cone = false;
  TVec lo{0, 0}, hi{0, 0};
  TCandidates best;
  best.step = s + 1;
  const TVec a1 = Across(st[s + 1].code);
  best.ax = a1.x, best.ay = a1.y, best.lo = -15, best.hi = 15;
  // Narrows the cone by the window of step k; false when it closes.
  int axisCode = st[s + 1].code;  // the direction the windows lie across
  auto narrow = [&](size_t k) {
    const TVec ax = Across(axisCode);
    TVec d1{st[k].mx - 16 * ax.x - S.x, st[k].my - 16 * ax.y - S.y};
    TVec d2{st[k].mx + 16 * ax.x - S.x, st[k].my + 16 * ax.y - S.y};
    const int64_t c = Cross(d1, d2);
    if (c == 0) return true;  // the start lies on the window's line: no bound
    if (c < 0) std::swap(d1, d2);
    if (!cone) {
      lo = d1, hi = d2, cone = true;
    } else {
      if (Cross(lo, d1) > 0) lo = d1;
      if (Cross(d2, hi) > 0) hi = d2;
    }
    return Cross(lo, hi) >= 0;
  };
  for (size_t k = s + 1; k < n; ++k) {
    const int c = st[k].code;
    bool opposite = false;
    for (int i = 0; i < ncol; ++i) opposite |= col[i] == -c;
    if (opposite) break;
    if (!major) {
      if (!(ncol == 2 && col[0] == col[1] && c == col[0])) col[ncol++] = c;
      if (ncol == 3) {
        major = (col[0] == col[1] || col[0] == col[2]) ? col[0] : col[1];
        minor = col[0] == major ? (col[1] == major ? col[2] : col[1]) : col[0];
        // The windows so far lay across the first direction: all of them
        // again, across the major one.
        axisCode = major;
        cone = false;
        bool open = true;
        for (size_t j = s + 1; j <= k && open; ++j) open = narrow(j);
        if (!open) break;
        prevMinor = c == minor;
      } else {
        // A straight stretch so far: its windows lie across it. After the
        // first turn nothing ends the run until the third direction fixes
        // the major one.
        if (ncol == 2 && col[0] != col[1]) continue;
        if (!narrow(k)) break;
      }
    } else {
      if (c != major && c != minor) break;
      if (c == minor && prevMinor) break;
      prevMinor = c == minor;
      if (!narrow(k)) break;
    }
    const TVec a = Across(axisCode);
    int omin, omax;
    if (cone) {
      ConeOffsets(lo, hi, TVec{st[k].mx - S.x, st[k].my - S.y}, a, omin, omax);
    } else {
      omin = -15, omax = 15;
    }
    if (omin <= omax) best = TCandidates{k, a.x, a.y, omin, omax};
  }
  return best;
}

int32_t Sat32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool QXFitStaircase(std::span<const TPoint> vertices, std::vector<TPoint>& out, bool closed) {
  out.clear();
  std::vector<TStep> st;
  if (!ExpandSteps(vertices, st, closed) || st.size() < 4) return false;
  const size_t last = st.size() - 1;
  auto emit = [&](TVec v) { out.push_back(TPoint{Sat32(v.x), Sat32(v.y)}); };
  // Of the places a vertex may stand, the one whose next run reaches
  // farthest (the earliest of equals); that run is returned with it.
  auto choose = [&](const std::vector<TVec>& places, size_t step, TVec& chosen) {
    TCandidates bestRun;
    bool any = false;
    for (const TVec& p : places) {
      const TCandidates r = RunFrom(st, step, p);
      if (!any || r.step > bestRun.step) {
        bestRun = r;
        chosen = p;
        any = true;
      }
      if (r.step == last) break;
    }
    return bestRun;
  };
  // The first vertex may stand across the first step's direction.
  const TVec a0 = Across(st[0].code);
  const std::vector<TVec> starts = TCandidates{0, a0.x, a0.y, -15, 15}.List(st);
  TVec v{};
  TCandidates run = choose(starts, 0, v);
  emit(v);
  while (run.step < last) {
    const std::vector<TVec> places = run.List(st);
    const size_t step = run.step;
    run = choose(places, step, v);
    emit(v);
  }
  emit(run.List(st).front());
  return true;
}
