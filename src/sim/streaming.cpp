#include "sim/streaming.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "sim/dist.h"

namespace sim::streaming {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Stable ascending sort under the total order of doubles (-0 before +0); the lists hold only
// finite values.
void sort_total(std::vector<double>& values) {
  std::stable_sort(values.begin(), values.end(), [](double a, double b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  });
}

// a + (b - a) * f, or the weighted form where b - a overflows (ends near -max and +max), so
// finite ends never give an infinite result.
double interpolate(double a, double b, double f) noexcept {
  const double d = b - a;
  return std::isfinite(d) ? a + d * f : a * (1 - f) + b * f;
}

// A non-negative whole double as an index, limited to `last` before it is converted (a count
// near 2^64 rounds up past the largest integer).
std::uint64_t index_at_most(double h, std::uint64_t last) noexcept {
  if (!(h >= 0)) return 0;
  if (!(h < 0x1p64)) return last;
  return std::min(last, static_cast<std::uint64_t>(h));
}

// The index of the last of the ascending `sorted` values at or below x, given that the first is:
// a binary search without branches on the comparisons, which a fold makes twice per forecast and
// trial and whose outcomes no predictor can guess.
std::size_t last_at_most(const std::vector<double>& sorted, std::size_t size, double x) noexcept {
  const double* v = sorted.data();
  std::size_t lo = 0;
  std::size_t len = size;
  while (len > 1) {
    const std::size_t half = len / 2;
    lo = v[lo + half] <= x ? lo + half : lo;
    len -= half;
  }
  return lo;
}

// Where each of kGroup values falls among the ascending `v[0..size)`, as `last_at_most` gives
// it. The group's searches run interleaved, so their loads overlap instead of each waiting on the
// one before: a fold's bins are found several times faster than one search at a time.
constexpr std::size_t kGroup = 8;
void locate_group(const double* v, std::size_t size, const double* xs, std::size_t* out) noexcept {
  std::size_t lo[kGroup] = {};
  std::size_t len = size;
  while (len > 1) {
    const std::size_t half = len / 2;
    for (std::size_t g = 0; g < kGroup; ++g) lo[g] = v[lo[g] + half] <= xs[g] ? lo[g] + half : lo[g];
    len -= half;
  }
  std::copy(lo, lo + kGroup, out);
}

// Counts x into knots whose sub-bins are open, j being the last knot at or below it.
void place_binned(Quantiles::Knotted& q, double x, std::size_t j) {
  if (x < q.knots.front())
    q.below.push_back(x);
  else if (x > q.knots.back())
    q.above.push_back(x);
  else if (q.knots[j] == x)
    ++q.at[j];
  else
    ++q.counts[j * kQuantileSubBins + sub_bin(q.knots[j], q.knots[j + 1], x)];
}

// A value's place among knots with open sub-bins, as `locate` records it for the fold: below the
// first knot, above the last, on knot j (j·(S+1)), or in sub-bin i after knot j (j·(S+1) + 1 + i).
constexpr std::uint32_t kSlotBelow = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kSlotAbove = kSlotBelow - 1;
constexpr std::uint32_t kSlotsPerKnot = kQuantileSubBins + 1;
static_assert((kQuantileKnots + 1) * kSlotsPerKnot <= 0x10000, "a slot within the knots fits 16 bits");

std::uint32_t slot_of(const std::vector<double>& knots, double x, std::size_t j) noexcept {
  if (x < knots.front()) return kSlotBelow;
  if (x > knots.back()) return kSlotAbove;
  const auto base = static_cast<std::uint32_t>(j * kSlotsPerKnot);
  if (knots[j] == x) return base;
  return base + 1 + static_cast<std::uint32_t>(sub_bin(knots[j], knots[j + 1], x));
}

// The sensitivity entry of y among the edges, j being the last of the first 4,096 at or below it:
// 0 below the first edge, 4,097 above the last, else regular bin 1 + j.
std::size_t entry_of(const std::vector<double>& edges, double y, std::size_t j) noexcept {
  if (y < edges.front()) return 0;
  if (y > edges.back()) return kSensitivityEntries - 1;
  return 1 + j;
}

// The knots of a full pilot: every distinct value when there are few enough (each then held
// exactly), else the pilot's order statistics at every 1/kQuantileKnots of its ranks, which
// include its minimum and maximum, with repeats (point masses) kept once.
Quantiles::Knotted lay_out_quantiles(std::vector<double> pilot) {
  sort_total(pilot);
  Quantiles::Knotted k;
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < pilot.size(); ++i)
    if (i == 0 || pilot[i] != pilot[i - 1]) ++distinct;
  const auto add_knot = [&](double v) {
    if (k.knots.empty() || k.knots.back() != v) k.knots.push_back(v);
  };
  if (distinct <= kQuantileKnots + 1) {
    for (double v : pilot) add_knot(v);
  } else {
    const std::size_t last = pilot.size() - 1;
    for (std::size_t i = 0; i <= kQuantileKnots; ++i) add_knot(pilot[(i * last) / kQuantileKnots]);
    k.counts.assign((k.knots.size() - 1) * kQuantileSubBins, 0);
  }
  k.at.assign(k.knots.size(), 0);
  for (double v : pilot) {
    const std::size_t j = last_at_most(k.knots, k.knots.size(), v);
    if (k.knots[j] == v)
      ++k.at[j];
    else
      ++k.counts[j * kQuantileSubBins + sub_bin(k.knots[j], k.knots[j + 1], v)];
  }
  return k;
}

// The point a fraction f of the way from lo to hi, taken in halves where the difference passes
// the largest double (knots spanning both ends of the double range), and never outside them.
double between(double lo, double hi, double f) noexcept {
  const double d = hi - lo;
  const double v = std::isfinite(d) ? lo + d * f : (lo * 0.5 + (hi * 0.5 - lo * 0.5) * f) * 2;
  return std::clamp(v, lo, hi);
}

double knotted_order(const Quantiles::Knotted& q, std::uint64_t k) {
  if (k < q.below.size()) return q.below[k];
  k -= q.below.size();
  const bool binned = !q.counts.empty();
  for (std::size_t j = 0; j < q.knots.size(); ++j) {
    if (k < q.at[j]) return q.knots[j];
    k -= q.at[j];
    if (!binned || j + 1 == q.knots.size()) continue;
    for (std::size_t i = 0; i < kQuantileSubBins; ++i) {
      const std::uint64_t c = q.counts[j * kQuantileSubBins + i];
      if (k < c) {
        // The c values of a sub-bin are taken as spread evenly over it, each at the middle of its
        // share.
        const double at = (static_cast<double>(i) + (static_cast<double>(k) + 0.5) / static_cast<double>(c)) /
                          static_cast<double>(kQuantileSubBins);
        return between(q.knots[j], q.knots[j + 1], at);
      }
      k -= c;
    }
  }
  return k < q.above.size() ? q.above[k] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double mid_cdf(const dist::Dist& dist, double x) {
  // Without point masses both sides are the one cdf, and (c + c) * 0.5 is c exactly: the cdf,
  // the costliest part of a streamed trial for many kinds, is then taken once.
  if (dist.below_is_cdf()) return dist.cdf(x);
  return (dist.cdf(x) + dist.cdf_below(x)) * 0.5;
}

void Moments::add(double y) noexcept {
  const double c = static_cast<double>(n);
  const double d = c + 1;
  const double delta = y - mean;
  // Values at opposite ends of the double range overflow their difference; the step of the
  // mean is then taken from halves, so the mean stays finite (the sums of powers may not).
  const double dn = std::isfinite(delta) ? delta / d : (y * 0.5 - mean * 0.5) / d * 2;
  const double dn2 = dn * dn;
  const double t1 = delta * dn * c;
  mean += dn;
  m4 += t1 * dn2 * (d * d - 3 * d + 3) + 6 * dn2 * m2 - 4 * dn * m3;
  m3 += t1 * dn * (d - 2) - 3 * dn * m2;
  m2 += t1;
  min = std::min(min, y);
  max = std::max(max, y);
  ++n;
  // Sums past the largest double turn NaN with either sign bit; one NaN reads back as written.
  for (double* v : {&mean, &m2, &m3, &m4})
    if (std::isnan(*v)) *v = std::numeric_limits<double>::quiet_NaN();
}

void Moments::merge(const Moments& later) noexcept {
  if (later.n == 0) return;
  if (n == 0) {
    *this = later;
    return;
  }
  const double na = static_cast<double>(n);
  const double nb = static_cast<double>(later.n);
  const double total = na + nb;
  const double fa = na / total;
  const double fb = nb / total;
  const double delta = later.mean - mean;
  const double d2 = delta * delta;
  // Means at opposite ends of the double range overflow their difference; the mean is then
  // weighted from the two, so it stays finite (the sums may not).
  const double merged_mean = std::isfinite(delta) ? mean + delta * fb : mean * fa + later.mean * fb;
  const double m2a = m2, m3a = m3;
  m4 += later.m4 + d2 * d2 * na * fb * (fa * fa - fa * fb + fb * fb) + 6 * d2 * (fa * fa * later.m2 + fb * fb * m2a) +
        4 * delta * (fa * later.m3 - fb * m3a);
  m3 += later.m3 + d2 * delta * na * fb * (fa - fb) + 3 * delta * (fa * later.m2 - fb * m2a);
  m2 += later.m2 + d2 * na * fb;
  mean = merged_mean;
  min = std::min(min, later.min);
  max = std::max(max, later.max);
  n += later.n;
  for (double* v : {&mean, &m2, &m3, &m4})
    if (std::isnan(*v)) *v = std::numeric_limits<double>::quiet_NaN();
}

// ---- Quantiles

void Quantiles::push(double x) {
  if (!std::isfinite(x)) return;
  if (auto* q = std::get_if<Knotted>(&state)) {
    const std::size_t j = last_at_most(q->knots, q->knots.size(), x);
    if (!q->counts.empty()) {
      place_binned(*q, x, j);
    } else if (x < q->knots.front()) {
      q->below.push_back(x);
    } else if (x > q->knots.back()) {
      q->above.push_back(x);
    } else if (q->knots[j] == x) {
      ++q->at[j];
    } else if (q->knots.size() <= kQuantileKnots) {
      // Every value so far sits on a knot: a new one becomes a knot while there is room, and the
      // sub-bins open only when there is none.
      q->knots.insert(q->knots.begin() + static_cast<std::ptrdiff_t>(j + 1), x);
      q->at.insert(q->at.begin() + static_cast<std::ptrdiff_t>(j + 1), 1);
    } else {
      q->counts.assign((q->knots.size() - 1) * kQuantileSubBins, 0);
      place_binned(*q, x, j);
    }
    return;
  }
  auto& pilot = std::get<Pilot>(state).values;
  pilot.push_back(x);
  if (pilot.size() >= kQuantilePilot) state = lay_out_quantiles(std::move(pilot));
}

void Quantiles::push(std::span<const double> xs) {
  std::size_t i = 0;
  while (i < xs.size()) {
    auto* q = std::get_if<Knotted>(&state);
    if (!q || q->counts.empty()) {
      push(xs[i++]);
      continue;
    }
    // The knots no longer change: the values are located a group at a time.
    std::size_t at[kGroup];
    for (; i + kGroup <= xs.size(); i += kGroup) {
      locate_group(q->knots.data(), q->knots.size(), xs.data() + i, at);
      for (std::size_t g = 0; g < kGroup; ++g)
        if (std::isfinite(xs[i + g])) place_binned(*q, xs[i + g], at[g]);
    }
    for (; i < xs.size(); ++i) push(xs[i]);
  }
}

std::uint64_t Quantiles::size() const noexcept {
  if (const auto* p = std::get_if<Pilot>(&state)) return p->values.size();
  const auto& q = std::get<Knotted>(state);
  std::uint64_t n = q.below.size() + q.above.size();
  for (std::uint64_t c : q.at) n += c;
  for (std::uint64_t c : q.counts) n += c;
  return n;
}

bool Quantiles::exact() const noexcept {
  const auto* q = std::get_if<Knotted>(&state);
  return !q || q->counts.empty();
}

std::size_t sub_bin(double lo, double hi, double x) noexcept {
  const double d = hi - lo;
  const double f = std::isfinite(d) ? (x - lo) / d : (x * 0.5 - lo * 0.5) / (hi * 0.5 - lo * 0.5);
  const double q = f * static_cast<double>(kQuantileSubBins);
  // A quotient that rounds up to the top edge takes the last sub-bin.
  if (!(q >= 0)) return 0;
  if (!(q < static_cast<double>(kQuantileSubBins - 1))) return kQuantileSubBins - 1;
  return static_cast<std::size_t>(q);
}

double Quantiles::order(std::uint64_t k) const {
  if (const auto* p = std::get_if<Pilot>(&state)) {
    return k < p->values.size() ? p->values[k] : std::numeric_limits<double>::quiet_NaN();
  }
  return knotted_order(std::get<Knotted>(state), k);
}

double Quantiles::percentile(double p) {
  const std::uint64_t n = size();
  if (n == 0 || std::isnan(p)) return std::numeric_limits<double>::quiet_NaN();
  if (auto* pilot = std::get_if<Pilot>(&state)) {
    sort_total(pilot->values);
  } else {
    auto& q = std::get<Knotted>(state);
    sort_total(q.below);
    sort_total(q.above);
  }
  p = std::clamp(p, 0.0, 1.0);
  const double h = p * static_cast<double>(n - 1);
  const std::uint64_t i = index_at_most(std::floor(h), n - 1);
  const std::uint64_t j = index_at_most(std::ceil(h), n - 1);
  const double lo = order(i);
  if (i == j) return lo;
  return interpolate(lo, order(j), h - static_cast<double>(i));
}

double Quantiles::relative_half_width(double p) {
  const std::uint64_t n = size();
  const auto ranks = precision::quantile_interval(p, n);
  if (!ranks) return kInf;
  const double estimate = percentile(p);
  if (!std::isfinite(estimate) || std::fabs(estimate) < 1e-12) return kInf;
  const double upper = order(ranks->hi - 1);
  const double lower = order(ranks->lo - 1);
  const double half = std::isfinite(upper - lower) ? (upper - lower) * 0.5 : upper * 0.5 - lower * 0.5;
  const double w = half * 100 / std::fabs(estimate);
  return std::isfinite(w) ? w : kInf;
}

// ---- Sensitivity

Sensitivity Sensitivity::make(std::size_t k) {
  Sensitivity s;
  s.k = k;
  s.u_sum.assign(k, 0.0);
  s.u_sq.assign(k, 0.0);
  return s;
}

std::size_t Sensitivity::entry(double y, std::size_t j) const noexcept { return entry_of(edges, y, j); }

void Sensitivity::count(std::span<const double> ranks, std::size_t b) {
  ++counts[b];
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t m = std::min(kk, ranks.size());
  for (std::size_t i = 0; i < m; ++i) {
    sums[b * kk + i] += ranks[i];
    u_sum[i] += ranks[i];
    u_sq[i] += ranks[i] * ranks[i];
  }
  ++n;
}

void Sensitivity::add(std::span<const double> ranks, double y) {
  if (edges.size() != kSensitivityEdges || counts.size() != kSensitivityEntries) return;  // still in the pilot
  count(ranks, entry(y, last_at_most(edges, kSensitivityBins, y)));
}

void Sensitivity::fold(std::span<const double> ys, std::span<const std::uint32_t> rows, std::span<const double> ranks) {
  const std::size_t kk = static_cast<std::size_t>(k);
  const auto row = [&](std::size_t i) { return ranks.subspan(rows[i] * kk, kk); };
  std::size_t i = 0;
  for (; i < ys.size() && edges.empty(); ++i) {
    pilot_y.push_back(ys[i]);
    const auto r = row(i);
    pilot_u.insert(pilot_u.end(), r.begin(), r.end());
    if (pilot_y.size() >= kSensitivityPilot) lay_out();
  }
  if (edges.size() != kSensitivityEdges || counts.size() != kSensitivityEntries) return;
  std::size_t at[kGroup];
  for (; i + kGroup <= ys.size(); i += kGroup) {
    locate_group(edges.data(), kSensitivityBins, ys.data() + i, at);
    for (std::size_t g = 0; g < kGroup; ++g) count(row(i + g), entry(ys[i + g], at[g]));
  }
  for (; i < ys.size(); ++i) add(row(i), ys[i]);
}

void Sensitivity::lay_out() {
  std::vector<double> ys = std::move(pilot_y);
  std::vector<double> us = std::move(pilot_u);
  pilot_y.clear();
  pilot_u.clear();
  std::vector<double> sorted = ys;
  std::sort(sorted.begin(), sorted.end());
  edges.assign(kSensitivityEdges, 0.0);
  if (!sorted.empty()) {
    const std::uint64_t last = sorted.size() - 1;
    for (std::size_t e = 0; e < kSensitivityEdges; ++e) edges[e] = sorted[(e * last) / kSensitivityBins];
  }
  const std::size_t kk = static_cast<std::size_t>(k);
  counts.assign(kSensitivityEntries, 0);
  sums.assign(kSensitivityEntries * kk, 0.0);
  for (std::size_t j = 0; j < ys.size(); ++j) {
    const std::size_t from = std::min(us.size(), j * kk);
    const std::size_t to = std::min(us.size(), from + kk);
    add(std::span<const double>(us).subspan(from, to - from), ys[j]);
  }
}

std::vector<double> Sensitivity::estimates() const {
  const std::size_t kk = static_cast<std::size_t>(k);
  if (edges.empty()) {
    if (pilot_y.empty()) return std::vector<double>(kk, 0.0);
    Sensitivity copy = *this;
    copy.lay_out();
    return copy.estimates();
  }
  std::vector<double> out(kk, 0.0);
  if (n <= 2) return out;
  const double N = static_cast<double>(n);
  std::vector<double> mid(counts.size());
  double before = 0;
  double g = 0;
  double h = 0;
  for (std::size_t b = 0; b < counts.size(); ++b) {
    const double c = static_cast<double>(counts[b]);
    mid[b] = (before + c * 0.5) / N;
    before += c;
    g += mid[b] * c;
    h += mid[b] * mid[b] * c;
  }
  g /= N;
  h /= N;
  const double var_y = h - g * g;
  for (std::size_t i = 0; i < kk; ++i) {
    const double s = u_sum[i];
    const double q = u_sq[i];
    double l = 0;
    for (std::size_t b = 0; b < counts.size(); ++b) l += mid[b] * sums[b * kk + i];
    const double v = (q / N - (s / N) * (s / N)) * var_y;
    if (v > 0) {
      const double r = (l / N - (s / N) * g) / std::sqrt(v);
      out[i] = std::isnan(r) ? 0.0 : std::clamp(r, -1.0, 1.0);
    }
  }
  return out;
}

// ---- Sample

void Sample::push(std::uint64_t trial, std::span<const double> draws_row, std::span<const double> values_row) {
  if (stride == 0 ? trial != 0 : trial % stride != 0) return;
  std::vector<double> d, v;
  refill(d, v);
  d.assign(draws_row.begin(), draws_row.end());
  v.assign(values_row.begin(), values_row.end());
  keep(trial, std::move(d), std::move(v));
}

void Sample::take(std::uint64_t trial, std::vector<double>& draws_row, std::vector<double>& values_row) {
  if (stride == 0 ? trial != 0 : trial % stride != 0) return;
  keep(trial, std::move(draws_row), std::move(values_row));
  refill(draws_row, values_row);
}

void Sample::keep(std::uint64_t trial, std::vector<double>&& draws_row, std::vector<double>&& values_row) {
  trials.push_back(trial);
  draws.push_back(std::move(draws_row));
  values.push_back(std::move(values_row));
  if (trials.size() > kSampleRows && !thin()) {
    // No further doubling fits (only a hand-made sample gets here): keep what was kept.
    trials.pop_back();
    spare_draws_.push_back(std::move(draws.back()));
    spare_values_.push_back(std::move(values.back()));
    draws.pop_back();
    values.pop_back();
  }
}

void Sample::refill(std::vector<double>& draws_row, std::vector<double>& values_row) {
  draws_row.clear();
  values_row.clear();
  if (!spare_draws_.empty()) {
    draws_row.swap(spare_draws_.back());
    spare_draws_.pop_back();
  }
  if (!spare_values_.empty()) {
    values_row.swap(spare_values_.back());
    spare_values_.pop_back();
  }
}

std::uint64_t Sample::stride_after(std::uint64_t folded) noexcept {
  const auto kept = [&](std::uint64_t stride) { return folded / stride + (folded % stride != 0 ? 1 : 0); };
  std::uint64_t stride = 1;
  while (kept(stride) > kSampleRows) stride *= 2;
  return stride;
}

bool Sample::thin() {
  if (stride > std::numeric_limits<std::uint64_t>::max() / 2) return false;
  stride *= 2;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    if (trials[i] % stride != 0) {
      spare_draws_.push_back(std::move(draws[i]));
      spare_values_.push_back(std::move(values[i]));
      continue;
    }
    if (kept != i) {  // a vector moved onto itself would be left empty
      trials[kept] = trials[i];
      draws[kept] = std::move(draws[i]);
      values[kept] = std::move(values[i]);
    }
    ++kept;
  }
  trials.resize(kept);
  draws.resize(kept);
  values.resize(kept);
  return true;
}

// ---- Run

Run Run::make(std::size_t forecasts, std::size_t assumptions) {
  Run run;
  run.assumptions = assumptions;
  run.forecasts.resize(forecasts);
  for (Forecast& f : run.forecasts) f.sensitivity = Sensitivity::make(assumptions);
  return run;
}

namespace {

// Whether the block's columns fit a run of these forecast and assumption counts; why not if not.
std::optional<std::string> misfit(const Block& block, std::size_t f_count, std::size_t a_count) {
  if (block.values.size() != f_count)
    return fmt::format("{} forecast columns for {} forecasts", block.values.size(), f_count);
  if (block.fail_kinds.size() != f_count)
    return fmt::format("{} failure counts for {} forecasts", block.fail_kinds.size(), f_count);
  if (block.draws.size() != a_count || block.ranks.size() != a_count)
    return fmt::format("{} draw and {} rank columns for {} assumptions", block.draws.size(), block.ranks.size(),
                       a_count);
  std::size_t t_count = 0;
  if (!block.values.empty())
    t_count = block.values.front().size();
  else if (!block.draws.empty())
    t_count = block.draws.front().size();
  const auto unequal = [&](const std::vector<std::vector<double>>& columns) {
    return std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return c.size() != t_count; });
  };
  if (unequal(block.values) || unequal(block.draws) || unequal(block.ranks))
    return std::string("its columns differ in length");
  // Trials within a block are numbered in 32 bits.
  if (t_count > std::numeric_limits<std::uint32_t>::max()) return std::string("too many trials");
  return std::nullopt;
}

std::size_t trial_count(const Block& block) {
  if (!block.values.empty()) return block.values.front().size();
  return block.draws.empty() ? 0 : block.draws.front().size();
}

// The indices 0..n-1 in the ascending order of their 16-bit keys, equal keys in index order:
// two passes of a byte each.
void order_by_key(std::span<const std::uint16_t> keys, std::vector<std::uint32_t>& order,
                  std::vector<std::uint32_t>& scratch) {
  const std::size_t n = keys.size();
  order.resize(n);
  scratch.resize(n);
  std::array<std::uint32_t, 257> low{}, high{};
  for (std::uint16_t k : keys) {
    ++low[(k & 0xFF) + 1];
    ++high[(k >> 8) + 1];
  }
  for (std::size_t b = 1; b < 257; ++b) {
    low[b] += low[b - 1];
    high[b] += high[b - 1];
  }
  for (std::size_t i = 0; i < n; ++i) scratch[low[keys[i] & 0xFF]++] = static_cast<std::uint32_t>(i);
  for (std::uint32_t i : scratch) order[high[keys[i] >> 8]++] = i;
}


// The values (finite, in trial order) gathered by slot among the knots, into `out`.
void gather_slots(Located& out, std::span<const double> ys, const std::vector<double>& knots) {
  out.below.clear();
  out.above.clear();
  out.slots.clear();
  out.slot_counts.clear();
  thread_local std::vector<std::uint16_t> keys;
  thread_local std::vector<std::uint32_t> order, scratch;
  keys.clear();
  const auto take = [&](double y, std::size_t j) {
    const std::uint32_t slot = slot_of(knots, y, j);
    if (slot == kSlotBelow)
      out.below.push_back(y);
    else if (slot == kSlotAbove)
      out.above.push_back(y);
    else
      keys.push_back(static_cast<std::uint16_t>(slot));
  };
  const std::size_t n = ys.size();
  std::size_t at[kGroup];
  std::size_t i = 0;
  for (; i + kGroup <= n; i += kGroup) {
    locate_group(knots.data(), knots.size(), ys.data() + i, at);
    for (std::size_t g = 0; g < kGroup; ++g) take(ys[i + g], at[g]);
  }
  for (; i < n; ++i) take(ys[i], last_at_most(knots, knots.size(), ys[i]));
  order_by_key(keys, order, scratch);
  for (std::uint32_t o : order) {
    if (out.slots.empty() || out.slots.back() != keys[o]) {
      out.slots.push_back(keys[o]);
      out.slot_counts.push_back(0);
    }
    ++out.slot_counts.back();
  }
}

// The values gathered by sensitivity entry among the edges, into `out`, with their ranks: value
// v's k ranks at rows[v]·k in `ranks`. Each entry's sums, and the block's, are taken in trial order.
void gather_entries(Located& out, std::span<const double> ys, std::span<const std::uint32_t> rows,
                    const std::vector<double>& edges, std::span<const double> ranks, std::size_t k) {
  out.entries.clear();
  out.entry_counts.clear();
  out.entry_sums.clear();
  out.u_sum.assign(k, 0.0);
  out.u_sq.assign(k, 0.0);
  thread_local std::vector<std::uint16_t> keys;
  thread_local std::vector<std::uint32_t> order, scratch;
  const std::size_t n = ys.size();
  keys.resize(n);
  std::size_t at[kGroup];
  std::size_t i = 0;
  for (; i + kGroup <= n; i += kGroup) {
    locate_group(edges.data(), kSensitivityBins, ys.data() + i, at);
    for (std::size_t g = 0; g < kGroup; ++g) keys[i + g] = static_cast<std::uint16_t>(entry_of(edges, ys[i + g], at[g]));
  }
  for (; i < n; ++i)
    keys[i] = static_cast<std::uint16_t>(entry_of(edges, ys[i], last_at_most(edges, kSensitivityBins, ys[i])));
  for (std::size_t v = 0; v < n; ++v) {
    const double* u = ranks.data() + static_cast<std::size_t>(rows[v]) * k;
    for (std::size_t a = 0; a < k; ++a) {
      out.u_sum[a] += u[a];
      out.u_sq[a] += u[a] * u[a];
    }
  }
  order_by_key(std::span<const std::uint16_t>(keys.data(), n), order, scratch);
  for (std::uint32_t o : order) {
    if (out.entries.empty() || out.entries.back() != keys[o]) {
      out.entries.push_back(keys[o]);
      out.entry_counts.push_back(0);
      out.entry_sums.resize(out.entry_sums.size() + k, 0.0);
    }
    ++out.entry_counts.back();
    const double* u = ranks.data() + static_cast<std::size_t>(rows[o]) * k;
    double* sums = out.entry_sums.data() + out.entry_sums.size() - k;
    for (std::size_t a = 0; a < k; ++a) sums[a] += u[a];
  }
}

void lay_out_ranks(std::vector<double>& rows, const Block& block) {
  const std::size_t t_count = trial_count(block);
  const std::size_t a_count = block.ranks.size();
  rows.resize(t_count * a_count);
  for (std::size_t a = 0; a < a_count; ++a)
    for (std::size_t j = 0; j < t_count; ++j) rows[j * a_count + a] = block.ranks[a][j];
}

// A forecast's column of the block: its finite values, their moments and failures, and the
// values gathered among the bins given (none: left to the fold).
void locate_column(Located& out, std::span<const double> column, const FixedBins* bins,
                   std::span<const double> ranks, std::size_t k) {
  // Emptied rather than replaced: a block's buffers, reused for block after block, keep their
  // room.
  out.ys.clear();
  out.rows.clear();
  out.moments = Moments{};
  out.failed = 0;
  out.knots.reset();
  out.below.clear();
  out.above.clear();
  out.slots.clear();
  out.slot_counts.clear();
  out.edges.reset();
  out.entries.clear();
  out.entry_counts.clear();
  out.entry_sums.clear();
  out.u_sum.clear();
  out.u_sq.clear();
  out.ys.reserve(column.size());
  out.rows.reserve(column.size());
  for (std::size_t j = 0; j < column.size(); ++j) {
    const double y = column[j];
    if (!std::isfinite(y)) {
      ++out.failed;
      continue;
    }
    out.moments.add(y);
    out.ys.push_back(y);
    out.rows.push_back(static_cast<std::uint32_t>(j));
  }
  if (!bins) return;
  if (bins->knots && bins->knots->size() >= 2) {
    out.knots = bins->knots;
    gather_slots(out, out.ys, *bins->knots);
  }
  if (bins->edges && bins->edges->size() == kSensitivityEdges) {
    out.edges = bins->edges;
    gather_entries(out, out.ys, out.rows, *bins->edges, ranks, k);
  }
}

}  // namespace

namespace {

// The first trial at or after `trial` that is a multiple of `stride` (0 counting as 1); past the
// largest trial number, the largest.
std::uint64_t next_multiple(std::uint64_t trial, std::uint64_t stride) {
  const std::uint64_t s = std::max<std::uint64_t>(stride, 1);
  const std::uint64_t r = trial % s;
  if (r == 0) return trial;
  return s - r > std::numeric_limits<std::uint64_t>::max() - trial ? std::numeric_limits<std::uint64_t>::max()
                                                                  : trial + (s - r);
}

// Trial j of the block as a sample row: its draws, and its values with NaN for every failure.
void sample_row(const Block& block, std::size_t j, double* draws, double* values) {
  for (std::size_t a = 0; a < block.draws.size(); ++a) draws[a] = block.draws[a][j];
  for (std::size_t f = 0; f < block.values.size(); ++f) {
    const double y = block.values[f][j];
    values[f] = std::isfinite(y) ? y : std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace

void locate(Block& block, std::span<const FixedBins> bins, std::uint64_t sample_stride) {
  const std::size_t f_count = block.values.size();
  const std::size_t a_count = block.draws.size();
  if (misfit(block, f_count, a_count)) return;
  block.sample_stride = 0;
  block.sample_rows = 0;
  if (sample_stride > 0) {
    const std::uint64_t end = block.start + trial_count(block);
    const std::uint64_t first = next_multiple(block.start, sample_stride);
    const std::size_t rows =
        first < end && first >= block.start ? static_cast<std::size_t>((end - 1 - first) / sample_stride + 1) : 0;
    if (block.sample_draws.size() < rows) block.sample_draws.resize(rows);
    if (block.sample_values.size() < rows) block.sample_values.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      auto& draws = block.sample_draws[r];
      auto& values = block.sample_values[r];
      draws.resize(a_count);
      values.resize(f_count);
      sample_row(block, static_cast<std::size_t>(first + r * sample_stride - block.start), draws.data(),
                 values.data());
    }
    block.sample_rows = rows;
    block.sample_stride = sample_stride;
  }
  lay_out_ranks(block.ranks_rows, block);
  block.located.resize(f_count);
  for (std::size_t f = 0; f < f_count; ++f)
    locate_column(block.located[f], block.values[f], f < bins.size() ? &bins[f] : nullptr, block.ranks_rows, a_count);
}

bool Run::fixed_bins(std::vector<FixedBins>& bins) const {
  if (bins.size() < forecasts.size()) bins.resize(forecasts.size());
  bool fresh = false;
  for (std::size_t f = 0; f < forecasts.size(); ++f) {
    const Forecast& fc = forecasts[f];
    if (!bins[f].knots) {
      const auto* q = std::get_if<Quantiles::Knotted>(&fc.quantiles.state);
      if (q && !q->counts.empty()) {
        bins[f].knots = std::make_shared<const std::vector<double>>(q->knots);
        fresh = true;
      }
    }
    if (!bins[f].edges && fc.sensitivity.edges.size() == kSensitivityEdges) {
      bins[f].edges = std::make_shared<const std::vector<double>>(fc.sensitivity.edges);
      fresh = true;
    }
  }
  return fresh;
}

void Quantiles::add_gathered(const Located& l) {
  auto& q = std::get<Knotted>(state);
  q.below.insert(q.below.end(), l.below.begin(), l.below.end());
  q.above.insert(q.above.end(), l.above.begin(), l.above.end());
  for (std::size_t r = 0; r < l.slots.size(); ++r) {
    const std::uint32_t j = l.slots[r] / kSlotsPerKnot, i = l.slots[r] % kSlotsPerKnot;
    if (i == 0)
      q.at[j] += l.slot_counts[r];
    else
      q.counts[j * kQuantileSubBins + i - 1] += l.slot_counts[r];
  }
}

void Sensitivity::add_gathered(const Located& l) {
  const std::size_t kk = static_cast<std::size_t>(k);
  for (std::size_t r = 0; r < l.entries.size(); ++r) {
    const std::size_t b = l.entries[r];
    counts[b] += l.entry_counts[r];
    n += l.entry_counts[r];
    for (std::size_t a = 0; a < kk; ++a) sums[b * kk + a] += l.entry_sums[r * kk + a];
  }
  for (std::size_t a = 0; a < kk; ++a) {
    u_sum[a] += l.u_sum[a];
    u_sq[a] += l.u_sq[a];
  }
}

tl::expected<void, std::string> Run::fold(const Block& block) { return fold_block(block, nullptr); }
tl::expected<void, std::string> Run::fold(Block&& block) { return fold_block(block, &block); }

tl::expected<void, std::string> Run::fold_block(const Block& block, Block* rows_from) {
  if (block.start != folded)
    return tl::unexpected(fmt::format("block at {} folded after trial {}", block.start, folded));
  const std::size_t f_count = forecasts.size();
  const std::size_t a_count = static_cast<std::size_t>(assumptions);
  if (auto why = misfit(block, f_count, a_count))
    return tl::unexpected(fmt::format("block at {} does not fit the run: {}", block.start, *why));
  const std::size_t t_count = trial_count(block);
  if (t_count > std::numeric_limits<std::uint64_t>::max() - folded)
    return tl::unexpected(fmt::format("block at {} does not fit the run: too many trials", block.start));

  // A block no worker located is located here: the outcome is the same.
  thread_local std::vector<Located> own;
  thread_local std::vector<double> own_rows;
  const bool located = block.located.size() == f_count && block.ranks_rows.size() == t_count * a_count &&
                       std::all_of(block.located.begin(), block.located.end(),
                                   [&](const Located& l) { return l.ys.size() + l.failed == t_count; });
  if (!located) {
    lay_out_ranks(own_rows, block);
    own.resize(f_count);
    for (std::size_t f = 0; f < f_count; ++f) locate_column(own[f], block.values[f], nullptr, own_rows, a_count);
  }
  const std::vector<Located>& columns = located ? block.located : own;
  const std::vector<double>& ranks_rows = located ? block.ranks_rows : own_rows;

  // The block's moments join the run's in block order. A summary whose bins were fixed before the
  // block takes its values gathered by bin (gathered here when the worker had not the bins yet);
  // one still in its pilot takes them value by value.
  thread_local Located regathered;
  for (std::size_t f = 0; f < f_count; ++f) {
    Forecast& fc = forecasts[f];
    const Located& l = columns[f];
    fc.failed += l.failed;
    fc.moments.merge(l.moments);
    auto* q = std::get_if<Quantiles::Knotted>(&fc.quantiles.state);
    if (q && !q->counts.empty()) {
      if (l.knots && *l.knots == q->knots) {
        fc.quantiles.add_gathered(l);
      } else {
        gather_slots(regathered, l.ys, q->knots);
        fc.quantiles.add_gathered(regathered);
      }
    } else {
      fc.quantiles.push(std::span<const double>(l.ys));
    }
    Sensitivity& sens = fc.sensitivity;
    if (sens.edges.size() == kSensitivityEdges && sens.counts.size() == kSensitivityEntries) {
      if (l.edges && *l.edges == sens.edges) {
        sens.add_gathered(l);
      } else {
        gather_entries(regathered, l.ys, l.rows, sens.edges, ranks_rows, a_count);
        sens.add_gathered(regathered);
      }
    } else {
      sens.fold(l.ys, l.rows, ranks_rows);
    }
  }
  // Only every stride-th trial enters the sample. Rows the worker built for a stride dividing
  // the sample's are taken in; others are built here, for the kept trials alone.
  const std::uint64_t end = block.start + t_count;
  const std::uint64_t built = block.sample_stride;
  const bool prebuilt = built > 0 && sample.stride % built == 0 && block.sample_rows <= block.sample_draws.size() &&
                        block.sample_rows <= block.sample_values.size();
  const std::uint64_t first_built = next_multiple(block.start, built);
  thread_local std::vector<double> draws_row, values_row;
  for (std::uint64_t t = next_multiple(block.start, sample.stride); t < end && t >= block.start;
       t = next_multiple(t + 1, sample.stride)) {
    const std::size_t row = prebuilt ? static_cast<std::size_t>((t - first_built) / built) : 0;
    const bool fits = prebuilt && row < block.sample_rows && block.sample_draws[row].size() == a_count &&
                      block.sample_values[row].size() == f_count;
    if (fits && rows_from) {
      sample.take(t, rows_from->sample_draws[row], rows_from->sample_values[row]);
    } else if (fits) {
      sample.push(t, block.sample_draws[row], block.sample_values[row]);
    } else {
      draws_row.resize(a_count);
      values_row.resize(f_count);
      sample_row(block, static_cast<std::size_t>(t - block.start), draws_row.data(), values_row.data());
      sample.push(t, draws_row, values_row);
    }
  }
  for (std::size_t f = 0; f < f_count; ++f) forecasts[f].fail_kinds.merge(block.fail_kinds[f]);
  folded += t_count;
  return {};
}

std::optional<precision::Verdict> Run::judge(const precision::Rule& rule) {
  std::vector<double> widths;
  widths.reserve(forecasts.size());
  for (Forecast& f : forecasts) {
    if (const auto* q = std::get_if<precision::Percentile>(&rule.statistic.kind)) {
      widths.push_back(f.quantiles.relative_half_width(q->percentile / 100));
    } else {
      widths.push_back(precision::mean_width(f.moments.n, f.moments.mean, f.moments.m2));
    }
  }
  return precision::verdict_of(widths, folded, rule.tolerance_pct);
}

}  // namespace sim::streaming
