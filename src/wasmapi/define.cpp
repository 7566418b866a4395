#include "wasmapi/define.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "sim/schema.h"

namespace wasmapi::define {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 42> kNames = {{
    {"Triangular", "Triangular"},
    {"BetaPERT", "BetaPERT"},
    {"Normal", "Normal"},
    {"Lognormal", "Lognormal"},
    {"Uniform", "Uniform"},
    {"Bernoulli", "Bernoulli (yes/no)"},
    {"ModifiedPERT", "Modified PERT"},
    {"Trapezoidal", "Trapezoidal"},
    {"Exponential", "Exponential"},
    {"Gamma", "Gamma"},
    {"Erlang", "Erlang"},
    {"Weibull", "Weibull"},
    {"Rayleigh", "Rayleigh"},
    {"Pareto", "Pareto"},
    {"LogLogistic", "Log-logistic"},
    {"InverseGaussian", "Inverse Gaussian"},
    {"InverseGamma", "Inverse gamma"},
    {"Frechet", "Fr\u00e9chet"},
    {"Beta", "Beta"},
    {"ChiSquared", "Chi-squared"},
    {"F", "F"},
    {"StudentT", "Student's t"},
    {"Logistic", "Logistic"},
    {"Laplace", "Laplace"},
    {"Cauchy", "Cauchy"},
    {"GumbelMax", "Gumbel (max)"},
    {"GumbelMin", "Gumbel (min)"},
    {"Cosine", "Cosine"},
    {"PowerFunction", "Power function"},
    {"Reciprocal", "Reciprocal"},
    {"Poisson", "Poisson"},
    {"Binomial", "Binomial"},
    {"NegativeBinomial", "Negative binomial"},
    {"Geometric", "Geometric"},
    {"Hypergeometric", "Hypergeometric"},
    {"BetaBinomial", "Beta-binomial"},
    {"DiscreteUniform", "Discrete uniform"},
    {"Logarithmic", "Logarithmic"},
    {"Discrete", "Discrete"},
    {"Cumulative", "Cumulative"},
    {"Histogram", "Histogram"},
    {"Resample", "Resample"},
}};

std::string name_of(const std::string& kind) {
  const auto d = display_name(kind);
  return d ? std::string(*d) : kind;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

constexpr std::string_view kDot = " \u00b7 ";

}  // namespace

std::optional<std::string_view> display_name(std::string_view kind) {
  for (const auto& [k, name] : kNames)
    if (k == kind) return name;
  return std::nullopt;
}

const std::vector<CatalogGroup>& distribution_groups() {
  static const std::vector<CatalogGroup> groups = {
      {"Common", {"Triangular", "BetaPERT", "Normal", "Lognormal", "Uniform", "Bernoulli"}},
      {"Expert estimates", {"ModifiedPERT", "Trapezoidal"}},
      {"Positive",
       {"Exponential", "Gamma", "Erlang", "Weibull", "Rayleigh", "Pareto", "LogLogistic", "InverseGaussian",
        "InverseGamma", "Frechet"}},
      {"Statistical", {"Beta", "ChiSquared", "F", "StudentT", "Logistic", "Laplace", "Cauchy"}},
      {"Extremes", {"GumbelMax", "GumbelMin"}},
      {"Bounded", {"Cosine", "PowerFunction", "Reciprocal"}},
      {"Counts",
       {"Poisson", "Binomial", "NegativeBinomial", "Geometric", "Hypergeometric", "BetaBinomial", "DiscreteUniform",
        "Logarithmic"}},
      {"From data", {"Discrete", "Cumulative", "Histogram", "Resample"}},
  };
  return groups;
}

void write(jsonkit::Writer& w, const CatalogGroup& group) {
  w.begin_object();
  w.field("group", group.label);
  w.key("kinds");
  w.begin_array();
  for (std::string_view k : group.kinds) w.text(k);
  w.end_array();
  w.key("labels");
  w.begin_array();
  for (std::string_view k : group.kinds) w.text(display_name(k).value_or(k));
  w.end_array();
  w.end_object();
}

std::string trim_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x != 0 && std::fabs(x) < 0.0001) {
    // fmt writes "1.500e-05"; the windows show the exponent without padding.
    std::string s = fmt::format("{:.3e}", x);
    const auto e = s.find('e');
    std::string exp = s.substr(e + 1);
    const bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
    return s.substr(0, e + 1) + (negative ? "-" : "") + exp;
  }
  std::string s = fmt::format("{:.6f}", x);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.empty() || s == "-") return "0";
  return s;
}

std::pair<std::string, std::string> kind_params(const sim::dist::Dist& dist) {
  const sim::schema::Filling f = sim::schema::dist_to_form(dist);
  std::vector<sim::schema::Record> records;
  records.reserve(f.values.size());
  for (const auto& [k, v] : f.values) records.push_back({k, v});
  return {f.kind, sim::schema::compose(f.kind, records, f.rows)};
}

std::string summary_text(const sim::dist::Dist& dist) {
  if (const auto* t = dist.as<sim::dist::Truncated>()) return summary_text(*t->inner) + " (truncated)";
  const sim::schema::Filling f = sim::schema::dist_to_form(dist);
  std::vector<std::string> items;
  for (const auto& kv : f.values) items.push_back(kv.second);
  if (!f.rows.empty()) items.push_back(fmt::format("{} rows", f.rows.size()));
  const std::string name = name_of(f.kind);
  return items.empty() ? name : name + " " + joined(items, kDot);
}

std::string plain_preview(const sim::dist::Dist& dist) {
  const sim::schema::Filling f = sim::schema::dist_to_form(dist);
  const auto form = sim::schema::schema(f.kind);
  std::vector<std::string> parts;
  for (const auto& [key, value] : f.values) {
    std::string label = key;
    if (form) {
      for (const auto& p : form->params)
        if (p.key == key) label = p.label;
    }
    parts.push_back(label + " " + value);
  }
  if (!f.rows.empty()) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < f.rows.size() && i < 4; ++i) rows.push_back(joined(f.rows[i], ": "));
    if (f.rows.size() >= 5) rows.push_back(fmt::format("\u2026 {} in all", f.rows.size()));
    parts.push_back(joined(rows, ", "));
  }
  return name_of(f.kind) + " \u2014 " + joined(parts, kDot);
}

std::string preview_text(const sim::dist::Dist& dist) {
  const auto* t = dist.as<sim::dist::Truncated>();
  if (!t) return plain_preview(dist);
  std::string cut;
  if (const auto* p = std::get_if<sim::dist::TruncBy::Percentile>(&t->by.how)) {
    const auto pct = [](double v) { return trim_number(v * 100) + "%"; };
    if (p->plo && p->phi) cut = fmt::format("cut at the {} and {} percentiles", pct(*p->plo), pct(*p->phi));
    else if (p->plo || p->phi) cut = fmt::format("cut at the {} percentile", pct(p->plo ? *p->plo : *p->phi));
    else cut = "cut at nothing";
  } else {
    const auto bound = [](const std::optional<double>& b) { return b ? trim_number(*b) : std::string("\u221e"); };
    cut = "cut to " + bound(t->lo) + " \u2026 " + bound(t->hi);
  }
  return preview_text(*t->inner) + " (" + cut + ")";
}

}  // namespace wasmapi::define
