#include "wasmapi/out.h"

#include <algorithm>
#include <cmath>

namespace wasmapi::out {
namespace {

bool finite(double v) { return std::isfinite(v); }

void numbers(jsonkit::Writer& w, std::span<const double> list) {
  w.begin_array();
  for (double v : list) w.number(v);
  w.end_array();
}

template <class T, class F>
void list(jsonkit::Writer& w, const std::vector<T>& items, F&& each) {
  w.begin_array();
  for (const T& item : items) each(item);
  w.end_array();
}

void messages(jsonkit::Writer& w, std::string_view key, const std::vector<MessageOut>& list_of) {
  w.key(key);
  write(w, list_of);
}

template <class T>
void optional(jsonkit::Writer& w, std::string_view key, const std::optional<T>& v) {
  w.key(key);
  if (v) write(w, *v);
  else w.null();
}

void column(jsonkit::Writer& w, const ExtractColumnOut& c) {
  w.begin_object();
  w.field("name", c.name);
  w.field("workbook", c.workbook);
  w.field("sheet", c.sheet);
  w.field("cell", c.cell);
  w.end_object();
}

}  // namespace

SummaryOut summary_out(const sim::stats::Summary& s) {
  SummaryOut o;
  o.n = s.count;
  o.mean = s.mean;
  o.sd = s.sd;
  o.min = s.min;
  o.max = s.max;
  o.p10 = s.percentile(0.1);
  o.p50 = s.percentile(0.5);
  o.p80 = s.percentile(0.8);
  o.p90 = s.percentile(0.9);
  o.variance = s.sd * s.sd;
  o.skewness = s.skewness();
  o.kurtosis = s.kurtosis();
  o.cv = s.mean == 0 ? 0.0 : s.sd / s.mean;
  o.range_width = s.max - s.min;
  o.mean_std_error = s.sd / std::sqrt(static_cast<double>(s.count));
  o.deciles.reserve(11);
  for (int k = 0; k <= 10; ++k) o.deciles.push_back(s.percentile(static_cast<double>(k) / 10.0));
  return o;
}

std::optional<TornadoOut> tornado_out(const sim::pipeline::Tornado& tornado, std::span<const std::string> names) {
  if (!finite(tornado.base)) return std::nullopt;
  TornadoOut out{tornado.base, {}};
  for (const sim::pipeline::TornadoBar& bar : tornado.bars) {
    const auto& y = bar.outputs;
    const std::size_t f = y.size();
    const auto input = [&](std::size_t i) { return i < bar.inputs.size() ? bar.inputs[i] : 0.0; };
    std::optional<std::size_t> lo, hi;
    std::size_t finite_points = 0;
    for (std::size_t i = 0; i < f; ++i) {
      if (!finite(y[i])) continue;
      ++finite_points;
      const bool last = i + 1 == f;
      if (!lo || y[i] < y[*lo] || (last && y[i] == y[*lo])) lo = i;
      if (!hi || y[i] > y[*hi] || (last && y[i] == y[*hi])) hi = i;
    }
    TornadoBarOut b;
    b.name = bar.assumption < names.size() ? names[bar.assumption] : std::string();
    b.a = bar.assumption;
    b.downside = f > 0 && finite(y[0]) ? y[0] : tornado.base;
    b.upside = f > 0 && finite(y[f - 1]) ? y[f - 1] : tornado.base;
    if (lo) {
      b.low = y[*lo];
      b.high = y[*hi];
      b.low_input = input(*lo);
      b.high_input = input(*hi);
      const auto at_end = [&](std::size_t i) { return i == 0 || i + 1 == f; };
      b.monotonic = at_end(*lo) && at_end(*hi);
    } else {
      b.low = b.high = tornado.base;
      b.low_input = input(0);
      b.high_input = input(f == 0 ? 0 : f - 1);
      b.monotonic = true;
    }
    b.failed_points = f - finite_points;
    if (b.failed_points > 0 || b.high > b.low) out.bars.push_back(std::move(b));
  }
  std::stable_sort(out.bars.begin(), out.bars.end(),
                   [](const TornadoBarOut& x, const TornadoBarOut& y) { return x.high - x.low > y.high - y.low; });
  return out;
}

void write(jsonkit::Writer& w, const StatusOut& v) {
  w.begin_object();
  w.field("can_run", v.can_run);
  w.field("summary", v.summary);
  messages(w, "blocked", v.blocked);
  messages(w, "warnings", v.warnings);
  w.end_object();
}

void write(jsonkit::Writer& w, const SummaryOut& v) {
  w.begin_object();
  w.field("n", v.n);
  for (auto [k, x] : {std::pair{"mean", v.mean}, {"sd", v.sd}, {"min", v.min}, {"max", v.max}, {"p10", v.p10},
                      {"p50", v.p50}, {"p80", v.p80}, {"p90", v.p90}, {"variance", v.variance},
                      {"skewness", v.skewness}, {"kurtosis", v.kurtosis}, {"cv", v.cv},
                      {"range_width", v.range_width}, {"mean_std_error", v.mean_std_error}})
    w.field(k, x);
  w.key("deciles");
  numbers(w, v.deciles);
  w.end_object();
}

void write(jsonkit::Writer& w, const TornadoOut& v) {
  w.begin_object();
  w.field("base", v.base);
  w.key("bars");
  list(w, v.bars, [&](const TornadoBarOut& b) {
    w.begin_object();
    w.field("name", b.name);
    w.field("a", b.a);
    for (auto [k, x] : {std::pair{"downside", b.downside}, {"upside", b.upside}, {"low", b.low}, {"high", b.high},
                        {"low_input", b.low_input}, {"high_input", b.high_input}})
      w.field(k, x);
    w.field("monotonic", b.monotonic);
    w.field("failed_points", b.failed_points);
    w.end_object();
  });
  w.end_object();
}

void write(jsonkit::Writer& w, const ForecastOut& v) {
  w.begin_object();
  w.field("name", v.name);
  w.field("workbook", v.workbook);
  w.field("sheet", v.sheet);
  w.field("cell", v.cell);
  w.key("values");
  numbers(w, v.values);
  w.field("base", v.base);
  optional(w, "summary", v.summary);
  w.key("sensitivity");
  list(w, v.sensitivity, [&](const SensitivityOut& s) {
    w.begin_object();
    w.field("name", s.name);
    w.field("r", s.r);
    w.field("a", s.a);
    w.end_object();
  });
  optional(w, "tornado", v.tornado);
  w.field("failed", v.failed);
  w.key("fail_kinds");
  list(w, v.fail_kinds, [&](const std::pair<std::string, std::uint64_t>& p) {
    w.begin_array();
    w.text(p.first);
    w.count(p.second);
    w.end_array();
  });
  w.key("scatter");
  numbers(w, v.scatter);
  w.end_object();
}

void write(jsonkit::Writer& w, const RunOut& v) {
  w.begin_object();
  w.field("ok", v.ok);
  messages(w, "blocked", v.blocked);
  messages(w, "warnings", v.warnings);
  w.key("forecasts");
  list(w, v.forecasts, [&](const ForecastOut& f) { write(w, f); });
  w.field("trials", v.trials);
  w.field("ran", v.ran);
  w.field("stopped", v.stopped);
  w.field("checked_cells", v.checked_cells);
  w.key("correlation");
  if (v.correlation) {
    w.begin_array();
    w.count(v.correlation->first);
    w.count(v.correlation->second);
    w.end_array();
  } else {
    w.null();
  }
  w.key("scatter_draws");
  list(w, v.scatter_draws, [&](const std::vector<double>& d) { numbers(w, d); });
  w.key("assumptions_used");
  list(w, v.assumptions_used, [&](const UsedAssumptionOut& a) {
    w.begin_object();
    w.field("workbook", a.workbook);
    w.field("sheet", a.sheet);
    w.field("cell", a.cell);
    w.field("kind", a.kind);
    w.field("params", a.params);
    w.end_object();
  });
  w.end_object();
}

void write(jsonkit::Writer& w, const ExtractOut& v) {
  w.begin_object();
  w.key("trials");
  list(w, v.trials, [&](std::uint64_t t) { w.count(t); });
  w.key("assumptions");
  list(w, v.assumptions, [&](const ExtractColumnOut& c) { column(w, c); });
  w.key("assumption_values");
  list(w, v.assumption_values, [&](const std::vector<double>& d) { numbers(w, d); });
  w.key("forecasts");
  list(w, v.forecasts, [&](const ExtractColumnOut& c) { column(w, c); });
  w.key("forecast_values");
  list(w, v.forecast_values, [&](const std::vector<std::optional<double>>& d) {
    w.begin_array();
    for (const auto& x : d) {
      if (x) w.number(*x);
      else w.null();
    }
    w.end_array();
  });
  w.end_object();
}

}  // namespace wasmapi::out
