// The streamed run state as JSON: written by hand into one string (the state can hold millions
// of numbers, and the text must be the same bytes for the same state), read through the
// strict reader, then checked against everything a sequence of folds guarantees, so that a
// damaged or hand-made file cannot make the next fold or query misbehave.

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "jsonkit/strict.h"
#include "jsonkit/writer.h"
#include "sim/streaming.h"

namespace sim::streaming {
namespace {

using jsonkit::element;
using jsonkit::Json;
using jsonkit::member;

// ---- writing

class Writer {
 public:
  std::string out;

  void raw(std::string_view s) { out.append(s); }
  void key(std::string_view k) {
    text(k);
    out.push_back(':');
  }
  void u64(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
  // A finite number as its shortest round-trip text; a non-finite one as null where `null_for`
  // says the reader takes null for it, else as the string "inf", "-inf" or "NaN".
  void number(double v, bool null_ok = false) {
    if (!std::isfinite(v)) {
      if (null_ok)
        raw("null");
      else
        raw(std::isnan(v) ? "\"NaN\"" : v > 0 ? "\"inf\"" : "\"-inf\"");
      return;
    }
    if (v == 0 && std::signbit(v)) {
      // "-0" reads back as the integer 0: the sign of a negative zero needs a fraction.
      raw("-0.0");
      return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
  void text(std::string_view s) { jsonkit::append_escaped(out, s); }
  template <class T, class F>
  void list(const std::vector<T>& items, F each) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out.push_back(',');
      each(items[i]);
    }
    out.push_back(']');
  }
  void numbers(const std::vector<double>& v) {
    list(v, [&](double x) { number(x); });
  }
  void counts(const std::vector<std::uint64_t>& v) {
    list(v, [&](std::uint64_t x) { u64(x); });
  }
};

void write_moments(Writer& w, const Moments& m) {
  w.raw("{");
  w.key("n"), w.u64(m.n), w.raw(",");
  w.key("mean"), w.number(m.mean), w.raw(",");
  w.key("m2"), w.number(m.m2), w.raw(",");
  w.key("m3"), w.number(m.m3), w.raw(",");
  w.key("m4"), w.number(m.m4), w.raw(",");
  // The empty state's +infinity and -infinity are written as null.
  w.key("min"), w.number(m.min, m.min == HUGE_VAL), w.raw(",");
  w.key("max"), w.number(m.max, m.max == -HUGE_VAL), w.raw("}");
}

void write_quantiles(Writer& w, const Quantiles& q) {
  if (const auto* p = std::get_if<Quantiles::Pilot>(&q.state)) {
    w.raw("{"), w.key("Pilot"), w.numbers(p->values), w.raw("}");
    return;
  }
  const auto& k = std::get<Quantiles::Knotted>(q.state);
  w.raw("{"), w.key("Knotted"), w.raw("{");
  w.key("knots"), w.numbers(k.knots), w.raw(",");
  w.key("at"), w.counts(k.at), w.raw(",");
  w.key("counts"), w.counts(k.counts), w.raw(",");
  w.key("below"), w.numbers(k.below), w.raw(",");
  w.key("above"), w.numbers(k.above), w.raw("}}");
}

void write_sensitivity(Writer& w, const Sensitivity& s) {
  w.raw("{");
  w.key("k"), w.u64(s.k), w.raw(",");
  w.key("pilot_y"), w.numbers(s.pilot_y), w.raw(",");
  w.key("pilot_u"), w.numbers(s.pilot_u), w.raw(",");
  w.key("edges"), w.numbers(s.edges), w.raw(",");
  w.key("counts"), w.counts(s.counts), w.raw(",");
  w.key("sums"), w.numbers(s.sums), w.raw(",");
  w.key("u_sum"), w.numbers(s.u_sum), w.raw(",");
  w.key("u_sq"), w.numbers(s.u_sq), w.raw(",");
  w.key("n"), w.u64(s.n), w.raw("}");
}

void write_sample_to(Writer& w, const Sample& s) {
  w.raw("{");
  w.key("stride"), w.u64(s.stride), w.raw(",");
  w.key("trials"), w.counts(s.trials), w.raw(",");
  w.key("draws"), w.list(s.draws, [&](const std::vector<double>& row) { w.numbers(row); }), w.raw(",");
  // A failed forecast's NaN is written as null (`nulls_are_nan`).
  w.key("values");
  w.list(s.values, [&](const std::vector<double>& row) { w.list(row, [&](double x) { w.number(x, std::isnan(x)); }); });
  w.raw("}");
}

// ---- reading

using Fail = tl::unexpected<std::string>;

Fail fail(std::string_view path, std::string_view what) { return Fail(fmt::format("{} {}", path, what)); }

tl::expected<const Json*, std::string> field(const Json& object, std::string_view path, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(member(path, key), "is missing");
  return &*it;
}

tl::expected<const Json*, std::string> object_at(const Json& object, std::string_view path, const char* key) {
  auto f = field(object, path, key);
  if (!f) return f;
  if (!(*f)->is_object()) return fail(member(path, key), "is not an object");
  return f;
}

tl::expected<std::uint64_t, std::string> read_u64(const Json& j, std::string_view path) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) return fail(path, "is negative");
  if (j.is_number_float()) {
    const double v = j.get<double>();
    if (v < 0) return fail(path, "is negative");
    if (v != std::floor(v)) return fail(path, "is not a whole number");
    return fail(path, "is too large");
  }
  if (j.is_null()) return fail(path, "is null");
  return fail(path, "is not an unsigned integer");
}

// A number, or one of the strings "inf", "-inf", "NaN"; null only when `null_value` is given.
tl::expected<double, std::string> read_double(const Json& j, std::string_view path,
                                              std::optional<double> null_value = std::nullopt) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "inf") return HUGE_VAL;
    if (s == "-inf") return -HUGE_VAL;
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  }
  if (j.is_null()) {
    if (null_value) return *null_value;
    return fail(path, "is null");
  }
  return fail(path, "is not a number");
}

template <class T, class F>
tl::expected<std::vector<T>, std::string> read_list(const Json& j, std::string_view path, F each) {
  if (!j.is_array()) return fail(path, "is not an array");
  std::vector<T> out;
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto v = each(j[i], element(path, i));
    if (!v) return Fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

tl::expected<std::vector<double>, std::string> read_numbers(const Json& j, std::string_view path) {
  return read_list<double>(j, path, [](const Json& x, const std::string& p) { return read_double(x, p); });
}
tl::expected<std::vector<double>, std::string> read_finite(const Json& j, std::string_view path) {
  return read_list<double>(j, path, [](const Json& x, const std::string& p) -> tl::expected<double, std::string> {
    auto v = read_double(x, p);
    if (v && !std::isfinite(*v)) return fail(p, "is not finite");
    return v;
  });
}
tl::expected<std::vector<std::uint64_t>, std::string> read_counts(const Json& j, std::string_view path) {
  return read_list<std::uint64_t>(j, path, [](const Json& x, const std::string& p) { return read_u64(x, p); });
}

// Adds with a refusal on wrap-around: counts in a damaged file may sum past 2^64.
bool add_to(std::uint64_t& sum, std::uint64_t v) {
  if (v > std::numeric_limits<std::uint64_t>::max() - sum) return false;
  sum += v;
  return true;
}

#define VANTRIO_TRY(var, expr)          \
  auto var##_read = (expr);             \
  if (!var##_read) return Fail(var##_read.error()); \
  auto var = std::move(*var##_read)

tl::expected<Moments, std::string> read_moments(const Json& j, const std::string& path) {
  Moments m;
  VANTRIO_TRY(n_j, field(j, path, "n"));
  VANTRIO_TRY(n, read_u64(*n_j, member(path, "n")));
  m.n = n;
  const std::pair<const char*, double*> fields[] = {{"mean", &m.mean}, {"m2", &m.m2}, {"m3", &m.m3}, {"m4", &m.m4}};
  for (const auto& [key, slot] : fields) {
    VANTRIO_TRY(f, field(j, path, key));
    VANTRIO_TRY(v, read_double(*f, member(path, key)));
    *slot = v;
  }
  VANTRIO_TRY(min_j, field(j, path, "min"));
  VANTRIO_TRY(min, read_double(*min_j, member(path, "min"), HUGE_VAL));
  VANTRIO_TRY(max_j, field(j, path, "max"));
  VANTRIO_TRY(max, read_double(*max_j, member(path, "max"), -HUGE_VAL));
  m.min = min;
  m.max = max;
  if (m.n == 0) {
    if (m.mean != 0 || m.m2 != 0 || m.m3 != 0 || m.m4 != 0 || m.min != HUGE_VAL || m.max != -HUGE_VAL)
      return fail(path, "holds values but counts none");
  } else {
    // The sums themselves may have overflowed to infinity or NaN in a real run (values near the
    // largest double); only the extremes are always finite.
    if (!std::isfinite(m.min) || !std::isfinite(m.max) || m.min > m.max)
      return fail(path, "has no finite minimum and maximum");
  }
  return m;
}

tl::expected<Quantiles, std::string> read_quantiles(const Json& j, const std::string& path) {
  // The fixed-width bins of earlier versions lost every percentile of a skewed forecast: such a
  // state is refused by name, and the run starts afresh.
  if (j.contains("Binned")) return fail(member(path, "Binned"), "is the fixed-width form of an earlier version");
  if (j.size() != 1) return fail(path, "must hold exactly one of \"Pilot\" and \"Knotted\"");
  Quantiles q;
  if (const auto it = j.find("Pilot"); it != j.end()) {
    VANTRIO_TRY(values, read_finite(*it, member(path, "Pilot")));
    if (values.size() >= kQuantilePilot) return fail(member(path, "Pilot"), "holds too many values");
    q.state = Quantiles::Pilot{std::move(values)};
    return q;
  }
  const auto it = j.find("Knotted");
  if (it == j.end() || !it->is_object()) return fail(path, "must hold exactly one of \"Pilot\" and \"Knotted\"");
  const std::string kp = member(path, "Knotted");
  Quantiles::Knotted k;
  VANTRIO_TRY(knots_j, field(*it, kp, "knots"));
  VANTRIO_TRY(knots, read_finite(*knots_j, member(kp, "knots")));
  if (knots.empty() || knots.size() > kQuantileKnots + 1)
    return fail(member(kp, "knots"), fmt::format("must hold 1 to {} values", kQuantileKnots + 1));
  for (std::size_t i = 1; i < knots.size(); ++i)
    if (!(knots[i - 1] < knots[i])) return fail(element(member(kp, "knots"), i), "does not ascend");
  k.knots = std::move(knots);
  VANTRIO_TRY(at_j, field(*it, kp, "at"));
  VANTRIO_TRY(at, read_counts(*at_j, member(kp, "at")));
  if (at.size() != k.knots.size()) return fail(member(kp, "at"), "needs one count per knot");
  for (std::size_t i = 0; i < at.size(); ++i)
    if (at[i] == 0) return fail(element(member(kp, "at"), i), "counts no value at its knot");
  k.at = std::move(at);
  VANTRIO_TRY(counts_j, field(*it, kp, "counts"));
  VANTRIO_TRY(counts, read_counts(*counts_j, member(kp, "counts")));
  if (!counts.empty() && counts.size() != (k.knots.size() - 1) * kQuantileSubBins)
    return fail(member(kp, "counts"), fmt::format("must be empty or hold {} per gap between knots", kQuantileSubBins));
  k.counts = std::move(counts);
  VANTRIO_TRY(below_j, field(*it, kp, "below"));
  VANTRIO_TRY(below, read_finite(*below_j, member(kp, "below")));
  VANTRIO_TRY(above_j, field(*it, kp, "above"));
  VANTRIO_TRY(above, read_finite(*above_j, member(kp, "above")));
  // Every exact value must be one that the knots would have kept exactly.
  for (double x : below)
    if (!(x < k.knots.front())) return fail(member(kp, "below"), "holds a value inside the knots");
  for (double x : above)
    if (!(x > k.knots.back())) return fail(member(kp, "above"), "holds a value inside the knots");
  k.below = std::move(below);
  k.above = std::move(above);
  // Counting the values must not wrap, and knots came from a full pilot.
  std::uint64_t n = 0;
  bool ok = add_to(n, k.below.size()) && add_to(n, k.above.size());
  for (std::uint64_t c : k.at) ok = ok && add_to(n, c);
  for (std::uint64_t c : k.counts) ok = ok && add_to(n, c);
  if (!ok) return fail(kp, "counts more values than a run can fold");
  if (n < kQuantilePilot) return fail(kp, "holds fewer values than its pilot");
  q.state = std::move(k);
  return q;
}

tl::expected<Sensitivity, std::string> read_sensitivity(const Json& j, const std::string& path, std::size_t k) {
  Sensitivity s;
  VANTRIO_TRY(k_j, field(j, path, "k"));
  VANTRIO_TRY(kk, read_u64(*k_j, member(path, "k")));
  if (kk != k) return fail(member(path, "k"), fmt::format("is not the run's {} assumptions", k));
  s.k = kk;
  const std::pair<const char*, std::vector<double>*> lists[] = {
      {"pilot_y", &s.pilot_y}, {"pilot_u", &s.pilot_u}, {"edges", &s.edges},
      {"sums", &s.sums},       {"u_sum", &s.u_sum},     {"u_sq", &s.u_sq}};
  for (const auto& [key, slot] : lists) {
    VANTRIO_TRY(f, field(j, path, key));
    VANTRIO_TRY(v, read_finite(*f, member(path, key)));
    *slot = std::move(v);
  }
  VANTRIO_TRY(counts_j, field(j, path, "counts"));
  VANTRIO_TRY(counts, read_counts(*counts_j, member(path, "counts")));
  s.counts = std::move(counts);
  VANTRIO_TRY(n_j, field(j, path, "n"));
  VANTRIO_TRY(n, read_u64(*n_j, member(path, "n")));
  s.n = n;
  if (s.u_sum.size() != k || s.u_sq.size() != k) return fail(path, "needs one rank sum per assumption");
  if (s.edges.empty()) {
    if (s.pilot_y.size() >= kSensitivityPilot) return fail(member(path, "pilot_y"), "holds too many values");
    if (s.pilot_u.size() != s.pilot_y.size() * k) return fail(member(path, "pilot_u"), "needs k ranks per pilot trial");
    if (!s.counts.empty() || !s.sums.empty() || s.n != 0) return fail(path, "is binned before its pilot ended");
    for (std::size_t i = 0; i < k; ++i)
      if (s.u_sum[i] != 0 || s.u_sq[i] != 0) return fail(path, "sums ranks during its pilot");
    return s;
  }
  if (!s.pilot_y.empty() || !s.pilot_u.empty()) return fail(path, "keeps its pilot after binning");
  if (s.edges.size() != kSensitivityEdges || !std::is_sorted(s.edges.begin(), s.edges.end()))
    return fail(member(path, "edges"), fmt::format("must be {} ascending numbers", kSensitivityEdges));
  if (s.counts.size() != kSensitivityEntries) return fail(member(path, "counts"), fmt::format("must hold {} counts", kSensitivityEntries));
  if (s.sums.size() != kSensitivityEntries * k) return fail(member(path, "sums"), "needs k sums per bin");
  std::uint64_t total = 0;
  for (std::uint64_t c : s.counts)
    if (!add_to(total, c)) return fail(member(path, "counts"), "counts more trials than a run can fold");
  if (total != s.n) return fail(member(path, "n"), "is not the sum of the counts");
  if (s.n < kSensitivityPilot) return fail(member(path, "n"), "is below the pilot's size");
  return s;
}

tl::expected<pipeline::FailKinds, std::string> read_kinds(const Json& j, const std::string& path) {
  if (!j.is_object()) return fail(path, "is not an object");
  pipeline::FailKinds kinds;
  std::size_t others = 0;
  bool other = false;
  for (const auto& [kind, count] : j.items()) {
    const std::string p = member(path, fmt::format("\"{}\"", pipeline::cut_kind(kind)));
    VANTRIO_TRY(n, read_u64(count, p));
    if (n == 0) return fail(p, "counts no trial");
    if (pipeline::cut_kind(kind).size() != kind.size()) return fail(p, "is longer than a kind is kept");
    if (kind == pipeline::kOtherKind) other = true;
    else if (!pipeline::fixed_kind(kind) && ++others > pipeline::kMaxOtherKinds) return fail(path, "holds too many kinds");
    kinds.add(kind, n);
  }
  if (other && others != pipeline::kMaxOtherKinds) return fail(path, "counts \"<other>\" before its kinds are full");
  return kinds;
}

tl::expected<Sample, std::string> read_sample_at(const Json& j, const std::string& path,
                                                 std::optional<std::size_t> forecasts,
                                                 std::optional<std::size_t> assumptions) {
  Sample s;
  VANTRIO_TRY(stride_j, field(j, path, "stride"));
  VANTRIO_TRY(stride, read_u64(*stride_j, member(path, "stride")));
  if (stride == 0 || (stride & (stride - 1)) != 0) return fail(member(path, "stride"), "is not a power of two");
  s.stride = stride;
  VANTRIO_TRY(trials_j, field(j, path, "trials"));
  VANTRIO_TRY(trials, read_counts(*trials_j, member(path, "trials")));
  s.trials = std::move(trials);
  VANTRIO_TRY(draws_j, field(j, path, "draws"));
  VANTRIO_TRY(draws, (read_list<std::vector<double>>(*draws_j, member(path, "draws"),
                                                     [](const Json& r, const std::string& p) { return read_numbers(r, p); })));
  s.draws = std::move(draws);
  VANTRIO_TRY(values_j, field(j, path, "values"));
  const auto nulls_are_nan = [](const Json& r, const std::string& p) {
    return read_list<double>(r, p, [](const Json& x, const std::string& q) {
      return read_double(x, q, std::numeric_limits<double>::quiet_NaN());
    });
  };
  VANTRIO_TRY(values, (read_list<std::vector<double>>(*values_j, member(path, "values"), nulls_are_nan)));
  s.values = std::move(values);
  if (s.draws.size() != s.trials.size() || s.values.size() != s.trials.size())
    return fail(path, "needs one draws row and one values row per trial");
  if (s.trials.size() > kSampleRows) return fail(member(path, "trials"), "holds too many trials");
  for (std::size_t i = 0; i < s.trials.size(); ++i) {
    if (s.trials[i] % s.stride != 0 || (i > 0 && s.trials[i] <= s.trials[i - 1]))
      return fail(element(member(path, "trials"), i), "is not the next multiple of the stride");
    if (assumptions && s.draws[i].size() != *assumptions)
      return fail(element(member(path, "draws"), i), "needs one draw per assumption");
    if (forecasts && s.values[i].size() != *forecasts)
      return fail(element(member(path, "values"), i), "needs one value per forecast");
    for (double v : s.values[i])
      if (std::isinf(v)) return fail(element(member(path, "values"), i), "holds an infinity where a fold keeps NaN");
  }
  return s;
}

// The sample a run of `folded` trials holds: every multiple of the stride below it, with the
// smallest stride that keeps at most kSampleRows.
bool sample_fits(const Sample& s, std::uint64_t folded) {
  const std::uint64_t stride = Sample::stride_after(folded);
  if (s.stride != stride || s.trials.size() != folded / stride + (folded % stride != 0 ? 1 : 0)) return false;
  for (std::size_t i = 0; i < s.trials.size(); ++i)
    if (s.trials[i] != i * stride) return false;
  return true;
}

}  // namespace

std::string write_state(const Run& run) {
  Writer w;
  w.raw("{");
  w.key("forecasts");
  w.list(run.forecasts, [&](const Forecast& f) {
    w.raw("{");
    w.key("moments"), write_moments(w, f.moments), w.raw(",");
    w.key("quantiles"), write_quantiles(w, f.quantiles), w.raw(",");
    w.key("sensitivity"), write_sensitivity(w, f.sensitivity), w.raw(",");
    w.key("fail_kinds"), w.raw("{");
    bool first = true;
    for (const auto& [kind, n] : f.fail_kinds.counts()) {
      if (!first) w.raw(",");
      first = false;
      w.key(kind), w.u64(n);
    }
    w.raw("},");
    w.key("failed"), w.u64(f.failed), w.raw("}");
  });
  w.raw(",");
  w.key("sample"), write_sample_to(w, run.sample), w.raw(",");
  w.key("folded"), w.u64(run.folded), w.raw(",");
  w.key("judged"), w.u64(run.judged), w.raw("}");
  return std::move(w.out);
}

std::string write_sample(const Sample& sample) {
  Writer w;
  write_sample_to(w, sample);
  return std::move(w.out);
}

tl::expected<Sample, std::string> read_sample(std::string_view json) {
  auto parsed = jsonkit::parse(json, jsonkit::Limits{4});
  if (!parsed) return Fail("sample: " + parsed.error().text);
  if (!parsed->is_object()) return Fail(std::string("sample: not an object"));
  auto s = read_sample_at(*parsed, "sample", std::nullopt, std::nullopt);
  if (!s) return Fail("sample: " + s.error());
  return s;
}

tl::expected<Run, std::string> read_state(std::string_view json, std::size_t forecasts, std::size_t assumptions) {
  const auto refused = [](const std::string& why) { return Fail("checkpoint state: " + why); };
  auto parsed = jsonkit::parse(json, jsonkit::Limits{8});
  if (!parsed) return refused(parsed.error().text);
  const Json& top = *parsed;
  if (!top.is_object()) return refused("not an object");
  auto read = [&]() -> tl::expected<Run, std::string> {
    Run run = Run::make(0, assumptions);
    VANTRIO_TRY(folded_j, field(top, "", "folded"));
    VANTRIO_TRY(folded, read_u64(*folded_j, "folded"));
    VANTRIO_TRY(judged_j, field(top, "", "judged"));
    VANTRIO_TRY(judged, read_u64(*judged_j, "judged"));
    if (judged > folded) return fail("judged", "is past folded");
    run.folded = folded;
    run.judged = judged;
    VANTRIO_TRY(list, field(top, "", "forecasts"));
    if (!list->is_array()) return fail("forecasts", "is not an array");
    if (list->size() != forecasts) return fail("forecasts", fmt::format("is not the run's {} forecasts", forecasts));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& fj = (*list)[i];
      const std::string path = element("forecasts", i);
      if (!fj.is_object()) return fail(path, "is not an object");
      Forecast f;
      VANTRIO_TRY(mj, object_at(fj, path, "moments"));
      VANTRIO_TRY(m, read_moments(*mj, member(path, "moments")));
      VANTRIO_TRY(qj, object_at(fj, path, "quantiles"));
      VANTRIO_TRY(q, read_quantiles(*qj, member(path, "quantiles")));
      VANTRIO_TRY(sj, object_at(fj, path, "sensitivity"));
      VANTRIO_TRY(s, read_sensitivity(*sj, member(path, "sensitivity"), assumptions));
      VANTRIO_TRY(kj, field(fj, path, "fail_kinds"));
      VANTRIO_TRY(kinds, read_kinds(*kj, member(path, "fail_kinds")));
      VANTRIO_TRY(failed_j, field(fj, path, "failed"));
      VANTRIO_TRY(failed, read_u64(*failed_j, member(path, "failed")));
      f.moments = m;
      f.quantiles = std::move(q);
      f.sensitivity = std::move(s);
      f.fail_kinds = std::move(kinds);
      f.failed = failed;
      // One count of finite values everywhere, and with the failures it makes every trial.
      if (f.quantiles.size() != f.moments.n) return fail(member(path, "quantiles"), "does not count the moments' values");
      if (f.sensitivity.size() != f.moments.n) return fail(member(path, "sensitivity"), "does not count the moments' values");
      if (f.moments.n > folded || folded - f.moments.n != f.failed)
        return fail(member(path, "failed"), "and the moments' count do not make the trials folded");
      run.forecasts.push_back(std::move(f));
    }
    VANTRIO_TRY(sj, object_at(top, "", "sample"));
    VANTRIO_TRY(sample, read_sample_at(*sj, "sample", forecasts, assumptions));
    if (!sample_fits(sample, folded)) return fail("sample", "is not the sample of the trials folded");
    run.sample = std::move(sample);
    return run;
  };
  auto run = read();
  if (!run) return refused(run.error());
  return run;
}

}  // namespace sim::streaming
