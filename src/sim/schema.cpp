// The Define form of every kind, built on the kinds' own table of keys, labels and defaults.

#include "sim/schema.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "engine_core/reference/unicode.h"
#include "sim/dist_table.h"
#include "sim/literal_text.h"

namespace sim::schema {

namespace {

using dist::Kind;
using engine_core::unicode::ascii_iequal;
using engine_core::unicode::trim;
using pipeline::literal_text;

constexpr Domain R = Domain::Real, P = Domain::Positive, I = Domain::Integer, C = Domain::Count,
                 Q = Domain::Probability;

// The domains of each kind's scalar fields, in declared order; indexed by kind.
constexpr std::array<std::array<Domain, 4>, dist::KIND_COUNT> DOMAINS = {{
    {R, R, R},     // Triangular
    {R, R, R},     // BetaPert
    {P, P},        // Lognormal
    {R, P},        // Normal
    {R, R},        // Uniform
    {},            // Discrete
    {Q},           // Bernoulli
    {P, P, R, R},  // Beta
    {P},           // Exponential
    {P, P},        // Gamma
    {P, P},        // Weibull
    {P},           // Rayleigh
    {P, P},        // Frechet
    {R, P},        // Logistic
    {R, P, P},     // StudentT
    {R, P},        // GumbelMax
    {P},           // Poisson
    {C, Q},        // Binomial
    {Q},           // Geometric
    {C, C, C},     // Hypergeometric
    {R, R, R, P},  // ModifiedPert
    {R, R, R, R},  // Trapezoidal
    {R, R},        // Cosine
    {P, R, R},     // PowerFunction
    {P, P},        // Reciprocal
    {C, P},        // Erlang
    {P},           // ChiSquared
    {P, P},        // F
    {P, P},        // Pareto
    {P, P},        // LogLogistic
    {P, P},        // InverseGaussian
    {P, P},        // InverseGamma
    {R, P},        // Laplace
    {R, P},        // Cauchy
    {R, P},        // GumbelMin
    {C, Q},        // NegativeBinomial
    {I, I},        // DiscreteUniform
    {C, P, P},     // BetaBinomial
    {Q},           // Logarithmic
    {R, R},        // Histogram
    {},            // Cumulative
    {},            // Resample
}};

constexpr std::array<std::string_view, 4> TRUNC_KEYS = {"trunc_min", "trunc_max", "trunc_pmin", "trunc_pmax"};

std::optional<ListField> list_field(Kind kind) {
  switch (kind) {
    case Kind::Discrete:
      return ListField{std::nullopt, {"Value", "Probability"}, "Each outcome and how likely it is.", 1.0};
    case Kind::Cumulative:
      return ListField{std::nullopt,
                       {"Value", "Probability at or below"},
                       "Points on the cumulative curve, rising from 0 to 1.",
                       std::nullopt};
    case Kind::Histogram:
      return ListField{"weights",
                       {"Weight"},
                       "One weight per equal-width bin between the minimum and the maximum.",
                       std::nullopt};
    case Kind::Resample:
      return ListField{"values", {"Value"}, "Observed values. A trial draws one of them at random.", std::nullopt};
    default: return std::nullopt;
  }
}

Form form_of(Kind kind) {
  Form out;
  out.list = list_field(kind);
  const auto& info = dist::table::info(kind);
  for (int i = 0; i < info.count; ++i) {
    const auto& p = info.params[static_cast<std::size_t>(i)];
    out.params.push_back(Param{std::string(p.key), std::string(p.label),
                               DOMAINS[static_cast<std::size_t>(kind)][static_cast<std::size_t>(i)], p.fallback});
  }
  return out;
}

// Every piece between commas, trimmed.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// The value of the first record with the key whose trimmed value is not empty.
std::optional<std::string_view> record_value(std::span<const Record> records, std::string_view key, bool first_only) {
  for (const auto& r : records) {
    if (!ascii_iequal(r.key, key)) continue;
    const std::string_view v = trim(r.value);
    if (!v.empty()) return v;
    if (first_only) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string_view domain_key(Domain domain) {
  switch (domain) {
    case Domain::Real: return "real";
    case Domain::Positive: return "positive";
    case Domain::Integer: return "integer";
    case Domain::Count: return "count";
    case Domain::Probability: return "probability";
  }
  return "real";
}

std::optional<Form> schema(std::string_view kind) {
  const auto k = dist::kind_from_text(kind);
  if (!k) return std::nullopt;
  return form_of(*k);
}

Filling dist_to_form(const dist::Dist& d) {
  // A truncation of a truncation is the truncation to the intersection of their windows:
  // it fills one window by value, so that nothing is lost and no keys of two modes mix.
  const dist::Dist* inner = &d;
  std::optional<double> lo, hi;
  int depth = 0;
  const dist::Truncated* outer = d.as<dist::Truncated>();
  while (const auto* t = inner->as<dist::Truncated>()) {
    if (t->lo) lo = lo ? std::max(*lo, *t->lo) : *t->lo;
    if (t->hi) hi = hi ? std::min(*hi, *t->hi) : *t->hi;
    inner = &t->inner.get();
    ++depth;
  }
  Filling out;
  out.kind = std::string(dist::canonical_name(inner->kind()));
  const Form form = form_of(inner->kind());
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, dist::Discrete>) {
          for (const auto& o : v.outcomes) out.rows.push_back({literal_text(o.value), literal_text(o.weight)});
        } else if constexpr (std::is_same_v<T, dist::Cumulative>) {
          for (const auto& p : v.points) out.rows.push_back({literal_text(p.value), literal_text(p.prob)});
        } else if constexpr (std::is_same_v<T, dist::Histogram>) {
          out.values = {{"min", literal_text(v.min)}, {"max", literal_text(v.max)}};
          for (const double w : v.weights) out.rows.push_back({literal_text(w)});
        } else if constexpr (std::is_same_v<T, dist::Resample>) {
          for (const double x : v.values) out.rows.push_back({literal_text(x)});
        } else if constexpr (dist::table::is_scalar_kind<T>) {
          const auto values = dist::table::values_of(v);
          for (std::size_t i = 0; i < form.params.size(); ++i) out.values.emplace_back(form.params[i].key, literal_text(values[i]));
        }
      },
      inner->get());
  if (!outer) return out;
  const auto* pct = std::get_if<dist::TruncBy::Percentile>(&outer->by.how);
  if (depth == 1 && pct) {
    if (pct->plo) out.values.emplace_back("trunc_pmin", literal_text(*pct->plo));
    if (pct->phi) out.values.emplace_back("trunc_pmax", literal_text(*pct->phi));
  } else {
    if (lo) out.values.emplace_back("trunc_min", literal_text(*lo));
    if (hi) out.values.emplace_back("trunc_max", literal_text(*hi));
  }
  return out;
}

std::string compose(std::string_view kind, std::span<const Record> records, std::span<const std::vector<std::string>> rows) {
  const auto form = schema(kind);
  if (!form) return {};
  std::vector<std::string> out;
  for (const auto& p : form->params) {
    if (const auto v = record_value(records, p.key, true)) out.push_back(fmt::format("{}={}", p.key, *v));
  }
  if (form->list && form->list->key) {
    std::vector<std::string_view> cells;
    for (const auto& row : rows) {
      if (row.empty()) continue;
      if (const std::string_view c = trim(row[0]); !c.empty()) cells.push_back(c);
    }
    if (!cells.empty()) out.push_back(fmt::format("{}={}", *form->list->key, fmt::join(cells, ";")));
  } else if (form->list) {
    for (const auto& row : rows) {
      const std::string_view first = row.size() > 0 ? trim(row[0]) : std::string_view{};
      const std::string_view second = row.size() > 1 ? trim(row[1]) : std::string_view{};
      if (!first.empty() || !second.empty()) out.push_back(fmt::format("{}:{}", first, second));
    }
  }
  for (const auto key : TRUNC_KEYS) {
    if (const auto v = record_value(records, key, false)) out.push_back(fmt::format("{}={}", key, *v));
  }
  return fmt::format("{}", fmt::join(out, ", "));
}

std::vector<std::pair<std::string, std::string>> read_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto piece : pieces(text)) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim(piece.substr(0, eq)));
    for (char& c : key) c = engine_core::unicode::ascii_lower(c);
    out.emplace_back(std::move(key), std::string(trim(piece.substr(eq + 1))));
  }
  return out;
}

std::optional<std::string> read_value(std::string_view text, std::string_view key) {
  for (auto& [k, v] : read_pairs(text)) {
    if (k == key) return v.empty() ? std::nullopt : std::optional<std::string>(std::move(v));
  }
  return std::nullopt;
}

int truncation_mode(std::string_view text) {
  if (read_value(text, "trunc_pmin") || read_value(text, "trunc_pmax")) return 2;
  if (read_value(text, "trunc_min") || read_value(text, "trunc_max")) return 1;
  return 0;
}

Rows read_rows(std::string_view kind, std::string_view text) {
  const auto form = schema(kind);
  if (!form || !form->list) return {};
  Rows out;
  if (form->list->key) {
    const std::string list = read_value(text, *form->list->key).value_or("");
    std::string_view rest = list;
    for (;;) {
      const std::size_t semi = rest.find(';');
      const std::string_view part = trim(rest.substr(0, semi));
      if (!part.empty()) out.push_back({std::string(part)});
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return out;
  }
  for (const auto piece : pieces(text)) {
    if (piece.empty() || dist::is_trunc_key(piece)) continue;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      out.push_back({std::string(piece), std::string()});
    } else {
      out.push_back({std::string(trim(piece.substr(0, colon))), std::string(trim(piece.substr(colon + 1)))});
    }
  }
  return out;
}

}  // namespace sim::schema
