// Reading the MC_ worksheet functions from parsed formulas.

#include "sim/mcfn.h"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"
#include "sim/dist_table.h"
#include "sim/formula_scan.h"

namespace sim::mcfn {

namespace ast = engine_core::ast;
using dist::Dist;
using dist::Kind;
using engine_core::unicode::ascii_iequal;
using engine_core::unicode::trim;
using ErrKind = DefinitionError::Kind;

namespace {

// The second field counts the trailing value argument too: MC_NORMAL has 3, two parameters and the
// displayed value. Every count is at least 2, which read_assumption relies on when it splits off
// the last argument. Truncated has no row, because MC_TRUNC and MC_TRUNCP wrap another function
// instead of naming a distribution.
constexpr std::array<Function, dist::KIND_COUNT> FUNCTIONS = {{
    {"MC_TRIANG", 4, Kind::Triangular},
    {"MC_PERT", 4, Kind::BetaPert},
    {"MC_NORMAL", 3, Kind::Normal},
    {"MC_LOGNORMAL", 3, Kind::Lognormal},
    {"MC_UNIFORM", 3, Kind::Uniform},
    {"MC_DISCRETE", 3, Kind::Discrete},
    {"MC_BERNOULLI", 2, Kind::Bernoulli},
    {"MC_BETA", 5, Kind::Beta},
    {"MC_EXPON", 2, Kind::Exponential},
    {"MC_GAMMA", 3, Kind::Gamma},
    {"MC_WEIBULL", 3, Kind::Weibull},
    {"MC_RAYLEIGH", 2, Kind::Rayleigh},
    {"MC_FRECHET", 3, Kind::Frechet},
    {"MC_LOGISTIC", 3, Kind::Logistic},
    {"MC_STUDENTT", 4, Kind::StudentT},
    {"MC_GUMBELMAX", 3, Kind::GumbelMax},
    {"MC_POISSON", 2, Kind::Poisson},
    {"MC_BINOMIAL", 3, Kind::Binomial},
    {"MC_GEOMETRIC", 2, Kind::Geometric},
    {"MC_HYPGEOM", 4, Kind::Hypergeometric},
    {"MC_MODPERT", 5, Kind::ModifiedPert},
    {"MC_TRAPEZOID", 5, Kind::Trapezoidal},
    {"MC_COSINE", 3, Kind::Cosine},
    {"MC_POWER", 4, Kind::PowerFunction},
    {"MC_RECIP", 3, Kind::Reciprocal},
    {"MC_ERLANG", 3, Kind::Erlang},
    {"MC_CHISQ", 2, Kind::ChiSquared},
    {"MC_F", 3, Kind::F},
    {"MC_PARETO", 3, Kind::Pareto},
    {"MC_LOGLOGISTIC", 3, Kind::LogLogistic},
    {"MC_INVGAUSS", 3, Kind::InverseGaussian},
    {"MC_INVGAMMA", 3, Kind::InverseGamma},
    {"MC_LAPLACE", 3, Kind::Laplace},
    {"MC_CAUCHY", 3, Kind::Cauchy},
    {"MC_GUMBELMIN", 3, Kind::GumbelMin},
    {"MC_NEGBINOM", 3, Kind::NegativeBinomial},
    {"MC_DUNIFORM", 3, Kind::DiscreteUniform},
    {"MC_BETABINOM", 4, Kind::BetaBinomial},
    {"MC_LOGARITHMIC", 2, Kind::Logarithmic},
    {"MC_HISTOGRAM", 4, Kind::Histogram},
    {"MC_CUMUL", 3, Kind::Cumulative},
    {"MC_RESAMPLE", 2, Kind::Resample},
}};

// The parameters of the kinds whose arguments are lists, in argument order: the key that names
// an argument in messages and the label the reference table shows.
struct ListArg {
  std::string_view key;
  std::string_view label;
};
// read_dist picks the entries of these tables by position, so their order has to match the order
// of the call's arguments; otherwise a message would name the wrong argument.
constexpr std::array<ListArg, 2> DISCRETE_ARGS = {{{"values", "Values"}, {"weights", "Weights"}}};
constexpr std::array<ListArg, 2> CUMULATIVE_ARGS = {{{"values", "Values"}, {"probabilities", "Cumulative probabilities"}}};
constexpr std::array<ListArg, 3> HISTOGRAM_ARGS = {{{"min", "Minimum"}, {"max", "Maximum"}, {"weights", "Weights"}}};
constexpr std::array<ListArg, 1> RESAMPLE_ARGS = {{{"values", "Values"}}};

// An empty span marks a kind whose parameters are single numbers; parameter_labels then takes the
// labels from the distribution table.
std::span<const ListArg> list_args(Kind kind) {
  switch (kind) {
    case Kind::Discrete: return DISCRETE_ARGS;
    case Kind::Cumulative: return CUMULATIVE_ARGS;
    case Kind::Histogram: return HISTOGRAM_ARGS;
    case Kind::Resample: return RESAMPLE_ARGS;
    default: return {};
  }
}

// Names the grammar owns but that do not stand for a distribution, so function() finds nothing for
// them. is_grammar_name needs them to catch such a call buried inside a larger formula.
constexpr std::array<std::string_view, 5> OTHER_NAMES = {"MC_STATIC", "MC_TRUNC", "MC_TRUNCP", "MC_OUTPUT",
                                                         "MC_CORRMAT"};

// Syntax errors are about the shape of a call: its name, its argument count or its place in the
// formula. Parameter errors are about what a well-shaped call holds.
DefinitionError syntax(std::string message) { return DefinitionError{ErrKind::Syntax, std::move(message)}; }
DefinitionError parameter(std::string message) { return DefinitionError{ErrKind::Parameter, std::move(message)}; }
tl::unexpected<DefinitionError> fail_syntax(std::string message) { return tl::unexpected(syntax(std::move(message))); }
tl::unexpected<DefinitionError> fail_parameter(std::string message) {
  return tl::unexpected(parameter(std::move(message)));
}

std::string num(double v) { return dist::message_number(v); }
std::string shown(const Expr& e) { return e.display(); }

// A call's name without storage prefixes equals `name` (ASCII case ignored).
bool named(const ast::Call& call, std::string_view name) {
  return ascii_iequal(engine_core::parser::strip_fn_prefixes(call.name), name);
}
// Gives null both for an expression that is no call and for a call of another name. It does not
// look through parentheses, so callers unwrap the expression first.
const ast::Call* call_named(const Expr& e, std::string_view name) {
  const auto* call = e.as<ast::Call>();
  return call && named(*call, name) ? call : nullptr;
}

// The result refers into the tree of `e` and is not a copy, so it is valid only as long as that
// tree.
const Expr& through_groups(const Expr& e) {
  const Expr* at = &e;
  while (const auto* g = at->as<ast::Group>()) at = &g->inner.get();
  return *at;
}

// A literal number: a number, or one in parentheses, behind a sign or followed by "%".
std::optional<double> number(const Expr& e) {
  // Iterative over the wrappers, so that a long run of signs costs no stack. A sign commutes
  // exactly with a division by 100, so the value is the number divided by 100 once per "%",
  // innermost first, then negated once per minus.
  bool negative = false;
  // For -(5%)% the walk sees one minus and two percents: 5 becomes 0.05, then 0.0005, and is
  // negated last to -0.0005.
  std::size_t percents = 0;
  const Expr* at = &e;
  for (;;) {
    if (const auto* n = at->as<ast::Number>()) {
      double v = n->value;
      // Dividing step by step gives the result the nested percents have; one division by a power
      // of 100 could round differently.
      for (std::size_t i = 0; i < percents; ++i) v /= 100;
      return negative ? -v : v;
    }
    if (const auto* g = at->as<ast::Group>()) {
      at = &g->inner.get();
    } else if (const auto* u = at->as<ast::Unary>()) {
      // Two minuses cancel, so -(-3) is 3. A sign other than Neg changes nothing.
      if (u->op == ast::UnOp::Neg) negative = !negative;
      at = &u->operand.get();
    } else if (const auto* p = at->as<ast::Percent>()) {
      ++percents;
      at = &p->operand.get();
    } else {
      // A reference, a text or arithmetic such as 1+2 ends here. Nothing is computed, so the
      // caller decides whether a reference is acceptable in this place.
      return std::nullopt;
    }
  }
}

// A literal text, trimmed; none for a blank text or an empty place.
tl::expected<std::optional<std::string>, DefinitionError> text(const Expr& e, std::string_view label) {
  // Three outcomes have to be told apart: a text, no text, and an error for anything else such as
  // a number or a reference. A blank text counts as none, so " " and an empty argument mean the
  // same.
  if (const auto* t = e.as<ast::Text>()) {
    const std::string_view trimmed = trim(t->value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  if (e.is<ast::Missing>()) return std::nullopt;
  return fail_parameter(fmt::format("{} must be text, got `{}`", label, shown(e)));
}

// Looks at the node itself and not inside parentheses, so scalar and bound pass it an expression
// already taken through through_groups.
bool is_reference(const Expr& e) {
  return e.is<ast::Cell>() || e.is<ast::Range>() || e.is<ast::Name>() || e.is<ast::Structured>() ||
         e.is<ast::External>();
}

// A reference through the reader: its number, or why it has none.
tl::expected<double, DefinitionError> resolved(const Expr& ref, std::string_view function, std::string_view label,
                                               const Reader& reader) {
  // An empty Reader means there is no model to read from, as in dist_from_args and
  // parse_assumption. The message then says when the value will be read instead of calling the
  // reference wrong.
  if (!reader) {
    return fail_parameter(fmt::format("{}'s `{}` is `{}`, a cell reference — its value is read when the model is checked",
                                      function, label, shown(ref)));
  }
  auto value = reader(ref);
  // The reader's error text completes the sentence after "which", so a reader has to word it as a
  // verb phrase. The probe in declared returns an empty text, and declared drops this message.
  if (!value) return fail_parameter(fmt::format("{}'s `{}` reads `{}`, which {}", function, label, shown(ref), value.error()));
  return *value;
}

// Accepts a literal first and then a bare reference, with or without parentheses. Arithmetic on a
// reference is refused: -A1 is neither a literal nor a reference node, so it gets the last
// message.
tl::expected<double, DefinitionError> scalar(const Expr& e, std::string_view function, std::string_view label,
                                             const Reader& reader) {
  if (const auto v = number(e)) return *v;
  const Expr& inner = through_groups(e);
  if (is_reference(inner)) return resolved(inner, function, label, reader);
  return fail_parameter(
      fmt::format("{}'s `{}` must be a number or a cell reference, got `{}`", function, label, shown(e)));
}

tl::expected<std::vector<double>, DefinitionError> array(const Expr& e, std::string_view function,
                                                         std::string_view label) {
  // These references get a message of their own because a range is the likely thing to write here.
  // No reader is passed in, so a list cannot come from cells even when single parameters can.
  if (e.is<ast::Cell>() || e.is<ast::Range>() || e.is<ast::Name>()) {
    return fail_parameter(
        fmt::format("{}'s {} is `{}`, a reference; only array literals are supported", function, label, shown(e)));
  }
  const auto* a = e.as<ast::Array>();
  if (!a) return fail_parameter(fmt::format("{}'s {} must be an array literal, got `{}`", function, label, shown(e)));
  std::vector<double> out;
  // Rows are joined one after another, so {1,2;3,4} gives 1, 2, 3, 4, and a column {1;2;3} reads
  // the same as a row {1,2,3}. Lists that belong together are paired by this order.
  for (const auto& row : a->rows) {
    for (const auto& item : row) {
      // Items go through number, so -1 and 5% are accepted inside a list while a text or a logical
      // value is not.
      const auto v = number(item);
      if (!v) return fail_parameter(fmt::format("{} {} contains `{}`, not a number", function, label, shown(item)));
      out.push_back(*v);
    }
  }
  return out;
}

// The variant of a scalar kind from its values in field order.
template <std::size_t... I>
Dist scalar_dist(Kind kind, const std::array<double, 4>& values, std::index_sequence<I...>) {
  using Makers = Dist (*)(const std::array<double, 4>&);
  // One maker per alternative of the variant, indexed by the kind's integer value. That works only
  // while the Kind enumerators stand in the same order as the alternatives of Dist::Variant; a
  // change to one order needs the same change to the other.
  static constexpr Makers makers[] = {[](const std::array<double, 4>& v) -> Dist {
    using T = std::variant_alternative_t<I, Dist::Variant>;
    // The table needs an entry for each alternative, and from_values is used just for scalar
    // kinds. The else branch fills the places of the others, which read_dist deals with before it
    // gets to scalar_dist.
    if constexpr (dist::table::is_scalar_kind<T>) {
      return dist::table::from_values<T>(v);
    } else {
      return dist::Triangular{v[0], v[1], v[2]};  // never asked for
    }
  }...};
  return makers[static_cast<std::size_t>(kind)](values);
}

// The parameters of one function, read in table order with the reader.
tl::expected<Dist, DefinitionError> read_dist(const Function& f, std::span<const Expr> params, const Reader& reader) {
  // Parameters are indexed without a check, so the caller must already have compared their number
  // with the table. The result is not validated here either: dist_from_args and read_assumption
  // call validate() on it.
  const std::string_view name = f.name;
  switch (f.kind) {
    case Kind::Discrete: {
      auto values = array(params[0], name, DISCRETE_ARGS[0].key);
      if (!values) return tl::unexpected(values.error());
      auto weights = array(params[1], name, DISCRETE_ARGS[1].key);
      if (!weights) return tl::unexpected(weights.error());
      // The sizes are compared before the pairing loop, which uses one index for both lists.
      // {1,2,3} with {0.5,0.5} stops here with 3 values and 2 weights.
      if (values->size() != weights->size()) {
        return fail_parameter(fmt::format("MC_DISCRETE has {} values and {} weights", values->size(), weights->size()));
      }
      if (values->empty()) return fail_parameter("MC_DISCRETE with no outcomes");
      std::vector<dist::Outcome> outcomes;
      for (std::size_t i = 0; i < values->size(); ++i) outcomes.push_back({(*values)[i], (*weights)[i]});
      return Dist::discrete(std::move(outcomes));
    }
    case Kind::Cumulative: {
      auto values = array(params[0], name, CUMULATIVE_ARGS[0].key);
      if (!values) return tl::unexpected(values.error());
      auto probs = array(params[1], name, CUMULATIVE_ARGS[1].key);
      if (!probs) return tl::unexpected(probs.error());
      if (values->size() != probs->size()) {
        return fail_parameter(
            fmt::format("MC_CUMUL has {} values and {} probabilities", values->size(), probs->size()));
      }
      std::vector<dist::Point> points;
      for (std::size_t i = 0; i < values->size(); ++i) points.push_back({(*values)[i], (*probs)[i]});
      return Dist::cumulative(std::move(points));
    }
    case Kind::Histogram: {
      // The two ends may be cell references while the weights have to be an array literal, so a
      // histogram can depend on cells through its ends alone.
      auto lo = scalar(params[0], name, HISTOGRAM_ARGS[0].key, reader);
      if (!lo) return tl::unexpected(lo.error());
      auto hi = scalar(params[1], name, HISTOGRAM_ARGS[1].key, reader);
      if (!hi) return tl::unexpected(hi.error());
      auto weights = array(params[2], name, HISTOGRAM_ARGS[2].key);
      if (!weights) return tl::unexpected(weights.error());
      return dist::Histogram{*lo, *hi, std::move(*weights)};
    }
    case Kind::Resample: {
      auto values = array(params[0], name, RESAMPLE_ARGS[0].key);
      if (!values) return tl::unexpected(values.error());
      return Dist::resample(std::move(*values));
    }
    case Kind::Truncated: return fail_parameter(fmt::format("unhandled {}", name));
    default: break;
  }
  const auto& info = dist::table::info(f.kind);
  // Four places are the most a scalar kind can fill, as in MC_MODPERT and MC_TRAPEZOID with their
  // 5 arguments. A kind with fewer parameters leaves the rest at 0, and a kind with more would
  // need this array and scalar_dist widened together.
  std::array<double, 4> values{};
  for (int i = 0; i < info.count; ++i) {
    auto v = scalar(params[static_cast<std::size_t>(i)], name, info.params[static_cast<std::size_t>(i)].key, reader);
    // The first parameter that cannot be read ends the loop, so the ones after it are not looked
    // at. declared depends on this order when it decides whether a formula is waiting for a cell.
    if (!v) return tl::unexpected(v.error());
    values[static_cast<std::size_t>(i)] = *v;
  }
  return scalar_dist(f.kind, values, std::make_index_sequence<dist::KIND_COUNT>{});
}

// What the last argument of a distribution call says: the value the cell displays, and the
// assumption's name and correlation tag where given. A plain number leaves the name empty and the
// tag unset.
struct Static {
  double value = 0;
  std::string name;
  std::optional<Tag> tag;
};

// The trailing argument: MC_STATIC(value, name, group) or a literal number.
tl::expected<Static, DefinitionError> read_static(std::string_view function, const Expr& last) {
  // MC_STATIC(100,"Price","Costs=0.5") gives the value 100, the name Price and the tag Costs with
  // coefficient 0.5. A plain 100 gives just the value.
  const Expr& e = through_groups(last);
  if (const auto* call = call_named(e, "MC_STATIC")) {
    if (call->args.size() != 3) {
      return fail_syntax(
          fmt::format("MC_STATIC takes 3 arguments (value, name, correlation group), got {}", call->args.size()));
    }
    // The displayed value has to be a literal, and no reader is taken here. That lets pending_head
    // get it from a formula whose parameters cannot be read yet.
    const auto value = number(call->args[0]);
    if (!value) {
      return fail_parameter(fmt::format("MC_STATIC's value must be a literal number, got `{}`", shown(call->args[0])));
    }
    // The group is read before the name, so when both are wrong the message is about the group.
    auto group = text(call->args[2], "correlation group");
    if (!group) return tl::unexpected(group.error());
    // A blank group becomes an empty text, for which parse_tag returns no tag rather than an
    // error.
    auto parsed = parse_tag(group->value_or(""));
    if (!parsed) return fail_parameter(parsed.error());
    auto name = text(call->args[1], "name");
    if (!name) return tl::unexpected(name.error());
    return Static{*value, name->value_or(""), std::move(*parsed)};
  }
  if (const auto v = number(e)) return Static{*v, {}, std::nullopt};
  return fail_syntax(fmt::format("{}'s last argument must be MC_STATIC(value, name, group) or a literal number, got `{}`",
                                 function, shown(last)));
}

std::string all_names() {
  std::string out;
  for (const auto& f : FUNCTIONS) {
    if (!out.empty()) out += ", ";
    out += f.name;
  }
  return out;
}

// Like scalar, but an empty argument is allowed and gives no value, which read_truncation takes as
// an open end. The outer layer of the result tells a failure from an open end.
tl::expected<std::optional<double>, DefinitionError> bound(const Expr& e, std::string_view function,
                                                           std::string_view label, const Reader& reader) {
  if (e.is<ast::Missing>()) return std::nullopt;
  if (const auto v = number(e)) return *v;
  const Expr& inner = through_groups(e);
  if (is_reference(inner)) {
    auto v = resolved(inner, function, label, reader);
    if (!v) return tl::unexpected(v.error());
    return *v;
  }
  return fail_parameter(
      fmt::format("{}'s `{}` must be a number, a cell reference, or empty, got `{}`", function, label, shown(e)));
}

using Read = tl::expected<std::optional<Declaration>, DefinitionError>;

// Works together with read_assumption: that function hands truncations here, and this one calls it
// back for the first argument. Truncations can therefore be nested, and each level checks its own
// result.
Read read_truncation(const ast::Call& call, bool percentiles, const Reader& reader) {
  const std::string_view function = percentiles ? "MC_TRUNCP" : "MC_TRUNC";
  if (call.args.size() != 3) {
    return fail_syntax(fmt::format("{} takes 3 arguments (the assumption, {}), got {}. Leave a bound empty for an open end",
                                   function, percentiles ? "a lower and an upper percentile" : "a minimum and a maximum",
                                   call.args.size()));
  }
  // The inner assumption comes back already validated, with its displayed value checked against
  // the distribution before truncation. Its own errors are passed on unchanged.
  auto inner = read_assumption(call.args[0], reader);
  if (!inner) return inner;
  // The first argument read without error but declares nothing, as in MC_TRUNC(A1,0,10), so there
  // is no distribution to cut.
  if (!*inner) {
    return fail_syntax(fmt::format("{}'s first argument must be an assumption, got `{}`", function, shown(call.args[0])));
  }
  auto lo = bound(call.args[1], function, percentiles ? "lower percentile" : "minimum", reader);
  if (!lo) return tl::unexpected(lo.error());
  auto hi = bound(call.args[2], function, percentiles ? "upper percentile" : "maximum", reader);
  if (!hi) return tl::unexpected(hi.error());
  // Name, displayed value and correlation group are kept from the inner assumption; just the
  // distribution is replaced below.
  Declaration d = std::move(**inner);
  std::optional<Dist> truncated;
  if (percentiles) {
    // This can fail by itself, before there is a distribution to validate. Bounds given as values
    // are wrapped directly instead, and their first check is the validate() below.
    auto t = dist::truncate_at_percentiles(d.dist, *lo, *hi);
    if (!t) return fail_parameter(t.error().message);
    truncated = std::move(*t);
  } else {
    truncated = Dist(dist::Truncated{d.dist, *lo, *hi, dist::TruncBy{dist::TruncBy::Absolute{}}});
  }
  if (auto valid = truncated->validate(); !valid) return fail_parameter(valid.error().message);
  // The displayed value passed the check of the inner distribution but may lie in the part cut
  // off. MC_TRUNC(MC_NORMAL(100,10,150),,120) stops here: a normal can give 150, yet the upper
  // bound is 120.
  if (!truncated->supports(d.static_value)) {
    return fail_parameter(fmt::format("the displayed value {} is outside the truncation bounds", num(d.static_value)));
  }
  d.dist = std::move(*truncated);
  return std::optional<Declaration>(std::move(d));
}

// The first call of a grammar name in pre-order, the root itself only when asked.
const ast::Call* first_grammar_call(const Expr& root, bool with_root) {
  const ast::Call* found = nullptr;
  root.walk([&](const Expr& e) {
    // The walk goes on after a hit, so the test of `found` is what keeps the first call and not
    // the last. The root is recognised by its address, since an equal call deeper down must still
    // be found.
    if (found || (!with_root && &e == &root)) return;
    if (const auto* call = e.as<ast::Call>(); call && is_grammar_name(call->name)) found = call;
  });
  return found;
}

bool holds_unwritable_number(const Expr& root) {
  bool found = false;
  root.walk([&](const Expr& e) {
    // A literal too large for a double is held as infinity, which has no number text to be written
    // back as.
    if (const auto* n = e.as<ast::Number>(); n && !std::isfinite(n->value)) found = true;
  });
  return found;
}

tl::expected<Declared, DefinitionError> not_whole(const ast::Call& call, const Expr& formula) {
  return fail_syntax(fmt::format(
      "{} must be the whole formula of its cell, not part of `{}`. Put it in a cell of its own and refer to that cell",
      engine_core::parser::normalise_fn(call.name), shown(formula)));
}

// Down through parentheses, SINGLE and the first argument of truncations to the distribution
// call of a pending assumption, and its head.
std::optional<Head> pending_head(const Expr& formula) {
  // Covers the formulas for which read_assumption asked for a cell value. It repeats the checks
  // that need no cell, and anything that does not fit gives no head, for which declared has a
  // general message.
  const Expr* at = &formula;
  for (;;) {
    at = &through_groups(*at);
    const auto* call = at->as<ast::Call>();
    if (!call) return std::nullopt;
    // The bounds of a truncation are passed over, so the head describes the inner distribution
    // alone. In MC_TRUNC(MC_NORMAL(A1,10,100),0,200) it names MC_NORMAL, displays 100 and lists
    // the parameters A1 and 10.
    if ((named(*call, "SINGLE") || named(*call, "MC_TRUNC") || named(*call, "MC_TRUNCP")) && !call->args.empty()) {
      at = &call->args[0];
      continue;
    }
    const Function* f = function(call->name);
    if (!f || call->args.size() != f->arguments) return std::nullopt;
    auto trailing = read_static(f->name, call->args.back());
    if (!trailing) return std::nullopt;
    Head head;
    head.canonical = std::string(f->name);
    head.static_value = trailing->value;
    head.name = std::move(trailing->name);
    if (trailing->tag) {
      head.correlation_group = std::move(trailing->tag->group);
      head.group_rho = trailing->tag->rho;
    }
    // The last argument is left out because its content is already in the other fields. Parameters
    // are kept as text, since a reference has no number at this point.
    for (std::size_t i = 0; i + 1 < call->args.size(); ++i) head.params.push_back(shown(call->args[i]));
    return head;
  }
}

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run of the program.
std::span<const Function> functions() { return FUNCTIONS; }

// The trailing value argument gets no label, so the result is one shorter than the function's
// argument count: MC_HISTOGRAM takes 4 and gives Minimum, Maximum and Weights.
std::vector<std::string_view> parameter_labels(const Function& f) {
  std::vector<std::string_view> out;
  if (const auto list = list_args(f.kind); !list.empty()) {
    for (const auto& a : list) out.push_back(a.label);
    return out;
  }
  const auto& info = dist::table::info(f.kind);
  for (int i = 0; i < info.count; ++i) out.push_back(info.params[static_cast<std::size_t>(i)].label);
  return out;
}

// Returns a pointer into the constant table that the caller does not own, or null for any other
// name, including MC_TRUNC and MC_STATIC.
const Function* function(std::string_view name) {
  const std::string_view bare = engine_core::parser::strip_fn_prefixes(name);
  for (const auto& f : FUNCTIONS) {
    if (ascii_iequal(bare, f.name)) return &f;
  }
  return nullptr;
}

const Function& function_of(Kind kind) {
  for (const auto& f : FUNCTIONS) {
    if (f.kind == kind) return f;
  }
  // A kind without a row, such as Truncated, gets the first row, MC_TRIANG. The answer has a
  // meaning just for kinds that are in the table.
  return FUNCTIONS[0];
}

// Wider than is_grammar_name: MC_FOO passes here and fails there. read_assumption uses that
// difference to report a misspelt function.
bool is_mc_name(std::string_view name) {
  const std::string_view bare = engine_core::parser::strip_fn_prefixes(name);
  return bare.size() >= 3 && ascii_iequal(bare.substr(0, 3), "MC_");
}

bool is_grammar_name(std::string_view name) {
  // Every grammar name starts with "MC_": most calls are decided by their first letters.
  if (!is_mc_name(name)) return false;
  // The other names are compared as they stand, so the prefixes have to be gone first; function
  // strips them for itself.
  const std::string_view bare = engine_core::parser::strip_fn_prefixes(name);
  if (function(bare)) return true;
  for (const auto other : OTHER_NAMES) {
    if (ascii_iequal(bare, other)) return true;
  }
  return false;
}

// Removes parentheses, one SINGLE with a single argument, and the parentheses inside it. A second
// SINGLE further in stays, and so does one with another number of arguments. The result refers
// into the given formula.
const Expr& through_at(const Expr& formula) {
  const Expr& e = through_groups(formula);
  if (const auto* call = call_named(e, "SINGLE"); call && call->args.size() == 1) return through_groups(call->args[0]);
  return e;
}

// Goes by the name alone. An MC_OUTPUT with wrong arguments is still an output here, while
// declared returns an error for it.
bool is_output(const Expr& formula) { return call_named(through_at(formula), "MC_OUTPUT") != nullptr; }

// Takes the parameters without the trailing value argument, hence the count less one. There is no
// displayed value to compare with the distribution, so validate() is the last check.
tl::expected<dist::Dist, DefinitionError> dist_from_args(std::string_view name, std::span<const Expr> args) {
  const Function* f = function(name);
  if (!f) return fail_syntax(fmt::format("{} is not one of Vantrio's functions", name));
  if (args.size() != f->arguments - 1) {
    return fail_syntax(fmt::format("{} takes {} parameters, got {}", f->name, f->arguments - 1, args.size()));
  }
  // With an empty Reader a cell reference among the parameters is an error, so the distribution
  // has to be written in literals.
  auto d = read_dist(*f, args, Reader{});
  if (!d) return d;
  if (auto valid = d->validate(); !valid) return fail_parameter(valid.error().message);
  return d;
}

// An empty result means the formula declares no assumption and is not an error; an error means it
// tries to declare one and fails. The checks run from shape to content: argument count, last
// argument, parameters, validity, displayed value.
Read read_assumption(const Expr& formula, const Reader& reader) {
  const Expr& e = through_at(formula);
  const auto* call = e.as<ast::Call>();
  if (!call) return std::nullopt;
  if (named(*call, "MC_TRUNC")) return read_truncation(*call, false, reader);
  if (named(*call, "MC_TRUNCP")) return read_truncation(*call, true, reader);
  if (const Function* f = function(call->name)) {
    if (call->args.size() != f->arguments) {
      return fail_syntax(fmt::format("{} takes {} arguments, got {}", f->name, f->arguments, call->args.size()));
    }
    // Read before the parameters on purpose of order: a bad last argument is then reported before
    // the reader is asked for anything, so declared returns that error and does not call the
    // formula pending.
    auto trailing = read_static(f->name, call->args.back());
    if (!trailing) return tl::unexpected(trailing.error());
    auto d = read_dist(*f, std::span<const Expr>(call->args).first(call->args.size() - 1), reader);
    if (!d) return tl::unexpected(d.error());
    // Validity comes before supports(), so the displayed value is compared with a distribution
    // whose parameters have been accepted.
    if (auto valid = d->validate(); !valid) return fail_parameter(valid.error().message);
    // The value shown in the cell must be one the distribution can give. MC_UNIFORM(0,10,12) is
    // refused because 12 lies outside 0 to 10.
    if (!d->supports(trailing->value)) {
      return fail_parameter(fmt::format("the displayed value {} is outside what {}{} can produce",
                                        num(trailing->value), f->name, describe_support(*d)));
    }
    Declaration out{std::move(*d), std::move(trailing->name), trailing->value, std::nullopt, std::nullopt};
    if (trailing->tag) {
      // A tag without a coefficient sets the group and leaves group_rho empty, so the two are not
      // tied to each other.
      out.correlation_group = std::move(trailing->tag->group);
      out.group_rho = trailing->tag->rho;
    }
    return std::optional<Declaration>(std::move(out));
  }
  if (named(*call, "MC_STATIC")) {
    return fail_syntax(fmt::format(
        "MC_STATIC on its own does not declare an assumption — it belongs in the last argument of one of {}",
        all_names()));
  }
  // A misspelt name of the grammar's own namespace would otherwise make the cell a plain formula
  // and the model silently one assumption short.
  if (is_mc_name(call->name) && !is_grammar_name(call->name)) {
    return fail_syntax(
        fmt::format("{} is not one of Vantrio's functions", engine_core::parser::strip_fn_prefixes(call->name)));
  }
  // Ordinary functions such as SUM end here, and so do MC_OUTPUT and MC_CORRMAT, which declared
  // and corrmat_name recognise for themselves.
  return std::nullopt;
}

// Classifies a formula without any cell values. An output is settled first, then the formula is
// read as an assumption with a reader that refuses each request, and the rest is plain unless an
// MC_ call sits inside it.
tl::expected<Declared, DefinitionError> declared(const Expr& formula) {
  const Expr& e = through_at(formula);
  if (const auto* call = call_named(e, "MC_OUTPUT")) {
    // The name has to be a literal text because nothing is evaluated here. It is stored as
    // written, without trimming.
    if (call->args.size() == 2 && call->args[1].is<ast::Text>() && !call->args[0].is<ast::Missing>()) {
      // The reported formula is computed by the engine every trial: an MC_ call inside it
      // would never be sampled.
      if (const auto* nested = first_grammar_call(call->args[0], true)) return not_whole(*nested, formula);
      // Only a damaged or hand-made file holds a number past Excel's largest (1E999 reads as
      // infinite): the reported formula would be written back with a name in its place, and
      // the forecast would no longer read back as itself.
      if (holds_unwritable_number(call->args[0])) {
        return fail_syntax("MC_OUTPUT: the formula it reports holds a number larger than any Excel can hold");
      }
      return Forecast{call->args[0], call->args[1].as<ast::Text>()->value};
    }
    return fail_syntax("MC_OUTPUT: takes the formula it reports and a name in quotes, as in MC_OUTPUT(SUM(A1:A5),\"Total cost\")");
  }
  bool probed = false;
  // The probe gives no value; it just records that one was asked for. This separates a formula
  // that is wrong from one that waits for a cell: MC_NORMAL("x",10,100) fails without touching it,
  // MC_NORMAL(A1,10,100) sets the flag.
  const Reader probe = [&probed](const Expr&) -> tl::expected<double, std::string> {
    probed = true;
    return tl::unexpected(std::string());
  };
  auto read = read_assumption(formula, probe);
  if (read) {
    if (*read) return Assumption{std::move(**read)};
    // Not an assumption: an MC_ call below the top would reach the engine, which cannot
    // evaluate it, and the cell would silently stop being what the user declared.
    if (const auto* nested = first_grammar_call(e, false)) return not_whole(*nested, formula);
    // A top-level MC_CORRMAT also counts as plain, since the search above leaves out the root;
    // corrmat_name is what identifies it.
    return Plain{};
  }
  // Without a request to the probe the error comes from the formula itself and no cell value could
  // cure it, so it is returned as it is.
  if (!probed) return tl::unexpected(std::move(read.error()));
  // Parameters after the first reference have not been checked yet. MC_NORMAL(A1,"x",100) is
  // pending here, and the text is refused once A1 can be read.
  if (auto head = pending_head(formula)) return Pending{std::move(*head)};
  return fail_parameter("its displayed value could not be read");
}

// Text that does not parse is plain rather than an error: without a tree there is no declaration
// to report on.
tl::expected<Declared, DefinitionError> declared_text(std::string_view text) {
  auto tree = engine_core::parser::parse(text);
  if (!tree) return Plain{};
  return declared(*tree);
}

// Text that does not parse and text that declares nothing both give an empty result. A cell
// reference in a parameter is an error here, because the Reader is empty.
Read parse_assumption(std::string_view text) {
  auto tree = engine_core::parser::parse(text);
  if (!tree) return std::nullopt;
  return read_assumption(*tree, Reader{});
}

namespace {

using formula_scan::past_brackets;
using formula_scan::past_quoted;

// The characters that can make up one word of a formula. output_arguments compares whole words, so
// a longer name that merely ends in MC_OUTPUT is not taken for it.
bool word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '\\';
}

// Where the arguments of the first MC_OUTPUT call of a formula text begin: just after its
// "(", outside texts, quoted sheet names and brackets.
std::optional<std::size_t> output_arguments(std::string_view body) {
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '"' || c == '\'') {
      i = past_quoted(body, i);
    } else if (c == '[') {
      i = past_brackets(body, i);
    } else if (word_char(c)) {
      const std::size_t start = i;
      while (i < body.size() && word_char(body[i])) ++i;
      // The parenthesis must follow the word directly. With a space between them nothing is found,
      // and forecast_text falls back to the canonical text.
      if (i < body.size() && body[i] == '(' &&
          engine_core::parser::normalise_fn(body.substr(start, i - start)) == "MC_OUTPUT")
        return i + 1;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// The commas that separate the arguments starting at `from`, up to the call's ")".
std::vector<std::size_t> argument_commas(std::string_view body, std::size_t from) {
  // Offsets count from the start of `body`. For MC_OUTPUT(SUM(A1,B1),"Total") the scan starts at
  // 10, skips the comma at 16 because it is one level deep, and returns just 20.
  std::vector<std::size_t> out;
  int depth = 0;
  for (std::size_t i = from; i < body.size();) {
    const char c = body[i];
    if (c == '"' || c == '\'') {
      i = past_quoted(body, i);
      continue;
    }
    if (c == '[') {
      i = past_brackets(body, i);
      continue;
    }
    if (c == '(' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '}') {
      // The scan starts inside the call, so the parenthesis that closes it brings the depth to -1
      // and ends the search. Text after the call adds no commas.
      if (--depth < 0) break;
    } else if (c == ',' && depth == 0) {
      out.push_back(i);
    }
    ++i;
  }
  return out;
}

}  // namespace

// Returns the reported formula as the user wrote it where that can be cut out of the text, and a
// text made from the tree otherwise. Formulas that are no valid output give nothing.
std::optional<std::string> forecast_text(std::string_view text) {
  auto d = declared_text(text);
  if (!d) return std::nullopt;
  // Points into `d`, which has to stay alive until the comparison and the fallback below are done.
  const auto* forecast = std::get_if<Forecast>(&*d);
  if (!forecast) return std::nullopt;
  std::string_view body = text;
  if (!body.empty() && body.front() == '=') body.remove_prefix(1);
  if (const auto start = output_arguments(body)) {
    // MC_OUTPUT takes two arguments, so well-formed text has one separating comma; a few
    // more candidates are tried at most, each parsed once.
    const auto commas = argument_commas(body, *start);
    std::size_t tried = 0;
    // Goes from the last comma backwards because the name is the last argument, so the first
    // candidate is normally the whole reported formula. The limit of 8 bounds the number of parses
    // on unusual text.
    for (auto it = commas.rbegin(); it != commas.rend() && tried < 8; ++it, ++tried) {
      const std::string_view candidate = trim(body.substr(*start, *it - *start));
      auto tree = engine_core::parser::parse(candidate);
      // A candidate counts only if it parses to the same tree as the forecast. A cut at the wrong
      // comma therefore cannot return a different formula.
      if (tree && *tree == forecast->inner) return std::string(candidate);
    }
  }
  // The canonical text: it reads back to the same expression, where the display text's
  // parentheses would read back as groups the formula never had.
  return forecast->inner.formula_text();
}

// No result means the formula is not an MC_CORRMAT call. An empty text means it is one without a
// name, and an error means its arguments are wrong. Callers have to keep the first two apart.
std::optional<tl::expected<std::string, DefinitionError>> corrmat_name(const Expr& formula) {
  const auto* call = call_named(through_at(formula), "MC_CORRMAT");
  if (!call) return std::nullopt;
  if (call->args.empty()) return std::string();
  if (call->args.size() == 1) {
    if (const auto* t = call->args[0].as<ast::Text>()) return t->value;
    if (call->args[0].is<ast::Missing>()) return std::string();
  }
  return tl::expected<std::string, DefinitionError>(
      fail_syntax("MC_CORRMAT takes the matrix's name in quotes, as in MC_CORRMAT(\"Cost drivers\")"));
}

// Text that does not parse gives the same answer as a formula that is no MC_CORRMAT call.
std::optional<tl::expected<std::string, DefinitionError>> corrmat_name_text(std::string_view text) {
  auto tree = engine_core::parser::parse(text);
  if (!tree) return std::nullopt;
  return corrmat_name(*tree);
}

tl::expected<std::optional<Tag>, std::string> parse_tag(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  // The last equals sign divides the text, so a group name may contain one itself: "A=B=0.3" is
  // the group A=B with coefficient 0.3.
  const std::size_t eq = trimmed.rfind('=');
  if (eq != std::string_view::npos) {
    const std::string_view group = trim(trimmed.substr(0, eq));
    const std::string_view written = trim(trimmed.substr(eq + 1));
    const auto rho = engine_core::value::read_decimal(written);
    // If the right side is no number or the left side is empty, the sign belongs to the name:
    // "x=y" and "=0.5" become whole group names without a coefficient.
    if (rho && !group.empty()) {
      // The ends are excluded too, so "Costs=1" is refused just like "Costs=1.2". An infinite or
      // NaN coefficient is caught by the first test.
      if (!std::isfinite(*rho) || std::fabs(*rho) >= 1) {
        return tl::unexpected(fmt::format(
            "correlation group `{}` states a coefficient of {}, which must be between -1 and 1", group, written));
      }
      return Tag{std::string(group), *rho};
    }
  }
  return Tag{std::string(trimmed), std::nullopt};
}

// The result is attached directly to a function name in a message, which is why each text begins
// with its own space and dash. An empty text means there is no limit worth stating.
std::string describe_support(const Dist& d) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        const auto range = [](double lo, double hi) { return fmt::format(" — it produces values from {} to {}", num(lo), num(hi)); };
        if constexpr (std::is_same_v<T, dist::Triangular> || std::is_same_v<T, dist::BetaPert> ||
                      std::is_same_v<T, dist::Uniform> || std::is_same_v<T, dist::Beta> ||
                      std::is_same_v<T, dist::ModifiedPert> || std::is_same_v<T, dist::Trapezoidal> ||
                      std::is_same_v<T, dist::Cosine> || std::is_same_v<T, dist::PowerFunction> ||
                      std::is_same_v<T, dist::Reciprocal> || std::is_same_v<T, dist::DiscreteUniform> ||
                      std::is_same_v<T, dist::Histogram>) {
          return range(v.min, v.max);
        } else if constexpr (std::is_same_v<T, dist::Cumulative>) {
          // An empty list has no front or back element to read, so NaN stands in for both ends of
          // the range.
          const double nan = std::nan("");
          return v.points.empty() ? range(nan, nan) : range(v.points.front().value, v.points.back().value);
        } else if constexpr (std::is_same_v<T, dist::Lognormal> || std::is_same_v<T, dist::Exponential> ||
                             std::is_same_v<T, dist::Gamma> || std::is_same_v<T, dist::Weibull> ||
                             std::is_same_v<T, dist::Rayleigh> || std::is_same_v<T, dist::Frechet> ||
                             std::is_same_v<T, dist::Erlang> || std::is_same_v<T, dist::ChiSquared> ||
                             std::is_same_v<T, dist::F> || std::is_same_v<T, dist::LogLogistic> ||
                             std::is_same_v<T, dist::InverseGaussian> || std::is_same_v<T, dist::InverseGamma>) {
          return " — it produces positive values";
        } else if constexpr (std::is_same_v<T, dist::Discrete>) {
          std::string out = " — its outcomes are ";
          for (std::size_t i = 0; i < v.outcomes.size(); ++i) {
            if (i) out += ", ";
            out += num(v.outcomes[i].value);
          }
          return out;
        } else if constexpr (std::is_same_v<T, dist::Bernoulli>) {
          return " — it produces 0 or 1";
        } else if constexpr (std::is_same_v<T, dist::Poisson> || std::is_same_v<T, dist::NegativeBinomial>) {
          return " — it produces whole numbers from 0 upwards";
        } else if constexpr (std::is_same_v<T, dist::Geometric> || std::is_same_v<T, dist::Logarithmic>) {
          return " — it produces whole numbers from 1 upwards";
        } else if constexpr (std::is_same_v<T, dist::Binomial> || std::is_same_v<T, dist::BetaBinomial>) {
          return fmt::format(" — it produces whole numbers from 0 to {}", num(v.n));
        } else if constexpr (std::is_same_v<T, dist::Hypergeometric>) {
          // With a population of 50, 30 successes and 25 draws, at least 30 + 25 - 50 = 5 draws
          // must be successes and at most min(25, 30) = 25 can be.
          return fmt::format(" — it produces whole numbers from {} to {}",
                             num(std::max(0.0, v.successes + v.draws - v.population)), num(std::min(v.draws, v.successes)));
        } else if constexpr (std::is_same_v<T, dist::Pareto>) {
          return fmt::format(" — it produces values of {} and above", num(v.xmin));
        } else if constexpr (std::is_same_v<T, dist::Resample>) {
          // Gives the number of values and not the values, which keeps the message short for a
          // long sample.
          return fmt::format(" — it only produces values from the {} it was given", v.values.size());
        } else if constexpr (std::is_same_v<T, dist::Truncated>) {
          if (v.lo && v.hi) return fmt::format(" — it is truncated to values from {} to {}", num(*v.lo), num(*v.hi));
          if (v.lo) return fmt::format(" — it is truncated to values of {} and above", num(*v.lo));
          if (v.hi) return fmt::format(" — it is truncated to values of {} and below", num(*v.hi));
          // With both ends open the truncation limits nothing, so the inner distribution's text
          // applies.
          return describe_support(*v.inner);
        } else {
          // Distributions without a branch above, such as the normal, add nothing to the message.
          return {};
        }
      },
      d.get());
}

}  // namespace sim::mcfn
