// The @RISK vocabulary and the translation of one cell; see riskplan.h.

#include "wasmapi/riskplan.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "engine_core/text/parser.h"
#include "sim/dist.h"
#include "sim/literal_text.h"
#include "sim/mcfn.h"

namespace wasmapi::riskplan {

namespace ast = engine_core::ast;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

const Expr& unparen(const Expr& e) {
  const Expr* at = &e;
  while (const auto* g = at->as<ast::Group>()) at = &g->inner.get();
  return *at;
}

bool is_reference(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Cell:
    case Expr::Kind::Range:
    case Expr::Kind::Name:
    case Expr::Kind::Structured:
    case Expr::Kind::External: return true;
    default: return false;
  }
}

// The @RISK call an argument is, through parentheses; null for anything else.
const ast::Call* risk_call(const Expr& e) {
  const auto* call = unparen(e).as<ast::Call>();
  return call != nullptr && is_risk(call->name) ? call : nullptr;
}

bool absent(const std::vector<Expr>& args, std::size_t i) { return i >= args.size() || args[i].is<ast::Missing>(); }

struct DirectRow {
  std::string_view key;
  std::string_view function;
  std::size_t parameters;
};
constexpr std::array<DirectRow, 22> kDirect{{
    {"riskpert", "MC_PERT", 3},          {"risktriang", "MC_TRIANG", 3},     {"risknormal", "MC_NORMAL", 2},
    {"risklognorm", "MC_LOGNORMAL", 2},  {"riskuniform", "MC_UNIFORM", 2},   {"riskintuniform", "MC_DUNIFORM", 2},
    {"riskgamma", "MC_GAMMA", 2},        {"riskerlang", "MC_ERLANG", 2},     {"riskweibull", "MC_WEIBULL", 2},
    {"risklogistic", "MC_LOGISTIC", 2},  {"risklaplace", "MC_LAPLACE", 2},   {"riskextvalue", "MC_GUMBELMAX", 2},
    {"riskextvaluemin", "MC_GUMBELMIN", 2}, {"riskinvgauss", "MC_INVGAUSS", 2}, {"riskbetageneral", "MC_BETA", 4},
    {"riskchisq", "MC_CHISQ", 1},        {"riskrayleigh", "MC_RAYLEIGH", 1}, {"riskpoisson", "MC_POISSON", 1},
    {"riskbernoulli", "MC_BERNOULLI", 1}, {"riskgeomet", "MC_GEOMETRIC", 1}, {"riskbinomial", "MC_BINOMIAL", 2},
    {"risknegbin", "MC_NEGBINOM", 2},
}};

struct SpecialRow {
  std::string_view key;
  Special special;
  std::string_view function;
  std::size_t parameters;
};
constexpr std::array<SpecialRow, 7> kSpecial{{
    {"riskexpon", Special::Expon, "MC_EXPON", 1},
    {"riskpareto", Special::Pareto, "MC_PARETO", 2},
    {"riskbeta", Special::Beta, "MC_BETA", 2},
    {"riskstudent", Special::Student, "MC_STUDENTT", 1},
    {"riskhypergeo", Special::Hypergeo, "MC_HYPGEOM", 3},
    {"riskdiscrete", Special::Discrete, "MC_DISCRETE", 2},
    {"riskcumul", Special::Cumul, "MC_CUMUL", 4},
}};

constexpr std::array<std::string_view, 44> kResults{
    "riskmean",           "riskstddev",          "riskvariance",         "riskmin",
    "riskmax",            "riskmode",            "riskmedian",           "riskpercentile",
    "riskpercentiled",    "riskptox",            "riskxtop",             "risktarget",
    "risktargetd",        "riskskewness",        "riskkurtosis",         "riskrange",
    "risksensitivity",    "risksensitivitystatchange", "riskdata",       "riskcorrel",
    "riskcorrectcorrmat", "riskconvergencelevel", "risksimulationinfo",  "riskcurrentiter",
    "riskcurrentsim",     "riskstoprun",         "riskresultsgraph",     "risktheomean",
    "risktheostddev",     "risktheovariance",    "risktheomin",          "risktheomax",
    "risktheomode",       "risktheomedian",      "risktheopercentile",   "risktheopercentiled",
    "risktheoptox",       "risktheoxtop",        "risktheotarget",       "risktheotargetd",
    "risktheoskewness",   "risktheokurtosis",    "risktheorange",        "risksimtable",
};

constexpr std::array<std::string_view, 38> kNoCounterpart{
    "riskgeneral",       "riskhistogrm",         "riskcumuld",            "riskduniform",
    "risktrigen",        "riskcompound",         "risksplice",            "riskresample",
    "risklognorm2",      "riskloglogistic",      "riskloguniform",        "riskpearson5",
    "riskpearson6",      "riskjohnsonsb",        "riskjohnsonsu",         "riskjohnsonmoments",
    "risklevy",          "riskvary",             "riskprojectadddelay",   "riskprojectaddcost",
    "riskprojectremovetask", "riskprojectresourceuse", "riskprojectresourceadd", "riskar1",
    "riskar2",           "riskarch1",            "riskarma11",            "riskbmmr",
    "riskbmmrjd",        "riskgarch11",          "riskgbm",               "riskgbmjd",
    "riskgbmmr",         "riskgbmmrjd",          "riskma1",               "riskma2",
    "riskapml",          "riskegarch11",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view key) {
  return std::find(table.begin(), table.end(), key) != table.end();
}

Expr literal(double x) { return Expr(ast::Number{x}); }

// A numeric literal whose value overflowed to infinity, through parentheses and signs.
bool is_infinite_literal(const Expr& tree) {
  const Expr* at = &tree;
  for (;;) {
    if (const auto* g = at->as<ast::Group>()) at = &g->inner.get();
    else if (const auto* u = at->as<ast::Unary>()) at = &u->operand.get();
    else break;
  }
  const auto* n = at->as<ast::Number>();
  return n != nullptr && !std::isfinite(n->value);
}

using Args = tl::expected<std::vector<Expr>, std::string>;

Args special_args(Special special, std::string_view s, const std::vector<const Expr*>& p) {
  std::vector<Expr> out;
  const auto add = [&](const Expr& tree, std::string_view label) -> std::optional<std::string> {
    auto read = param(s, label, tree);
    if (!read) return read.error();
    out.push_back(std::move(*read));
    return std::nullopt;
  };
  switch (special) {
    case Special::Expon: {
      const std::optional<double> m = number(*p[0]);
      if (!m) {
        if (is_infinite_literal(*p[0])) return tl::unexpected(fmt::format("{}'s mean is not a finite number", s));
        return tl::unexpected(fmt::format(
            "RiskExpon's mean is `{}`, a reference, and Vantrio's exponential takes a rate: define this assumption by "
            "hand with rate 1/mean",
            p[0]->formula_text()));
      }
      if (*m <= 0)
        return tl::unexpected(fmt::format("RiskExpon's mean is {}, which is not positive", sim::pipeline::literal_text(*m)));
      const double rate = 1 / *m;
      // A subnormal mean has no finite rate; "inf" would read back as a name.
      if (!std::isfinite(rate)) return tl::unexpected(fmt::format("{}'s rate is not a finite number", s));
      out.push_back(literal(rate));
      return out;
    }
    case Special::Pareto:
      if (auto m = add(*p[1], "a")) return tl::unexpected(*m);
      if (auto m = add(*p[0], "theta")) return tl::unexpected(*m);
      return out;
    case Special::Beta:
      if (auto m = add(*p[0], "alpha1")) return tl::unexpected(*m);
      if (auto m = add(*p[1], "alpha2")) return tl::unexpected(*m);
      out.push_back(literal(0));
      out.push_back(literal(1));
      return out;
    case Special::Student:
      out.push_back(literal(0));
      out.push_back(literal(1));
      if (auto m = add(*p[0], "degrees of freedom")) return tl::unexpected(*m);
      return out;
    case Special::Hypergeo:
      if (auto m = add(*p[2], "M")) return tl::unexpected(*m);
      if (auto m = add(*p[1], "D")) return tl::unexpected(*m);
      if (auto m = add(*p[0], "n")) return tl::unexpected(*m);
      return out;
    case Special::Discrete: {
      auto values = list(s, "values", *p[0]);
      if (!values) return tl::unexpected(values.error());
      auto probabilities = list(s, "probabilities", *p[1]);
      if (!probabilities) return tl::unexpected(probabilities.error());
      out.push_back(column(*values));
      out.push_back(column(*probabilities));
      return out;
    }
    case Special::Cumul: {
      const std::optional<double> lo = number(*p[0]);
      if (!lo) return tl::unexpected(fmt::format("{}'s minimum must be a number, got `{}`", s, p[0]->formula_text()));
      const std::optional<double> hi = number(*p[1]);
      if (!hi) return tl::unexpected(fmt::format("{}'s maximum must be a number, got `{}`", s, p[1]->formula_text()));
      auto values = list(s, "values", *p[2]);
      if (!values) return tl::unexpected(values.error());
      auto probabilities = list(s, "cumulative probabilities", *p[3]);
      if (!probabilities) return tl::unexpected(probabilities.error());
      if (values->size() != probabilities->size())
        return tl::unexpected(
            fmt::format("{} has {} values and {} probabilities", s, values->size(), probabilities->size()));
      std::vector<double> xs{*lo};
      xs.insert(xs.end(), values->begin(), values->end());
      xs.push_back(*hi);
      std::vector<double> ps{0};
      ps.insert(ps.end(), probabilities->begin(), probabilities->end());
      ps.push_back(1);
      out.push_back(column(xs));
      out.push_back(column(ps));
      return out;
    }
  }
  return out;
}

// Where a quoted-text-aware scan finds the ")" closing the "(" at `open`; npos when none.
std::size_t closing(std::string_view text, std::size_t open) {
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// The "(" that the final ")" closes, scanning backwards; npos when none.
std::size_t opening(std::string_view text) {
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ')') ++depth;
    if (c == '(' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

struct OutputShape {
  std::string_view call;  // the RiskOutput call's text
  std::string_view body;
};

std::optional<OutputShape> output_shape(std::string_view text) {
  const std::string low = lower(text);
  for (std::string_view lead : {std::string_view("riskoutput("), std::string_view("_xll.riskoutput(")}) {
    if (!starts_with(low, lead)) continue;
    const std::size_t close = closing(text, lead.size() - 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    rest = trim(rest);
    if (rest.empty() || rest.front() != '+') return std::nullopt;
    return OutputShape{text.substr(0, close + 1), trim(rest.substr(1))};
  }
  if (text.empty() || text.back() != ')') return std::nullopt;
  const std::size_t open = opening(text);
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  const std::string_view before = std::string_view(low).substr(0, open);
  std::size_t start = std::string_view::npos;
  for (std::string_view name : {std::string_view("_xll.riskoutput"), std::string_view("riskoutput")})
    if (ends_with(before, name)) {
      start = open - name.size();
      break;
    }
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(0, start);
  while (!head.empty() && (head.back() == ' ' || head.back() == '\t' || head.back() == '\r' || head.back() == '\n'))
    head.remove_suffix(1);
  if (head.empty() || head.back() != '+') return std::nullopt;
  head.remove_suffix(1);
  return OutputShape{text.substr(start), trim(head)};
}

// Whether "risk" occurs in the text in any ASCII case; allocates nothing, since every formula
// of a workbook passes here on each model check.
bool mentions_risk(std::string_view text) {
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if ((text[i] | 0x20) != 'r') continue;
    if ((text[i + 1] | 0x20) == 'i' && (text[i + 2] | 0x20) == 's' && (text[i + 3] | 0x20) == 'k') return true;
  }
  return false;
}

bool parses_to(std::string_view candidate, const Expr& tree) {
  auto parsed = engine_core::parser::parse(candidate);
  return parsed && *parsed == tree;
}

// How many candidate texts the search inside a RiskMakeInput call may parse before it settles
// for the argument's canonical text; a long argument must not cost millions of parses.
constexpr std::size_t kTypedBudget = 4096;

// The RiskMakeInput argument as the user typed it, in the trimmed formula text.
std::string typed(std::string_view text, const Expr& arg) {
  // The argument's own slice: from the call's "(" to its first top-level "," or ")".
  const std::string low = lower(text);
  const std::size_t at = low.find("riskmakeinput");
  const std::size_t open = at == std::string::npos ? std::string::npos : text.find('(', at);
  std::size_t call_end = text.size();
  if (open != std::string::npos) {
    bool quoted = false;
    int depth = 0;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '(' || c == '{' || c == '[') ++depth;
      if (c == ')' || c == '}' || c == ']') {
        if (depth == 0) {
          call_end = i;
          break;
        }
        --depth;
      }
      if (c == ',' && depth == 0) {
        const std::string_view slice = trim(text.substr(open + 1, i - open - 1));
        if (!slice.empty() && parses_to(slice, arg)) return std::string(slice);
        break;
      }
    }
    if (call_end < text.size()) {
      const std::string_view slice = trim(text.substr(open + 1, call_end - open - 1));
      if (!slice.empty() && parses_to(slice, arg)) return std::string(slice);
    }
  }
  // The boundary search, inside the call and within the budget.
  const std::size_t from = open == std::string::npos ? 0 : open;
  const std::string_view inside = text.substr(0, std::min(text.size(), call_end + 1));
  std::vector<std::size_t> bounds;
  for (std::size_t i = from; i < inside.size(); ++i)
    if (inside[i] == '(' || inside[i] == ')' || inside[i] == '+' || inside[i] == ',') bounds.push_back(i);
  bounds.push_back(0);
  bounds.push_back(inside.size());
  std::string_view best;
  std::size_t parses = 0;
  for (std::size_t i = 0; i < bounds.size(); ++i)
    for (std::size_t j = 0; j < bounds.size(); ++j) {
      const std::size_t p = bounds[i];
      const std::size_t q = bounds[j];
      if (q <= p) continue;
      const std::size_t begin = p == 0 ? 0 : p + 1;
      if (begin > q) continue;
      const std::string_view candidate = trim(inside.substr(begin, q - begin));
      if (candidate.empty() || candidate.size() <= best.size()) continue;
      if (++parses > kTypedBudget) return best.empty() ? arg.formula_text() : std::string(best);
      if (parses_to(candidate, arg)) best = candidate;
    }
  return best.empty() ? arg.formula_text() : std::string(best);
}

// The first @RISK call of a tree, as the formula spells its last segment; empty without one.
std::string first_risk(std::string_view text, const Expr& tree) {
  std::vector<std::string> calls;
  risk_calls(tree, calls);
  return calls.empty() ? std::string() : spelled(text, last_segment(calls.front()));
}

}  // namespace

// --- the vocabulary ---

std::string_view last_segment(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

bool is_risk(std::string_view name) {
  const std::string_view last = last_segment(name);
  return last.size() >= 5 && lower(last.substr(0, 4)) == "risk";
}

std::string spelled(std::string_view formula, std::string_view name) {
  const std::string low = lower(formula);
  const std::size_t at = low.find(lower(name));
  if (at == std::string::npos || name.empty()) return std::string(name);
  return std::string(formula.substr(at, name.size()));
}

void risk_calls(const Expr& tree, std::vector<std::string>& out) {
  tree.walk([&](const Expr& e) {
    if (const auto* call = e.as<ast::Call>(); call != nullptr && is_risk(call->name)) out.push_back(call->name);
  });
}

std::optional<Mapping> distribution(std::string_view name) {
  const std::string key = lower(name);
  for (const DirectRow& row : kDirect)
    if (row.key == key) return Mapping{Direct{row.function, row.parameters}, row.function, row.parameters};
  for (const SpecialRow& row : kSpecial)
    if (row.key == key) return Mapping{row.special, row.function, row.parameters};
  return std::nullopt;
}

bool is_result_function(std::string_view name) { return listed(kResults, lower(name)); }
bool has_no_counterpart(std::string_view name) { return listed(kNoCounterpart, lower(name)); }

std::optional<double> number(const Expr& tree) {
  double sign = 1;
  const Expr* at = &tree;
  for (;;) {
    if (const auto* g = at->as<ast::Group>()) {
      at = &g->inner.get();
    } else if (const auto* u = at->as<ast::Unary>()) {
      if (u->op == ast::UnOp::Neg) sign = -sign;
      at = &u->operand.get();
    } else {
      break;
    }
  }
  const auto* n = at->as<ast::Number>();
  // An overflowed literal has no number: written back it would read as the name "inf".
  if (n == nullptr || !std::isfinite(n->value)) return std::nullopt;
  return sign * n->value;
}

tl::expected<Expr, std::string> param(std::string_view function, std::string_view label, const Expr& tree) {
  if (const std::optional<double> x = number(tree)) return literal(*x);
  if (is_infinite_literal(tree)) return tl::unexpected(fmt::format("{}'s {} is not a finite number", function, label));
  const Expr& inner = unparen(tree);
  if (is_reference(inner)) return inner;
  if (inner.is<ast::Missing>()) return tl::unexpected(fmt::format("{}'s {} is empty", function, label));
  return tl::unexpected(fmt::format("{}'s {} is `{}`, an expression; Vantrio takes a number or a cell reference there",
                                    function, label, tree.formula_text()));
}

tl::expected<std::vector<double>, std::string> list(std::string_view function, std::string_view label,
                                                    const Expr& tree) {
  const Expr& inner = unparen(tree);
  if (const auto* array = inner.as<ast::Array>()) {
    std::vector<double> out;
    for (const auto& row : array->rows)
      for (const Expr& element : row) {
        const std::optional<double> x = number(element);
        if (!x)
          return tl::unexpected(
              fmt::format("{}'s {} has `{}`, which is not a number", function, label, element.formula_text()));
        out.push_back(*x);
      }
    return out;
  }
  if (is_reference(inner))
    return tl::unexpected(fmt::format(
        "{}'s {} is the range {}; Vantrio's list is typed into the formula (`{{1;2;3}}`): define this assumption by "
        "hand",
        function, label, inner.formula_text()));
  return tl::unexpected(fmt::format("{}'s {} is `{}`, not a list", function, label, tree.formula_text()));
}

Expr column(const std::vector<double>& numbers) {
  ast::Array array;
  array.rows.reserve(numbers.size());
  for (double x : numbers) array.rows.push_back({literal(x)});
  return Expr(std::move(array));
}

std::string text_of(const Expr& tree) {
  if (const auto* n = tree.as<ast::Number>()) return sim::pipeline::literal_text(n->value);
  if (const auto* array = tree.as<ast::Array>()) {
    std::string out = "{";
    for (std::size_t r = 0; r < array->rows.size(); ++r) {
      if (r > 0) out += ';';
      for (std::size_t c = 0; c < array->rows[r].size(); ++c) {
        if (c > 0) out += ',';
        out += text_of(array->rows[r][c]);
      }
    }
    return out + "}";
  }
  return tree.formula_text();
}

std::optional<std::vector<Expr>> call_args(std::string_view text) {
  auto parsed = engine_core::parser::parse(text);
  if (!parsed) return std::nullopt;
  auto* call = parsed->as<ast::Call>();
  if (call == nullptr) return std::nullopt;
  return std::move(call->args);
}

// --- one cell ---

Translation Translation::refused(std::string function, std::string reason) {
  Translation t;
  t.function = std::move(function);
  t.reason = std::move(reason);
  t.kind = TranslationKind::Refused;
  return t;
}

std::optional<std::string> reads_as_assumption(std::string_view formula) {
  auto declared = sim::mcfn::declared_text(formula);
  if (!declared) return declared.error().display();
  if (std::holds_alternative<sim::mcfn::Assumption>(*declared) || std::holds_alternative<sim::mcfn::Pending>(*declared))
    return std::nullopt;
  std::string form = "Plain";
  if (const auto* f = std::get_if<sim::mcfn::Forecast>(&*declared))
    form = fmt::format("Forecast {} {}", f->inner.formula_text(), sim::mcfn::quote(f->name));
  return fmt::format("the converted formula did not read back as an assumption ({})", form);
}

Translation assumption(std::string_view text, std::string_view call_name, const std::vector<Expr>& args,
                       std::vector<std::string> notes) {
  const std::string s = spelled(text, last_segment(call_name));
  const std::optional<Mapping> mapping = distribution(last_segment(call_name));
  if (!mapping) return Translation::refused(s, fmt::format("{} is not a function Vantrio knows", s));

  std::vector<const Expr*> parameters;
  std::vector<const ast::Call*> properties;
  for (const Expr& arg : args) {
    if (const ast::Call* property = risk_call(arg)) properties.push_back(property);
    else parameters.push_back(&arg);
  }
  if (parameters.size() != mapping->parameters)
    return Translation::refused(s, fmt::format("{} takes {} parameters, got {}", s, mapping->parameters,
                                               parameters.size()));
  std::vector<Expr> mc_args;
  if (const auto* special = std::get_if<Special>(&mapping->how)) {
    Args read = special_args(*special, s, parameters);
    if (!read) return Translation::refused(s, read.error());
    mc_args = std::move(*read);
  } else {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      auto read = param(s, fmt::format("parameter {}", i + 1), *parameters[i]);
      if (!read) return Translation::refused(s, read.error());
      mc_args.push_back(std::move(*read));
    }
  }

  std::string name;
  std::optional<double> static_value;
  struct Truncation {
    std::string_view function;
    std::string lower, upper;
  };
  std::optional<Truncation> truncation;
  std::optional<std::pair<std::string, double>> matrix;
  for (const ast::Call* property : properties) {
    const std::string key = lower(last_segment(property->name));
    const std::string written = spelled(text, last_segment(property->name));
    const auto& pa = property->args;
    const std::string first_text = pa.empty() ? std::string() : pa[0].formula_text();
    if (key == "riskname") {
      if (pa.empty()) continue;
      if (const auto* t = pa[0].as<ast::Text>()) name = std::string(trim(t->value));
      else notes.push_back(fmt::format("its name is `{}`, not text, so it is listed by its address", first_text));
    } else if (key == "riskstatic") {
      if (pa.empty()) continue;
      if (const std::optional<double> x = number(pa[0])) static_value = *x;
      else notes.push_back(fmt::format("RiskStatic({}) is not a number, so the cell shows the distribution's own value",
                                       first_text));
    } else if (key == "risktruncate" || key == "risktruncatep") {
      Truncation cut{key == "risktruncate" ? "MC_TRUNC" : "MC_TRUNCP", {}, {}};
      for (std::size_t i = 0; i < 2; ++i) {
        if (absent(pa, i)) continue;
        auto bound = param(written, i == 0 ? "minimum" : "maximum", pa[i]);
        if (!bound) return Translation::refused(s, bound.error());
        (i == 0 ? cut.lower : cut.upper) = text_of(*bound);
      }
      truncation = std::move(cut);
    } else if (key == "riskcorrmat") {
      if (absent(pa, 0) || !is_reference(unparen(pa[0])))
        return Translation::refused(s, "correlated (RiskCorrmat) through something that is not a matrix range or name");
      const std::string matrix_text = text_of(unparen(pa[0]));
      const std::optional<double> position = absent(pa, 1) ? std::nullopt : number(pa[1]);
      if (!position || *position < 1 || std::floor(*position) != *position)
        return Translation::refused(
            s, fmt::format("correlated through {} (RiskCorrmat) at a position that is not a whole number", matrix_text));
      if (pa.size() >= 3)
        return Translation::refused(
            s, fmt::format("correlated through {} by instance (RiskCorrmat with a third argument); Vantrio has one "
                           "matrix per set of assumptions. Define it by hand",
                           matrix_text));
      matrix = std::pair{matrix_text, *position};
    } else if (key == "riskshift") {
      return Translation::refused(
          s, fmt::format("shifted by {} (RiskShift); Vantrio has no shift. Define this assumption by hand", first_text));
    } else if (key == "riskcopula" || key == "riskdepc" || key == "riskindepc") {
      const std::string through = pa.empty() ? std::string() : fmt::format(" through {}", first_text);
      return Translation::refused(
          s, fmt::format("correlated{} ({}); Vantrio correlates by rank correlation matrix, not by copula or "
                         "dependence. Convert the rest, then Define Correlation by hand",
                         through, written));
    } else if (key == "riskseed" || key == "risklock") {
      notes.push_back(fmt::format("{} is not carried", written));
    } else if (key == "riskunits" || key == "riskcollect" || key == "riskcategory" || key == "riskisdate" ||
               key == "riskisdiscrete" || key == "riskconvergence") {
      continue;
    } else {
      return Translation::refused(s, fmt::format("{} is a property Vantrio does not know", written));
    }
  }

  Translation t;
  double shown = 0;
  if (static_value) {
    shown = *static_value;
  } else if (std::none_of(mc_args.begin(), mc_args.end(), [](const Expr& a) { return is_reference(unparen(a)); })) {
    auto dist = sim::mcfn::dist_from_args(mapping->function, mc_args);
    if (!dist) return Translation::refused(s, dist.error().display());
    shown = dist->static_for(std::nullopt);
  } else {
    t.static_args = std::pair{std::string(mapping->function), mc_args};
  }
  std::string joined;
  for (std::size_t i = 0; i < mc_args.size(); ++i) {
    if (i > 0) joined += ',';
    joined += text_of(mc_args[i]);
  }
  const std::string inner = fmt::format("{}({},MC_STATIC({},{},\"\"))", mapping->function, joined,
                                        sim::pipeline::literal_text(shown), sim::mcfn::quote(name));
  std::string formula = truncation ? fmt::format("={}({},{},{})", truncation->function, inner, truncation->lower,
                                                 truncation->upper)
                                   : "=" + inner;
  if (!t.static_args)
    if (std::optional<std::string> problem = reads_as_assumption(formula)) return Translation::refused(s, *problem);
  t.function = s;
  t.formula = std::move(formula);
  t.notes = std::move(notes);
  t.matrix = std::move(matrix);
  t.kind = TranslationKind::Assumption;
  return t;
}

Translation translate(std::string_view formula, std::string_view label) {
  std::string_view text = formula;
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  text = trim(text);
  // Every @RISK name holds "risk", so a formula without it is left alone unparsed: the model
  // check translates every formula of a workbook.
  if (!mentions_risk(text)) return Translation{};
  auto parsed = engine_core::parser::parse(text);
  if (!parsed) return Translation::refused("", "Vantrio cannot read this formula");
  std::vector<std::string> calls;
  risk_calls(*parsed, calls);
  if (calls.empty()) return Translation{};

  const Expr& root = unparen(*parsed);
  if (const auto* call = root.as<ast::Call>()) {
    const std::string_view last = last_segment(call->name);
    if (distribution(last)) return assumption(text, call->name, call->args, {});
    if (lower(last) == "riskmakeinput") {
      if (call->args.empty() || call->args[0].is<ast::Missing>())
        return Translation::refused("RiskMakeInput", "RiskMakeInput has nothing inside it");
      const std::string inside = first_risk(text, call->args[0]);
      if (!inside.empty())
        return Translation::refused(
            "RiskMakeInput", fmt::format("RiskMakeInput wraps a formula that calls {}; convert that by hand first", inside));
      Translation t;
      t.kind = TranslationKind::Input;
      t.function = "RiskMakeInput";
      t.formula = "=" + typed(text, call->args[0]);
      t.notes.push_back("RiskMakeInput only marked this cell for @RISK's sensitivity analysis; its formula is unchanged");
      return t;
    }
  }

  if (const std::optional<OutputShape> shape = output_shape(text)) {
    if (std::optional<std::vector<Expr>> output_args = call_args(shape->call)) {
      std::string name(label);
      if (!output_args->empty())
        if (const auto* t = (*output_args)[0].as<ast::Text>(); t != nullptr && !trim(t->value).empty())
          name = std::string(trim(t->value));
      auto body = engine_core::parser::parse(shape->body);
      if (!body)
        return Translation::refused("RiskOutput",
                                    fmt::format("RiskOutput wraps `{}`, which Vantrio cannot read", shape->body));
      if (const auto* inner = unparen(*body).as<ast::Call>(); inner != nullptr && distribution(last_segment(inner->name)))
        return assumption(text, inner->name, inner->args,
                          {fmt::format("its @RISK output \"{}\" was not kept: a Vantrio cell is an assumption or a "
                                       "forecast, not both. Add a forecast on a cell that reads this one",
                                       name)});
      const std::string inside = first_risk(text, *body);
      if (!inside.empty())
        return Translation::refused(
            "RiskOutput", fmt::format("RiskOutput wraps a formula that calls {}; convert that by hand first", inside));
      Translation t;
      t.kind = TranslationKind::Forecast;
      t.function = "RiskOutput";
      t.formula = sim::mcfn::render_output(shape->body, name);
      return t;
    }
  }

  for (const std::string& call : calls) {
    const std::string_view last = last_segment(call);
    if (is_result_function(last)) continue;
    const std::string w = spelled(text, last);
    const std::string key = lower(last);
    if (distribution(last) || key == "riskoutput" || key == "riskmakeinput")
      return Translation::refused(w, fmt::format("{} is inside another formula; a Vantrio assumption or forecast is "
                                                 "the whole cell. Define this cell by hand",
                                                 w));
    if (has_no_counterpart(last))
      return Translation::refused(w, fmt::format("{} has no Vantrio distribution; define this assumption by hand", w));
    return Translation::refused(w, fmt::format("{} is not a function Vantrio knows", w));
  }
  Translation t;
  t.kind = TranslationKind::Result;
  t.function = spelled(text, last_segment(calls.front()));
  return t;
}

}  // namespace wasmapi::riskplan
