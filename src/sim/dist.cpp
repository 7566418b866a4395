#include "sim/dist.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"
#include "sim/dist_detail.h"
#include "sim/dist_table.h"

namespace sim::dist {

namespace table {

namespace {
using P = Param;
constexpr P MIN{"min", "Minimum", {}};
constexpr P MAX{"max", "Maximum", {}};
constexpr P LIKELY{"likely", "Most likely", {}};
constexpr P MEAN{"mean", "Mean", {}};
constexpr P SD{"sd", "Standard deviation", {}};
constexpr P PROB{"p", "Probability", {}};
constexpr P RATE{"rate", "Rate", {}};
constexpr P SHAPE{"shape", "Shape", {}};
constexpr P SCALE{"scale", "Scale", {}};
constexpr P MID{"mid", "Centre", {}};
constexpr P MODE{"mode", "Mode", {}};
constexpr P DF{"df", "Degrees of freedom", {}};
constexpr P TRIALS{"n", "Trials", {}};
constexpr P ALPHA{"alpha", "Alpha", {}};
constexpr P BETA{"beta", "Beta", {}};
constexpr P NONE{};

constexpr std::array<KindInfo, KIND_COUNT> KINDS = {{
    {Kind::Triangular, "Triangular", "Triangular", {"triangular", "triang"}, {MIN, LIKELY, MAX}, 3, {}},
    {Kind::BetaPert, "BetaPERT", "BetaPERT", {"betapert", "pert"}, {MIN, LIKELY, MAX}, 3, {}},
    {Kind::Lognormal, "Lognormal", "Lognormal", {"lognormal"}, {MEAN, SD}, 2, {}},
    {Kind::Normal, "Normal", "Normal", {"normal"}, {MEAN, SD}, 2, {}},
    {Kind::Uniform, "Uniform", "Uniform", {"uniform"}, {MIN, MAX}, 2, {}},
    {Kind::Discrete, "Discrete", "Discrete", {"discrete"}, {}, 0, {}},
    {Kind::Bernoulli, "Yes/No", "Bernoulli", {"bernoulli"}, {PROB}, 1, {}},
    {Kind::Beta, "Beta", "Beta", {"beta"}, {ALPHA, BETA, P{"min", "Minimum", 0.0}, P{"max", "Maximum", 1.0}}, 4, {}},
    {Kind::Exponential, "Exponential", "Exponential", {"exponential", "expon"}, {RATE}, 1, {}},
    {Kind::Gamma, "Gamma", "Gamma", {"gamma"}, {SHAPE, SCALE}, 2, {}},
    {Kind::Weibull, "Weibull", "Weibull", {"weibull"}, {SHAPE, SCALE}, 2, {}},
    {Kind::Rayleigh, "Rayleigh", "Rayleigh", {"rayleigh"}, {SCALE}, 1, {}},
    {Kind::Frechet, "Fréchet", "Frechet", {"frechet"}, {SHAPE, SCALE}, 2, {}},
    {Kind::Logistic, "Logistic", "Logistic", {"logistic"}, {MEAN, SCALE}, 2, {}},
    {Kind::StudentT, "Student's t", "StudentT", {"studentt", "t"}, {MID, SCALE, DF}, 3, {}},
    {Kind::GumbelMax,
     "Largest Extreme Value",
     "GumbelMax",
     {"gumbelmax", "gumbel", "maxextreme"},
     {MODE, SCALE},
     2,
     {}},
    {Kind::Poisson, "Poisson", "Poisson", {"poisson"}, {RATE}, 1, {}},
    {Kind::Binomial, "Binomial", "Binomial", {"binomial"}, {TRIALS, PROB}, 2, {}},
    {Kind::Geometric, "Geometric", "Geometric", {"geometric"}, {PROB}, 1, {}},
    {Kind::Hypergeometric,
     "Hypergeometric",
     "Hypergeometric",
     {"hypergeometric", "hypergeom"},
     {P{"population", "Population", {}}, P{"successes", "Successes in population", {}}, P{"draws", "Draws", {}}},
     3,
     {}},
    {Kind::ModifiedPert,
     "Modified PERT",
     "ModifiedPERT",
     {"modifiedpert", "modpert"},
     {MIN, LIKELY, MAX, P{"gamma", "Weight on Most likely", 4.0}},
     4,
     {}},
    {Kind::Trapezoidal,
     "Trapezoidal",
     "Trapezoidal",
     {"trapezoidal", "trapezoid"},
     {MIN, P{"a", "Plateau starts", {}}, P{"b", "Plateau ends", {}}, MAX},
     4,
     {}},
    {Kind::Cosine, "Cosine", "Cosine", {"cosine"}, {MIN, MAX}, 2, {}},
    {Kind::PowerFunction,
     "Power Function",
     "PowerFunction",
     {"powerfunction", "power"},
     {SHAPE, P{"min", "Minimum", 0.0}, P{"max", "Maximum", 1.0}},
     3,
     {}},
    {Kind::Reciprocal, "Reciprocal", "Reciprocal", {"reciprocal", "loguniform"}, {MIN, MAX}, 2, {}},
    {Kind::Erlang, "Erlang", "Erlang", {"erlang"}, {P{"k", "Shape", {}}, SCALE}, 2, {}},
    {Kind::ChiSquared, "Chi-Squared", "ChiSquared", {"chisquared", "chisq"}, {DF}, 1, {}},
    {Kind::F, "F", "F", {"f"}, {P{"df1", "Numerator df", {}}, P{"df2", "Denominator df", {}}}, 2, {}},
    {Kind::Pareto, "Pareto", "Pareto", {"pareto"}, {P{"xmin", "Minimum", {}}, SHAPE}, 2, {}},
    {Kind::LogLogistic, "Log-Logistic", "LogLogistic", {"loglogistic"}, {SCALE, SHAPE}, 2, {}},
    {Kind::InverseGaussian, "Inverse Gaussian", "InverseGaussian", {"inversegaussian", "wald"}, {MEAN, SHAPE}, 2, {}},
    {Kind::InverseGamma,
     "Inverse Gamma",
     "InverseGamma",
     {"inversegamma", "invgamma", "pearson5"},
     {SHAPE, SCALE},
     2,
     {}},
    {Kind::Laplace, "Laplace", "Laplace", {"laplace"}, {MEAN, SCALE}, 2, {}},
    {Kind::Cauchy, "Cauchy", "Cauchy", {"cauchy"}, {MID, SCALE}, 2, {}},
    {Kind::GumbelMin, "Smallest Extreme Value", "GumbelMin", {"gumbelmin", "minextreme"}, {MODE, SCALE}, 2, {}},
    {Kind::NegativeBinomial,
     "Negative Binomial",
     "NegativeBinomial",
     {"negativebinomial", "negbinomial"},
     {P{"r", "Successes wanted", {}}, PROB},
     2,
     {}},
    {Kind::DiscreteUniform, "Discrete Uniform", "DiscreteUniform", {"discreteuniform", "duniform"}, {MIN, MAX}, 2, {}},
    {Kind::BetaBinomial, "Beta-Binomial", "BetaBinomial", {"betabinomial"}, {TRIALS, ALPHA, BETA}, 3, {}},
    {Kind::Logarithmic, "Logarithmic", "Logarithmic", {"logarithmic"}, {PROB}, 1, {}},
    {Kind::Histogram, "Histogram", "Histogram", {"histogram"}, {MIN, MAX}, 2, "weights"},
    {Kind::Cumulative, "Cumulative", "Cumulative", {"cumulative"}, {}, 0, {}},
    {Kind::Resample, "Resample", "Resample", {"resample"}, {}, 0, "values"},
}};

constexpr bool table_in_order() {
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    if (static_cast<std::size_t>(KINDS[i].kind) != i) return false;
  }
  return true;
}
static_assert(table_in_order());
}  // namespace

const std::array<KindInfo, KIND_COUNT>& kinds() { return KINDS; }

}  // namespace table

namespace {

template <class T, class Value>
void sort_by_value(std::vector<T>& items, Value value) {
  if (items.size() < 2) return;
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return detail::total_order_key(value(a)) < detail::total_order_key(value(b));
  });
}

std::string field_text(double v) { return message_number(v); }
std::string field_text(const std::optional<double>& v) { return v ? message_number(*v) : "none"; }

}  // namespace

std::string message_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return engine_core::value::plain_number_text(v);
}

std::string normalize_kind(std::string_view kind) {
  const std::string_view trimmed = engine_core::unicode::trim(kind);
  std::string out;
  out.reserve(trimmed.size());
  for (const char c : trimmed) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out.push_back(engine_core::unicode::ascii_lower(c));
  }
  return out;
}

std::optional<Kind> kind_from_text(std::string_view kind) {
  const std::string normal = normalize_kind(kind);
  for (const auto& k : table::kinds()) {
    for (const auto& accepted : k.accepted) {
      if (!accepted.empty() && accepted == normal) return k.kind;
    }
  }
  return std::nullopt;
}

std::string_view canonical_name(Kind kind) {
  return kind == Kind::Truncated ? std::string_view{} : table::info(kind).canonical;
}

std::string_view display_name(Kind kind) {
  return kind == Kind::Truncated ? std::string_view{} : table::info(kind).display;
}

std::string_view Dist::short_name() const {
  if (const auto* t = as<Truncated>()) return t->inner->short_name();
  return table::info(kind()).display;
}

Dist Dist::discrete(std::vector<Outcome> outcomes) {
  sort_by_value(outcomes, [](const Outcome& o) { return o.value; });
  return Discrete{std::move(outcomes)};
}

Dist Dist::cumulative(std::vector<Point> points) {
  sort_by_value(points, [](const Point& p) { return p.value; });
  return Cumulative{std::move(points)};
}

Dist Dist::resample(std::vector<double> values) {
  sort_by_value(values, [](double v) { return v; });
  return Resample{std::move(values)};
}

std::string Dist::debug_text() const {
  return std::visit(
      [&](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        const auto& info = table::info(kind() == Kind::Truncated ? Kind::Triangular : kind());
        std::string out;
        if constexpr (std::is_same_v<T, Truncated>) {
          const char* by = std::holds_alternative<TruncBy::Absolute>(d.by.how) ? "Absolute" : "Percentile";
          out = fmt::format("Truncated {{ inner: {}, lo: {}, hi: {}, by: {}", d.inner->debug_text(), field_text(d.lo),
                            field_text(d.hi), by);
          if (const auto* pct = std::get_if<TruncBy::Percentile>(&d.by.how)) {
            out += fmt::format(" {{ plo: {}, phi: {} }}", field_text(pct->plo), field_text(pct->phi));
          }
          return out + " }";
        } else {
          out = fmt::format("{} {{ ", info.canonical == "BetaPERT"       ? "BetaPert"
                                      : info.canonical == "ModifiedPERT" ? "ModifiedPert"
                                                                         : info.canonical);
          if constexpr (table::is_scalar_kind<T>) {
            const auto v = table::values_of(d);
            for (int i = 0; i < info.count; ++i) {
              out += fmt::format("{}{}: {}", i ? ", " : "", info.params[i].key, field_text(v[i]));
            }
          } else if constexpr (std::is_same_v<T, Discrete>) {
            out += "outcomes: [";
            for (std::size_t i = 0; i < d.outcomes.size(); ++i) {
              out += fmt::format("{}({}, {})", i ? ", " : "", field_text(d.outcomes[i].value),
                                 field_text(d.outcomes[i].weight));
            }
            out += "]";
          } else if constexpr (std::is_same_v<T, Cumulative>) {
            out += "points: [";
            for (std::size_t i = 0; i < d.points.size(); ++i) {
              out +=
                  fmt::format("{}({}, {})", i ? ", " : "", field_text(d.points[i].value), field_text(d.points[i].prob));
            }
            out += "]";
          } else {
            std::vector<std::string> items;
            const std::vector<double>* list = nullptr;
            if constexpr (std::is_same_v<T, Histogram>) {
              out += fmt::format("min: {}, max: {}, weights: [", field_text(d.min), field_text(d.max));
              list = &d.weights;
            } else {
              out += "values: [";
              list = &d.values;
            }
            for (const double v : *list) items.push_back(field_text(v));
            out += fmt::format("{}]", fmt::join(items, ", "));
          }
          return out + " }";
        }
      },
      v_);
}

engine_core::state::DefinitionError definition_error(const ParseError& error) {
  return engine_core::state::DefinitionError{engine_core::state::DefinitionError::Kind::Parameter, error.text()};
}

}  // namespace sim::dist
