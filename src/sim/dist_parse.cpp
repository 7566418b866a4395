// Reading distributions from their kind and parameter texts, and validating them.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine_core/reference/books.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"
#include "sim/dist.h"
#include "sim/dist_detail.h"
#include "sim/dist_table.h"

namespace sim::dist {

namespace {

using engine_core::unicode::ascii_iequal;
using engine_core::unicode::trim;
using table::is_whole;
using Result = tl::expected<void, ParseError>;

// The order matters: Dist::parse stores the bound read for each key at the same index, then treats
// slots 0 and 1 as absolute bounds and slots 2 and 3 as percentiles. Reordering these names
// without changing those indices would swap the two meanings.
constexpr std::array<std::string_view, 4> TRUNC_KEYS = {"trunc_min", "trunc_max", "trunc_pmin", "trunc_pmax"};

// Returning the unexpected wrapper rather than a full result lets one helper serve functions with
// different success types, since it converts to an expected of any value type that carries a
// ParseError.
tl::unexpected<ParseError> fail(std::string message) { return tl::unexpected(ParseError{std::move(message)}); }

std::string num(double v) { return message_number(v); }

// Trims first, so blanks around a number in the parameter text are accepted; nullopt means the
// text was not read as a decimal, and each caller turns that into its own message.
std::optional<double> number(std::string_view text) { return engine_core::value::read_decimal(trim(text)); }

// Every piece between commas, empty ones included.
std::vector<std::string_view> pieces_of(std::string_view params) {
  // The pieces are views into params, not copies, so the text behind params has to outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = params.find(',', start);
    // With a trailing comma, start equals the text's length here, which substr allows, and an
    // empty last piece results: "a=1," gives "a=1" and "". Empty params likewise give one empty
    // piece, so the vector has at least one element.
    out.push_back(params.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

struct Keyed {
  std::string_view key;
  std::string_view value;
};
std::optional<Keyed> keyed(std::string_view piece) {
  // Only the first '=' splits, so any later one stays in the value: "a=b=c" gives key "a" and
  // value "b=c". A piece without '=' is reported as nullopt, while "=5" is a keyed piece with an
  // empty key.
  const std::size_t eq = piece.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Keyed{trim(piece.substr(0, eq)), trim(piece.substr(eq + 1))};
}

// The value of the first piece with this key (ASCII case ignored).
std::optional<std::string_view> find_value(const std::vector<std::string_view>& pieces, std::string_view key) {
  // Earlier pieces win when a key is repeated: "p=0.2,p=0.9" yields 0.2. An empty value is still a
  // found value, which lets callers tell "key absent" from "key given with nothing after it".
  for (const auto piece : pieces) {
    if (const auto kv = keyed(piece); kv && ascii_iequal(kv->key, key)) return kv->value;
  }
  return std::nullopt;
}

// Splits the parameter text once and answers lookups by key from the pieces. It holds views only,
// so a Reader must not outlive the text it was built from. The full text is kept beside the pieces
// so that error messages can quote what was typed.
class Reader {
 public:
  // Both members view the same params, and neither depends on the other, so their initialisation
  // order does not matter.
  explicit Reader(std::string_view params) : params_(params), pieces_(pieces_of(params)) {}

  const std::vector<std::string_view>& pieces() const { return pieces_; }

  tl::expected<double, ParseError> scalar(const table::Param& p) const {
    const auto value = find_value(pieces_, p.key);
    if (!value) {
      // The fallback applies only when the key is absent. A key that is present with unreadable
      // text is an error, so a typing slip in the number does not turn into the default.
      if (p.fallback) return *p.fallback;
      return fail(fmt::format("missing '{}' in {}", p.key, engine_core::books::quoted(params_)));
    }
    const auto v = number(*value);
    if (!v) return fail(fmt::format("bad number for '{}' in {}", p.key, engine_core::books::quoted(params_)));
    return *v;
  }

  // Reads one keyed value as numbers separated by semicolons; commas cannot be used inside it
  // because they have already split the parameters into pieces.
  tl::expected<std::vector<double>, ParseError> list(std::string_view key) const {
    const auto value = find_value(pieces_, key);
    if (!value) return fail(fmt::format("missing '{}' in {}", key, engine_core::books::quoted(params_)));
    std::vector<double> out;
    std::size_t start = 0;
    for (;;) {
      const std::size_t semi = value->find(';', start);
      const std::string_view item = trim(value->substr(start, semi == std::string_view::npos ? semi : semi - start));
      // Empty items are dropped, so "1;;2;" reads as 1 and 2. A value with no items gives an empty
      // vector and no error here; the checks for at least one weight or value in rules_of reject
      // it later.
      if (!item.empty()) {
        const auto v = number(item);
        if (!v) return fail(fmt::format("`{}` in '{}' is not a number.", item, key));
        out.push_back(*v);
      }
      if (semi == std::string_view::npos) return out;
      start = semi + 1;
    }
  }

  // A truncation key: absent or empty is no bound.
  tl::expected<std::optional<double>, ParseError> bound(std::string_view key) const {
    // The result has three states: an error for unreadable text, an empty optional for no bound,
    // and a number. Callers must test the expected before looking at the optional inside it.
    const auto value = find_value(pieces_, key);
    if (!value || value->empty()) return std::optional<double>{};
    const auto v = number(*value);
    if (!v) return fail(fmt::format("bad number for '{}' in {}", key, engine_core::books::quoted(params_)));
    return std::optional<double>{*v};
  }

 private:
  std::string_view params_;
  std::vector<std::string_view> pieces_;
};

// The terms "value:number" of Discrete (weights) and Cumulative (probabilities).
template <class Item>
tl::expected<std::vector<Item>, ParseError> read_terms(const Reader& r, bool discrete) {
  // Works on the raw pieces instead of keyed lookups, because these two kinds have unnamed terms.
  // The discrete flag only picks the wording of the errors; the parsing is the same for both.
  std::vector<Item> items;
  for (const auto piece : r.pieces()) {
    // Truncation settings share the comma list with the terms, as in "1:0.5,2:0.5,trunc_max=2",
    // and have no colon, so without this skip they would be rejected as bad terms.
    if (is_trunc_key(piece)) continue;
    const std::size_t colon = piece.find(':');
    // Empty pieces end up here too, so a trailing comma or wholly empty params is an error for
    // these kinds, whereas the scalar kinds pass over an empty piece.
    if (colon == std::string_view::npos) {
      if (discrete) return fail(fmt::format("bad discrete term {}", engine_core::books::quoted(piece)));
      return fail(fmt::format("Cumulative takes `value:probability` pairs; `{}` is not one.", trim(piece)));
    }
    const std::string_view left = piece.substr(0, colon);
    const std::string_view right = piece.substr(colon + 1);
    const auto value = number(left);
    if (!value) {
      if (discrete) return fail(fmt::format("bad discrete value {}", engine_core::books::quoted(left)));
      return fail(fmt::format("Cumulative: `{}` is not a number.", trim(left)));
    }
    const auto second = number(right);
    if (!second) {
      if (discrete) return fail(fmt::format("bad discrete weight {}", engine_core::books::quoted(right)));
      return fail(fmt::format("Cumulative: `{}` is not a number.", trim(right)));
    }
    // Brace initialisation fills the fields by position, so Item must declare its value first and
    // its weight or probability second.
    items.push_back(Item{*value, *second});
  }
  return items;
}

// The distribution itself, before truncation.
tl::expected<Dist, ParseError> read_kind(Kind kind, const Reader& r) {
  // The table entry says which scalar keys to read and, for kinds with a list, which key holds it.
  // The kinds made up only of a list or of terms return from the switch; the rest go on to read
  // their scalars.
  const table::KindInfo& info = table::info(kind);
  switch (kind) {
    case Kind::Discrete: {
      auto terms = read_terms<Outcome>(r, true);
      if (!terms) return tl::unexpected(terms.error());
      return Dist::discrete(std::move(*terms));
    }
    case Kind::Cumulative: {
      auto terms = read_terms<Point>(r, false);
      if (!terms) return tl::unexpected(terms.error());
      return Dist::cumulative(std::move(*terms));
    }
    case Kind::Resample: {
      auto values = r.list(info.list_key);
      if (!values) return tl::unexpected(values.error());
      return Dist::resample(std::move(*values));
    }
    default: break;
  }
  // Four slots bound how many scalar parameters a kind may have: a table entry with a count above
  // 4 would write past the end. Slots beyond the kind's count stay 0.
  std::array<double, 4> v{};
  for (int i = 0; i < info.count; ++i) {
    // Parameters are read in table order, and that position is what gives each number its meaning
    // later, both in from_values and in the Histogram case, where slots 0 and 1 become the minimum
    // and maximum.
    const auto x = r.scalar(info.params[i]);
    if (!x) return tl::unexpected(x.error());
    v[i] = *x;
  }
  // Histogram mixes scalars with a list, so it is built by hand once its two bounds are read,
  // rather than through the scalar-only path below.
  if (kind == Kind::Histogram) {
    auto weights = r.list(info.list_key);
    if (!weights) return tl::unexpected(weights.error());
    return Histogram{v[0], v[1], std::move(*weights)};
  }
  // Builds the variant with this kind's index from its scalar fields.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    // The kind is a run-time value but the type to build must be known at compile time, so the
    // fold tries every index below KIND_COUNT and fills out at the one that matches.
    std::optional<Dist> out;
    (
        [&] {
          using T = std::variant_alternative_t<I, Dist::Variant>;
          if constexpr (table::is_scalar_kind<T>) {
            // Comparing the enum's number with the variant index means the Kind enumerators and
            // the variant's alternatives must stay in the same order. If they drift apart, the
            // numbers are built into the wrong distribution.
            if (static_cast<std::size_t>(kind) == I) out.emplace(table::from_values<T>(v));
          }
        }(),
        ...);
    // The dereference relies on one index having matched. The kinds that are not scalar have
    // returned by now; a new one that fell through to here would leave out empty.
    return std::move(*out);
  }
  (std::make_index_sequence<KIND_COUNT>{});
}

// --- validation ---

std::string both(double a, double b) { return fmt::format("(got {} and {})", num(a), num(b)); }

// The kind's own rules, in order; nullopt when all hold.
template <class T>
std::optional<std::string> rules_of(const T& d) {
  // Tests written as !(a <= b) also reject NaN, because any comparison with NaN is false. Tests
  // written directly, such as sd <= 0, let NaN through to finite_rule, which runs next. The first
  // broken rule decides the message.
  if constexpr (std::is_same_v<T, Triangular> || std::is_same_v<T, BetaPert>) {
    const char* name = std::is_same_v<T, Triangular> ? "Triangular" : "BetaPERT";
    if (!(d.min <= d.likely && d.likely <= d.max)) {
      return fmt::format("{} requires Minimum ≤ Most likely ≤ Maximum (got {}, {} and {}).", name, num(d.min),
                         num(d.likely), num(d.max));
    }
    // Once the order above holds, equal ends mean the likely value coincides with them too, as in
    // 5, 5, 5: a range of zero width.
    if (d.min == d.max) return fmt::format("{} requires Minimum < Maximum (both are {}).", name, num(d.min));
  } else if constexpr (std::is_same_v<T, Lognormal>) {
    if (d.sd <= 0) return fmt::format("Lognormal requires Standard deviation > 0 (got {}).", num(d.sd));
    if (d.mean <= 0) {
      return fmt::format(
          "Lognormal requires Mean > 0 (got {}) — it only produces positive values, so it cannot be centred at or "
          "below zero.",
          num(d.mean));
    }
  } else if constexpr (std::is_same_v<T, Normal>) {
    if (d.sd <= 0) return fmt::format("Normal requires Standard deviation > 0 (got {}).", num(d.sd));
  } else if constexpr (std::is_same_v<T, Uniform>) {
    if (d.min >= d.max) return fmt::format("Uniform requires Minimum < Maximum {}.", both(d.min, d.max));
  } else if constexpr (std::is_same_v<T, Discrete>) {
    if (d.outcomes.empty()) return "Discrete requires at least one outcome.";
    // Negative zero is the exact identity of floating-point addition: adding it changes no value,
    // not even the sign of a zero.
    double sum = -0.0;
    for (const auto& o : d.outcomes) sum += o.weight;
    // The tolerance allows for rounded decimals: three weights of 0.3333333 add up to 0.9999999
    // and pass, while three of 0.33 add up to 0.99 and fail. A NaN sum passes this comparison and
    // is caught by finite_rule.
    if (std::fabs(sum - 1) > 1e-6) {
      return fmt::format("Discrete requires the weights to add up to 1 (they add up to {}).", num(sum));
    }
    // Equal neighbours are allowed; only a descending pair fails. This guards outcomes put
    // together without the sorting factory that the message names.
    for (std::size_t i = 0; i + 1 < d.outcomes.size(); ++i) {
      if (d.outcomes[i].value > d.outcomes[i + 1].value) {
        return "discrete outcomes must be in ascending order — build it with `Dist::discrete`, which sorts them";
      }
    }
  } else if constexpr (std::is_same_v<T, Bernoulli>) {
    // Both ends are allowed, so an outcome that is certain or impossible is accepted.
    if (!(0 <= d.p && d.p <= 1)) return fmt::format("Yes/No requires Probability between 0 and 1 (got {}).", num(d.p));
  } else if constexpr (std::is_same_v<T, Beta>) {
    if (!(d.alpha > 0)) return fmt::format("Beta requires Alpha > 0 (got {}).", num(d.alpha));
    if (!(d.beta > 0)) return fmt::format("Beta requires Beta > 0 (got {}).", num(d.beta));
    if (!(d.min < d.max)) return fmt::format("Beta requires Minimum < Maximum {}.", both(d.min, d.max));
  } else if constexpr (std::is_same_v<T, Exponential>) {
    if (!(d.rate > 0)) return fmt::format("Exponential requires Rate > 0 (got {}).", num(d.rate));
  } else if constexpr (std::is_same_v<T, Gamma> || std::is_same_v<T, Weibull> || std::is_same_v<T, Frechet> ||
                       std::is_same_v<T, InverseGamma>) {
    // The name comes from wrapping a copy of the parameters in a Dist, which lets four kinds with
    // the same two rules share one branch and still name themselves.
    const std::string_view name = Dist(d).short_name();
    if (!(d.shape > 0)) return fmt::format("{} requires Shape > 0 (got {}).", name, num(d.shape));
    if (!(d.scale > 0)) return fmt::format("{} requires Scale > 0 (got {}).", name, num(d.scale));
  } else if constexpr (std::is_same_v<T, Rayleigh> || std::is_same_v<T, Logistic> || std::is_same_v<T, GumbelMax> ||
                       std::is_same_v<T, Laplace> || std::is_same_v<T, Cauchy> || std::is_same_v<T, GumbelMin>) {
    if (!(d.scale > 0)) return fmt::format("{} requires Scale > 0 (got {}).", Dist(d).short_name(), num(d.scale));
  } else if constexpr (std::is_same_v<T, StudentT>) {
    if (!(d.scale > 0)) return fmt::format("Student's t requires Scale > 0 (got {}).", num(d.scale));
    if (!(d.df > 0)) return fmt::format("Student's t requires Degrees of freedom > 0 (got {}).", num(d.df));
  } else if constexpr (std::is_same_v<T, Poisson>) {
    if (!(d.rate > 0)) return fmt::format("Poisson requires Rate > 0 (got {}).", num(d.rate));
  } else if constexpr (std::is_same_v<T, Binomial>) {
    if (!(d.n >= 1 && is_whole(d.n))) {
      return fmt::format("Binomial requires Trials to be a whole number of at least 1 (got {}).", num(d.n));
    }
    if (!(0 <= d.p && d.p <= 1))
      return fmt::format("Binomial requires Probability between 0 and 1 (got {}).", num(d.p));
  } else if constexpr (std::is_same_v<T, Geometric>) {
    // Zero is excluded because count_rule later divides by p; 1 is fine there and gives a mean of
    // 1. Negative Binomial has the same range for the same reason.
    if (!(0 < d.p && d.p <= 1)) {
      return fmt::format("Geometric requires Probability above 0 and at most 1 (got {}).", num(d.p));
    }
  } else if constexpr (std::is_same_v<T, Hypergeometric>) {
    const std::array<std::pair<const char*, double>, 3> counts = {
        {{"Population", d.population}, {"Successes", d.successes}, {"Draws", d.draws}}};
    for (const auto& [word, v] : counts) {
      // Zero passes for each of the three counts here; the population is held to at least 1 by the
      // last rule of this kind.
      if (v < 0 || !is_whole(v)) {
        return fmt::format("Hypergeometric requires {} to be a whole number of at least 0 (got {}).", word, num(v));
      }
    }
    if (d.successes > d.population) {
      return fmt::format("Hypergeometric requires Successes ({}) to be at most Population ({}).", num(d.successes),
                         num(d.population));
    }
    if (d.draws > d.population) {
      return fmt::format("Hypergeometric requires Draws ({}) to be at most Population ({}).", num(d.draws),
                         num(d.population));
    }
    // The case left for this rule is 0, 0 and 0: whole, not negative and within the population,
    // yet with nothing to draw from.
    if (!(d.population >= 1)) return "Hypergeometric requires Population of at least 1.";
  } else if constexpr (std::is_same_v<T, ModifiedPert>) {
    if (!(d.min <= d.likely && d.likely <= d.max)) {
      return fmt::format("Modified PERT requires Minimum ≤ Most likely ≤ Maximum (got {}, {} and {}).", num(d.min),
                         num(d.likely), num(d.max));
    }
    if (d.min == d.max) return fmt::format("Modified PERT requires Minimum < Maximum (both are {}).", num(d.min));
    if (!(d.gamma > 0)) return fmt::format("Modified PERT requires Shape > 0 (got {}).", num(d.gamma));
  } else if constexpr (std::is_same_v<T, Trapezoidal>) {
    // Equal neighbours are accepted along the chain, so A may equal the minimum and B may equal A;
    // only a range with no width at all is refused, by the next rule.
    if (!(d.min <= d.a && d.a <= d.b && d.b <= d.max)) {
      return fmt::format("Trapezoidal requires Minimum ≤ A ≤ B ≤ Maximum (got {}, {}, {} and {}).", num(d.min),
                         num(d.a), num(d.b), num(d.max));
    }
    if (d.min == d.max) return fmt::format("Trapezoidal requires Minimum < Maximum (both are {}).", num(d.min));
  } else if constexpr (std::is_same_v<T, Cosine>) {
    if (!(d.min < d.max)) return fmt::format("Cosine requires Minimum < Maximum {}.", both(d.min, d.max));
  } else if constexpr (std::is_same_v<T, PowerFunction>) {
    if (!(d.shape > 0)) return fmt::format("Power Function requires Shape > 0 (got {}).", num(d.shape));
    if (!(d.min < d.max)) return fmt::format("Power Function requires Minimum < Maximum {}.", both(d.min, d.max));
  } else if constexpr (std::is_same_v<T, Reciprocal>) {
    if (!(d.min > 0)) return fmt::format("Reciprocal requires Minimum > 0 (got {}).", num(d.min));
    if (!(d.min < d.max)) return fmt::format("Reciprocal requires Minimum < Maximum {}.", both(d.min, d.max));
  } else if constexpr (std::is_same_v<T, Erlang>) {
    if (!(d.k >= 1 && is_whole(d.k))) {
      return fmt::format(
          "Erlang requires Shape to be a whole number of at least 1 (got {}). Use Gamma for a fractional shape.",
          num(d.k));
    }
    if (!(d.scale > 0)) return fmt::format("Erlang requires Scale > 0 (got {}).", num(d.scale));
  } else if constexpr (std::is_same_v<T, ChiSquared>) {
    if (!(d.df > 0)) return fmt::format("Chi-Squared requires Degrees of freedom > 0 (got {}).", num(d.df));
  } else if constexpr (std::is_same_v<T, F>) {
    if (!(d.df1 > 0 && d.df2 > 0)) {
      return fmt::format("F requires both Degrees of freedom > 0 {}.", both(d.df1, d.df2));
    }
  } else if constexpr (std::is_same_v<T, Pareto>) {
    if (!(d.xmin > 0)) return fmt::format("Pareto requires Minimum > 0 (got {}).", num(d.xmin));
    if (!(d.shape > 0)) return fmt::format("Pareto requires Shape > 0 (got {}).", num(d.shape));
  } else if constexpr (std::is_same_v<T, LogLogistic>) {
    if (!(d.scale > 0)) return fmt::format("Log-Logistic requires Scale > 0 (got {}).", num(d.scale));
    if (!(d.shape > 0)) return fmt::format("Log-Logistic requires Shape > 0 (got {}).", num(d.shape));
  } else if constexpr (std::is_same_v<T, InverseGaussian>) {
    if (!(d.mean > 0)) return fmt::format("Inverse Gaussian requires Mean > 0 (got {}).", num(d.mean));
    if (!(d.shape > 0)) return fmt::format("Inverse Gaussian requires Shape > 0 (got {}).", num(d.shape));
  } else if constexpr (std::is_same_v<T, NegativeBinomial>) {
    if (!(d.r >= 1 && is_whole(d.r))) {
      return fmt::format("Negative Binomial requires Successes to be a whole number of at least 1 (got {}).", num(d.r));
    }
    if (!(0 < d.p && d.p <= 1)) {
      return fmt::format("Negative Binomial requires Probability above 0 and at most 1 (got {}).", num(d.p));
    }
  } else if constexpr (std::is_same_v<T, DiscreteUniform>) {
    if (!(is_whole(d.min) && is_whole(d.max))) {
      return fmt::format("Discrete Uniform requires whole numbers {}.", both(d.min, d.max));
    }
    // Unlike the continuous kinds, equal bounds are valid here and describe a single possible
    // value.
    if (!(d.min <= d.max)) return fmt::format("Discrete Uniform requires Minimum ≤ Maximum {}.", both(d.min, d.max));
  } else if constexpr (std::is_same_v<T, BetaBinomial>) {
    if (!(d.n >= 1 && is_whole(d.n))) {
      return fmt::format("Beta-Binomial requires Trials to be a whole number of at least 1 (got {}).", num(d.n));
    }
    if (!(d.alpha > 0 && d.beta > 0)) {
      return fmt::format("Beta-Binomial requires Alpha and Beta > 0 {}.", both(d.alpha, d.beta));
    }
  } else if constexpr (std::is_same_v<T, Logarithmic>) {
    if (!(0 < d.p && d.p < 1)) {
      return fmt::format("Logarithmic requires Probability strictly between 0 and 1 (got {}).", num(d.p));
    }
  } else if constexpr (std::is_same_v<T, Histogram>) {
    if (!(d.min < d.max)) return fmt::format("Histogram requires Minimum < Maximum {}.", both(d.min, d.max));
    if (d.weights.empty()) return "Histogram requires at least one bin weight.";
    // Ruling out negative weights first gives the total below its meaning: above 0, it proves that
    // at least one bin has weight.
    if (std::any_of(d.weights.begin(), d.weights.end(), [](double w) { return w < 0; })) {
      return "Histogram requires every weight to be 0 or more.";
    }
    double sum = -0.0;
    for (const double w : d.weights) sum += w;
    // The weights need not add up to 1, only to something positive: 2;3;5 passes, while 0;0;0 is
    // refused because no bin could be chosen.
    if (sum <= 0)
      return fmt::format("Histogram requires the weights to add up to more than 0 (they add up to {}).", num(sum));
  } else if constexpr (std::is_same_v<T, Cumulative>) {
    const auto& pts = d.points;
    if (pts.size() < 2) return fmt::format("Cumulative requires at least 2 points (got {}).", pts.size());
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      // Only neighbours are compared, and only for equality, so this relies on the points being in
      // ascending order of value already. The points 1:0, 2:0.5, 2:1 fail on the second and third.
      if (pts[i].value == pts[i + 1].value) {
        return "Cumulative requires the values to be strictly increasing — two points share a value.";
      }
    }
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      // Equal probabilities are allowed and describe a stretch that no value falls in: 0, 0.4,
      // 0.4, 1 passes, and 0, 0.6, 0.4, 1 does not.
      if (pts[i].prob > pts[i + 1].prob)
        return "Cumulative requires the probabilities to never decrease as the value rises.";
    }
    // NaN fails both comparisons, so a NaN probability that slipped through the ordering test
    // above is stopped here. That is why finite_rule checks only the values of this kind.
    if (!std::all_of(pts.begin(), pts.end(), [](const Point& p) { return 0 <= p.prob && p.prob <= 1; })) {
      return "Cumulative requires every probability to be between 0 and 1.";
    }
    // The comparison is exact, without the tolerance that Discrete weights get: a last probability
    // of 0.9999999 is refused.
    if (!(pts.front().prob == 0 && pts.back().prob == 1)) {
      return fmt::format(
          "Cumulative requires the first probability to be 0 and the last to be 1 (got {} and {}). Add the two "
          "endpoints — Vantrio will not guess what happens beyond them.",
          num(pts.front().prob), num(pts.back().prob));
    }
  } else if constexpr (std::is_same_v<T, Resample>) {
    if (d.values.empty()) return "Resample requires at least 1 value.";
    // Resample's finiteness test sits here, ahead of the order test, because a NaN would pass that
    // comparison; finite_rule therefore has no branch for this kind.
    if (std::any_of(d.values.begin(), d.values.end(), [](double v) { return !std::isfinite(v); })) {
      return "Resample requires every value to be a number.";
    }
    for (std::size_t i = 0; i + 1 < d.values.size(); ++i) {
      if (d.values[i] > d.values[i + 1]) {
        return "Resample values must be in ascending order — build it with `Dist::resample`, which sorts them.";
      }
    }
  }
  return std::nullopt;
}

// Every parameter must be a finite number: the rules above compare, and a NaN or an
// infinity can pass a comparison that was meant to bound it.
template <class T>
std::optional<std::string> finite_rule(const T& d) {
  // Scalar kinds are covered by one loop over the table, so a new one needs no code here. The
  // kinds with lists need their own branches because the table does not describe their elements.
  if constexpr (table::is_scalar_kind<T>) {
    const table::KindInfo& info = table::info(Dist(d).kind());
    // The values must come in the same order as info.params, since the index that finds a bad
    // number also picks the label shown for it.
    const auto v = table::values_of(d);
    for (int i = 0; i < info.count; ++i) {
      if (!std::isfinite(v[i])) {
        return fmt::format("{} requires {} to be a finite number (got {}).", info.display, info.params[i].label,
                           num(v[i]));
      }
    }
  } else if constexpr (std::is_same_v<T, Discrete>) {
    for (const auto& o : d.outcomes) {
      if (!std::isfinite(o.value) || !std::isfinite(o.weight)) {
        return "Discrete requires every value and weight to be a finite number.";
      }
    }
  } else if constexpr (std::is_same_v<T, Histogram>) {
    if (!std::isfinite(d.min) || !std::isfinite(d.max)) {
      return fmt::format("Histogram requires Minimum and Maximum to be finite numbers {}.", both(d.min, d.max));
    }
    if (!std::all_of(d.weights.begin(), d.weights.end(), [](double w) { return std::isfinite(w); })) {
      return "Histogram requires every weight to be a finite number.";
    }
  } else if constexpr (std::is_same_v<T, Cumulative>) {
    for (const auto& p : d.points) {
      if (!std::isfinite(p.value)) return "Cumulative requires every value to be a finite number.";
    }
  }
  return std::nullopt;
}

// Formatted once, so the messages that mention the limit show the same text.
const std::string LIMIT_TEXT = num(detail::COUNT_LIMIT);

std::string count_limit(std::string_view name, std::string_view label, double v) {
  return fmt::format("{} requires {} of at most {} (got {}) — counts beyond that are not exact in 64-bit numbers.",
                     name, label, LIMIT_TEXT, num(v));
}
// The kinds whose cumulative probabilities add up the counts' probabilities one by one.
std::string summed_limit(std::string_view name, std::string_view label, double limit, double v) {
  return fmt::format(
      "{} requires {} of at most {} (got {}) — its probabilities are added up count by count, and more would stall "
      "a run.",
      name, label, num(limit), num(v));
}

std::string count_reach(std::string_view name, double mean) {
  return fmt::format(
      "{} with these parameters reaches counts above {} (its mean is {}) — counts beyond that are not exact in 64-bit "
      "numbers.",
      name, LIMIT_TEXT, num(mean));
}

// Counting searches step one by one: the counts a kind can reach must stay exact.
template <class T>
std::optional<std::string> count_rule(const T& d) {
  // Runs after rules_of and finite_rule and leans on both: the parameters are finite and in range
  // by now, so the divisions by p and the square root below are well defined.
  constexpr double L = detail::COUNT_LIMIT;
  if constexpr (std::is_same_v<T, Poisson>) {
    if (!(d.rate <= L)) return count_limit("Poisson", "Rate", d.rate);
  } else if constexpr (std::is_same_v<T, Binomial>) {
    if (!(d.n <= L)) return count_limit("Binomial", "Trials", d.n);
  } else if constexpr (std::is_same_v<T, BetaBinomial>) {
    // This kind and Hypergeometric are held to limits of their own instead of L, because the
    // concern is the time spent adding up probabilities, not exactness.
    if (!(d.n <= detail::BETA_BINOMIAL_LIMIT)) {
      return summed_limit("Beta-Binomial", "Trials", detail::BETA_BINOMIAL_LIMIT, d.n);
    }
  } else if constexpr (std::is_same_v<T, Hypergeometric>) {
    // Testing the population is enough, since rules_of has already held successes and draws to at
    // most that number.
    if (!(d.population <= detail::HYPERGEOMETRIC_LIMIT)) {
      return summed_limit("Hypergeometric", "Population", detail::HYPERGEOMETRIC_LIMIT, d.population);
    }
  } else if constexpr (std::is_same_v<T, NegativeBinomial> || std::is_same_v<T, Geometric>) {
    // Reach: the mean plus 40 standard deviations, past the deepest quantile a double can ask.
    double r = 1;
    // The two kinds count different things: Geometric's mean 1/p includes the successful trial,
    // while Negative Binomial's r·q/p counts only the failures before the r-th success. With p =
    // 0.5 that is 2 for the first, and 3 for the second when r is 3.
    double mean = 1 / d.p;
    const double q = 1 - d.p;
    if constexpr (std::is_same_v<T, NegativeBinomial>) {
      r = d.r;
      mean = r * q / d.p;
    }
    // The standard deviation is sqrt(r·q)/p, and a further 40/p is added as margin. Geometric with
    // p = 0.5 gives 2 + 56.6 + 80, about 139, far within reach. As p shrinks each term grows like
    // 1/p, so a tiny p is what trips the limit.
    if (!(mean + 40 * std::sqrt(r * q) / d.p + 40 / d.p <= L)) return count_reach(Dist(d).short_name(), mean);
  } else if constexpr (std::is_same_v<T, DiscreteUniform>) {
    // Absolute values are used because the bounds may be negative, and exactness is lost at the
    // same distance on either side of zero.
    if (!(std::fabs(d.min) <= L && std::fabs(d.max) <= L)) {
      return fmt::format(
          "Discrete Uniform requires bounds between -{} and {} {} — counts beyond that are not exact in 64-bit "
          "numbers.",
          LIMIT_TEXT, LIMIT_TEXT, both(d.min, d.max));
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_trunc_key(std::string_view piece) {
  // Only the key decides, in any letter case and whatever the value, so "TRUNC_MIN=" counts as a
  // truncation piece even though it sets no bound. read_terms depends on this to leave such pieces
  // out of the terms.
  const auto kv = keyed(piece);
  if (!kv) return false;
  return std::any_of(TRUNC_KEYS.begin(), TRUNC_KEYS.end(),
                     [&](std::string_view k) { return ascii_iequal(kv->key, k); });
}

tl::expected<Dist, ParseError> truncate_at_percentiles(Dist dist, std::optional<double> pmin,
                                                       std::optional<double> pmax) {
  const auto check = [](const char* key, std::optional<double> p) -> Result {
    // Exactly 0 and 1 are refused, and so is NaN, for which both comparisons are false. An absent
    // percentile passes and stands for an open end.
    if (p && !(*p > 0 && *p < 1)) {
      return fail(
          fmt::format("{} must be a percentile between 0 and 1, exclusive (got {}). Leave it empty for an open end.",
                      key, num(*p)));
    }
    return {};
  };
  if (auto r = check("trunc_pmin", pmin); !r) return tl::unexpected(r.error());
  if (auto r = check("trunc_pmax", pmax); !r) return tl::unexpected(r.error());
  // Equal percentiles are refused as well, since they would leave nothing between the bounds. With
  // one side open there is nothing to compare.
  if (pmin && pmax && *pmin >= *pmax) {
    return fail(fmt::format("trunc_pmin must be below trunc_pmax (got {} and {}).", num(*pmin), num(*pmax)));
  }
  std::optional<double> lo;
  std::optional<double> hi;
  // Percentiles become bounds on the value itself: for a Uniform from 0 to 10, a pmin of 0.1 gives
  // a lower bound of 1. Both quantiles must be taken before dist is moved into the result below.
  if (pmin) lo = dist.quantile(*pmin);
  if (pmax) hi = dist.quantile(*pmax);
  // The percentiles are stored next to the computed bounds, so the result still records how the
  // cut was specified and not only where it fell.
  return Dist(Truncated{std::move(dist), lo, hi, TruncBy{TruncBy::Percentile{pmin, pmax}}});
}

tl::expected<Dist, ParseError> Dist::parse(std::string_view kind_text, std::string_view params) {
  // The text is normalised before the lookup, and the error quotes that normalised form, so a
  // message may differ from what was typed.
  const std::string normal = normalize_kind(kind_text);
  const std::optional<Kind> kind = kind_from_text(normal);
  if (!kind) return fail(fmt::format("unsupported distribution {}", engine_core::books::quoted(normal)));
  const Reader reader(params);
  // The steps run in a fixed order: the kind's own parameters, the truncation bounds, unknown
  // keys, the cut, then validation. The first failure ends the parse, so it decides which message
  // the user sees.
  auto dist = read_kind(*kind, reader);
  if (!dist) return dist;

  std::array<std::optional<double>, 4> bounds;
  for (std::size_t i = 0; i < TRUNC_KEYS.size(); ++i) {
    const auto b = reader.bound(TRUNC_KEYS[i]);
    if (!b) return tl::unexpected(b.error());
    bounds[i] = *b;
  }
  // These test whether a bound is present, not its value, so trunc_min=0 counts as a bound. An
  // empty key does not, so "trunc_min=1,trunc_pmax=" is purely absolute and accepted.
  const bool absolute = bounds[0] || bounds[1];
  const bool percentile = bounds[2] || bounds[3];
  if (absolute && percentile) {
    return fail(
        "Truncation is either absolute (trunc_min / trunc_max) or by percentile (trunc_pmin / trunc_pmax) — not both.");
  }

  const table::KindInfo& info = table::info(*kind);
  const bool list_form =
      *kind == Kind::Discrete || *kind == Kind::Cumulative || *kind == Kind::Histogram || *kind == Kind::Resample;
  // Kinds with lists are left out because info.params covers scalar parameters only: a list key
  // would look unknown here, and unnamed terms have no key to check.
  if (!list_form) {
    const auto known = [&](std::string_view key) {
      for (int i = 0; i < info.count; ++i) {
        if (ascii_iequal(key, info.params[i].key)) return true;
      }
      return std::any_of(TRUNC_KEYS.begin(), TRUNC_KEYS.end(),
                         [&](std::string_view k) { return ascii_iequal(key, k); });
    };
    for (const auto piece : reader.pieces()) {
      const auto kv = keyed(piece);
      // Pieces without '=' are passed over, which includes the empty piece a trailing comma
      // leaves. The check matters most for parameters with a fallback: a misspelt required key has
      // already failed as missing, but a misspelt optional one would otherwise go unnoticed.
      if (!kv || kv->key.empty() || known(kv->key)) continue;
      std::vector<std::string_view> keys;
      for (int i = 0; i < info.count; ++i) keys.push_back(info.params[i].key);
      return fail(fmt::format(
          "{} has no parameter {} — it takes {}. A parameter that is not read is a default silently standing in for "
          "the number you gave.",
          kind_text, engine_core::books::quoted(kv->key), fmt::join(keys, ", ")));
    }
  }

  Dist out = std::move(*dist);
  // At most one branch runs, as mixed bounds were refused above; with no bounds the distribution
  // stays unwrapped.
  if (percentile) {
    auto cut = truncate_at_percentiles(std::move(out), bounds[2], bounds[3]);
    if (!cut) return cut;
    out = std::move(*cut);
  } else if (absolute) {
    out = Dist(Truncated{std::move(out), bounds[0], bounds[1], TruncBy{TruncBy::Absolute{}}});
  }
  // One call covers both layers, because validating a truncated distribution first validates the
  // one inside it.
  if (auto ok = out.validate(); !ok) return tl::unexpected(ok.error());
  return out;
}

tl::expected<void, ParseError> Dist::validate() const {
  // The visitor returns plain message text, with nullopt for success, and the wrapping into a
  // ParseError happens once after it.
  const auto message = std::visit(
      [](const auto& d) -> std::optional<std::string> {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, Truncated>) {
          // The inner distribution goes first, so the user hears about a bad parameter before a
          // bad bound, and the probability between the bounds is computed only from parameters
          // that passed.
          if (auto inner = d.inner->validate(); !inner) return inner.error().message;
          // NaN needs its own test because the order rule below looks only at pairs: a single NaN
          // bound with the other side open would pass it. Infinite bounds are not refused here.
          if ((d.lo && std::isnan(*d.lo)) || (d.hi && std::isnan(*d.hi))) {
            return "Truncation requires its bounds to be numbers (got NaN).";
          }
          if (d.lo && d.hi && !(*d.lo < *d.hi)) {
            return fmt::format("Truncation requires Minimum < Maximum {}.", both(*d.lo, *d.hi));
          }
          // Bounds in the right order can still miss the distribution: a Uniform from 0 to 10 cut
          // to 20 and 30 has mass 0. The small threshold also refuses cuts so far out in a tail
          // that almost nothing is left.
          if (Dist(d).trunc_window().mass <= 1e-12) {
            return fmt::format(
                "These truncation bounds leave no probability between them — {} produces essentially nothing in that "
                "range.",
                d.inner->short_name());
          }
          return std::nullopt;
        } else {
          // Keep this order: the kind's rules give the most specific message, the finiteness check
          // catches what their comparisons let through, and count_rule needs both to have passed.
          if (auto m = rules_of(d)) return m;
          if (auto m = finite_rule(d)) return m;
          return count_rule(d);
        }
      },
      v_);
  if (message) return fail(*message);
  return {};
}

}  // namespace sim::dist
