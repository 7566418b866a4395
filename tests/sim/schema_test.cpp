// The Define form: every kind's fields, forms filled from distributions and composed back into
// parameter texts that read to the same distribution, and the readers of parameter texts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "generated_dists.h"
#include "sim/literal_text.h"
#include "sim/mcfn.h"
#include "sim/schema.h"

namespace {

using namespace sim::schema;
using sim::dist::Dist;
using sim::dist::Kind;

// Renders a whole form as one line, so that a single string comparison covers keys, labels,
// domains, defaults and the list. A field reads as its key, quoted label and domain, with " =" and
// the default when it has one. A form with no fields starts directly with " | list", which is why
// some expected strings begin with a space.
std::string fields(const Form& form) {
  std::string out;
  for (const auto& p : form.params) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} \"{}\" {}", p.key, p.label, domain_key(p.domain));
    if (p.default_value) out += fmt::format(" ={}", sim::pipeline::literal_text(*p.default_value));
  }
  if (form.list) {
    // A dash stands for a list without a key. Such rows sit bare in the parameter text, as in
    // "1:0.2", while a keyed list is written like "values=3;5".
    out += fmt::format(" | list {} [{}] \"{}\"", form.list->key.value_or("-"), fmt::join(form.list->columns, ", "),
                       form.list->hint);
    if (form.list->total) out += fmt::format(" total {}", *form.list->total);
  }
  return out;
}

// The rows must stand in the numeric order of Kind, because row k is checked against the canonical
// name of kind k. A new kind needs its row at the matching position.
TEST(Schema, EveryKindsFields) {
  const std::pair<const char*, const char*> table[] = {
      {"Triangular", "min \"Minimum\" real; likely \"Most likely\" real; max \"Maximum\" real"},
      {"BetaPERT", "min \"Minimum\" real; likely \"Most likely\" real; max \"Maximum\" real"},
      {"Lognormal", "mean \"Mean\" positive; sd \"Standard deviation\" positive"},
      {"Normal", "mean \"Mean\" real; sd \"Standard deviation\" positive"},
      {"Uniform", "min \"Minimum\" real; max \"Maximum\" real"},
      {"Discrete", " | list - [Value, Probability] \"Each outcome and how likely it is.\" total 1"},
      {"Bernoulli", "p \"Probability\" probability"},
      {"Beta", "alpha \"Alpha\" positive; beta \"Beta\" positive; min \"Minimum\" real =0; max \"Maximum\" real =1"},
      {"Exponential", "rate \"Rate\" positive"},
      {"Gamma", "shape \"Shape\" positive; scale \"Scale\" positive"},
      {"Weibull", "shape \"Shape\" positive; scale \"Scale\" positive"},
      {"Rayleigh", "scale \"Scale\" positive"},
      {"Frechet", "shape \"Shape\" positive; scale \"Scale\" positive"},
      {"Logistic", "mean \"Mean\" real; scale \"Scale\" positive"},
      {"StudentT", "mid \"Centre\" real; scale \"Scale\" positive; df \"Degrees of freedom\" positive"},
      {"GumbelMax", "mode \"Mode\" real; scale \"Scale\" positive"},
      {"Poisson", "rate \"Rate\" positive"},
      {"Binomial", "n \"Trials\" count; p \"Probability\" probability"},
      {"Geometric", "p \"Probability\" probability"},
      {"Hypergeometric",
       "population \"Population\" count; successes \"Successes in population\" count; draws \"Draws\" count"},
      {"ModifiedPERT",
       "min \"Minimum\" real; likely \"Most likely\" real; max \"Maximum\" real; gamma \"Weight on Most likely\" "
       "positive =4"},
      {"Trapezoidal", "min \"Minimum\" real; a \"Plateau starts\" real; b \"Plateau ends\" real; max \"Maximum\" real"},
      {"Cosine", "min \"Minimum\" real; max \"Maximum\" real"},
      {"PowerFunction", "shape \"Shape\" positive; min \"Minimum\" real =0; max \"Maximum\" real =1"},
      {"Reciprocal", "min \"Minimum\" positive; max \"Maximum\" positive"},
      {"Erlang", "k \"Shape\" count; scale \"Scale\" positive"},
      {"ChiSquared", "df \"Degrees of freedom\" positive"},
      {"F", "df1 \"Numerator df\" positive; df2 \"Denominator df\" positive"},
      {"Pareto", "xmin \"Minimum\" positive; shape \"Shape\" positive"},
      {"LogLogistic", "scale \"Scale\" positive; shape \"Shape\" positive"},
      {"InverseGaussian", "mean \"Mean\" positive; shape \"Shape\" positive"},
      {"InverseGamma", "shape \"Shape\" positive; scale \"Scale\" positive"},
      {"Laplace", "mean \"Mean\" real; scale \"Scale\" positive"},
      {"Cauchy", "mid \"Centre\" real; scale \"Scale\" positive"},
      {"GumbelMin", "mode \"Mode\" real; scale \"Scale\" positive"},
      {"NegativeBinomial", "r \"Successes wanted\" count; p \"Probability\" probability"},
      {"DiscreteUniform", "min \"Minimum\" integer; max \"Maximum\" integer"},
      {"BetaBinomial", "n \"Trials\" count; alpha \"Alpha\" positive; beta \"Beta\" positive"},
      {"Logarithmic", "p \"Probability\" probability"},
      {"Histogram",
       "min \"Minimum\" real; max \"Maximum\" real | list weights [Weight] \"One weight per equal-width bin between the "
       "minimum and the maximum.\""},
      {"Cumulative", " | list - [Value, Probability at or below] \"Points on the cumulative curve, rising from 0 to 1.\""},
      {"Resample", " | list values [Value] \"Observed values. A trial draws one of them at random.\""},
  };
  // Stops before the loop if a kind has no row, since the loop indexes the table up to KIND_COUNT
  // and would otherwise read past its end.
  ASSERT_EQ(std::size(table), static_cast<std::size_t>(sim::dist::KIND_COUNT));
  for (int k = 0; k < sim::dist::KIND_COUNT; ++k) {
    const auto [kind, expected] = table[k];
    // Fatal on purpose: one misplaced row would make the rows after it fail as well and hide the
    // real cause.
    ASSERT_EQ(sim::dist::canonical_name(static_cast<Kind>(k)), kind);
    const auto form = schema(kind);
    ASSERT_TRUE(form) << kind;
    EXPECT_EQ(fields(*form), expected) << kind;
  }
  // Every accepted spelling gives the same form; an unknown kind none.
  EXPECT_EQ(schema("Log-Normal"), schema("Lognormal"));
  EXPECT_EQ(schema("  log_normal "), schema("Lognormal"));
  EXPECT_EQ(schema("pert"), schema("BetaPERT"));
  // Truncation has no form of its own. It travels as extra trunc_ values beside the fields of the
  // kind being truncated.
  EXPECT_FALSE(schema("Truncated"));
  EXPECT_FALSE(schema("nope"));
}

// Turns the key and value pairs of a filling into the records compose takes, keeping their order
// and including the trunc_ entries.
std::vector<Record> records_of(const Filling& f) {
  std::vector<Record> out;
  for (const auto& [k, v] : f.values) out.push_back({k, v});
  return out;
}

// Takes each generated distribution through dist_to_form, compose and Dist::parse, plain and with
// three kinds of window. The fixed seed starts every run from the same generator state, so a
// failure can be repeated.
TEST(Schema, FormsComposeBackToTheSameDistribution) {
  sim::rng::Rng rng(7);
  for (int round = 0; round < 10; ++round) {
    for (int k = 0; k < sim::dist::KIND_COUNT; ++k) {
      const Dist base = sim::testing::generated(static_cast<Kind>(k), rng);
      std::vector<Dist> cases{base};
      // A missing bound leaves that side open. When the helper gives no result for this base, the
      // case is simply left out.
      if (auto p = sim::dist::truncate_at_percentiles(base, 0.1, std::nullopt)) cases.push_back(*p);
      if (auto p = sim::dist::truncate_at_percentiles(base, 0.05, 0.9)) cases.push_back(*p);
      const Dist by_value =
          sim::dist::Truncated{base, std::nullopt, base.quantile(0.8), sim::dist::TruncBy{sim::dist::TruncBy::Absolute{}}};
      // Cuts only the upper side, at the value of the 80th percentile. The struct is filled in
      // directly here, so validate() below decides whether the case is usable.
      cases.push_back(by_value);
      for (const Dist& d : cases) {
        if (!d.validate()) continue;
        const Filling f = dist_to_form(d);
        const std::string text = compose(f.kind, records_of(f), f.rows);
        const auto back = Dist::parse(f.kind, text);
        ASSERT_TRUE(back) << d.debug_text() << " -> " << text << ": " << back.error().message;
        // Exact equality, not closeness: the composed text must carry enough digits for every
        // number to read back unchanged.
        EXPECT_EQ(*back, d) << text;
        // The rows must also come back from the text alone, with ordinary fields and trunc_
        // entries beside them.
        EXPECT_EQ(read_rows(f.kind, text), f.rows) << text;
      }
    }
  }
}

// A form has room for one window, so nested windows must be merged. Here the inner one is -2 to 2
// and the outer one starts at -1 with an open top, which leaves -1 to 2.
TEST(Schema, TruncationOfATruncationFillsOneWindow) {
  // =MC_TRUNC(MC_TRUNC(MC_NORMAL(0,1,0),-2,2),-1,) reads as a truncation of a truncation.
  const auto read = sim::mcfn::parse_assumption("=MC_TRUNC(MC_TRUNC(MC_NORMAL(0,1,0),-2,2),-1,)");
  ASSERT_TRUE(read && *read);
  const Dist& nested = (*read)->dist;
  Filling f = dist_to_form(nested);
  EXPECT_EQ(f.values, (std::vector<std::pair<std::string, std::string>>{
                          {"mean", "0"}, {"sd", "1"}, {"trunc_min", "-1"}, {"trunc_max", "2"}}));
  std::string text = compose(f.kind, records_of(f), f.rows);
  EXPECT_EQ(text, "mean=0, sd=1, trunc_min=-1, trunc_max=2");
  auto once = Dist::parse(f.kind, text);
  ASSERT_TRUE(once) << once.error().message;
  // Quantiles are compared because the two objects differ in structure: one holds a single window,
  // the other a truncation inside a truncation.
  for (const double p : {0.001, 0.1, 0.37, 0.5, 0.9, 0.999}) EXPECT_NEAR(once->quantile(p), nested.quantile(p), 1e-9) << p;

  // Percentile windows inside value windows: the intersection of the windows' values.
  auto pct = sim::dist::truncate_at_percentiles(Dist(sim::dist::Normal{0, 1}), 0.1, 0.9);
  ASSERT_TRUE(pct);
  // The inner window keeps the 10th to 90th percentile of a standard normal, about -1.28 to 1.28,
  // and the outer one cuts below 0. What remains is about 0 to 1.28, written as values, hence mode
  // 1.
  const Dist mixed = sim::dist::Truncated{*pct, 0.0, std::nullopt, sim::dist::TruncBy{sim::dist::TruncBy::Absolute{}}};
  f = dist_to_form(mixed);
  text = compose(f.kind, records_of(f), f.rows);
  EXPECT_EQ(truncation_mode(text), 1) << text;
  once = Dist::parse(f.kind, text);
  ASSERT_TRUE(once) << once.error().message;
  for (const double p : {0.01, 0.5, 0.99}) EXPECT_NEAR(once->quantile(p), mixed.quantile(p), 1e-9) << p;
}

TEST(Schema, ComposeAndReaders) {
  const auto tri = dist_to_form(sim::dist::Triangular{1, 2.5, 4});
  EXPECT_EQ(tri.kind, "Triangular");
  EXPECT_TRUE(tri.rows.empty());
  EXPECT_EQ(compose(tri.kind, records_of(tri), tri.rows), "min=1, likely=2.5, max=4");

  auto pct = sim::dist::truncate_at_percentiles(Dist(sim::dist::Normal{0, 1}), 0.05, 0.95);
  const auto f = dist_to_form(*pct);
  // Truncation entries follow the kind's own fields, upper bound last. A single percentile window
  // stays in percentiles and is not turned into values.
  EXPECT_EQ(f.values.back(), (std::pair<std::string, std::string>{"trunc_pmax", "0.95"}));
  EXPECT_EQ(truncation_mode(compose(f.kind, records_of(f), f.rows)), 2);
  // The mode is 1 for bounds given as values, 2 for percentiles and 0 for none. Keys with blank
  // values do not count, and a percentile bound decides when both sorts appear.
  EXPECT_EQ(truncation_mode("mean=0, sd=1, trunc_max=2"), 1);
  EXPECT_EQ(truncation_mode("mean=0, trunc_max=, trunc_pmin="), 0);
  EXPECT_EQ(truncation_mode("trunc_min=1, trunc_pmax=0.9"), 2);

  // Keys match in any case and values are trimmed. Blank min and max are left out of the text, so
  // parsing falls back to their defaults, 0 and 1.
  const std::vector<Record> beta{{"ALPHA", " 2 "}, {"beta", "3"}, {"min", " "}, {"max", ""}};
  EXPECT_EQ(compose("beta", beta, {}), "alpha=2, beta=3");
  EXPECT_EQ(Dist::parse("beta", compose("beta", beta, {})).value(), Dist(sim::dist::Beta{2, 3, 0, 1}));
  // A half-filled row keeps its colon, so "2" becomes "2:" and the missing probability stays
  // visible. A row with only blank cells is dropped.
  const std::vector<std::vector<std::string>> discrete{{"1", "0.2"}, {"2"}, {" ", ""}};
  EXPECT_EQ(compose("Discrete", {}, discrete), "1:0.2, 2:");
  // A one-column list uses only the first cell of a row, so "x" is ignored; blank and empty rows
  // vanish.
  const std::vector<std::vector<std::string>> resample{{"3"}, {" "}, {}, {"5", "x"}};
  EXPECT_EQ(compose("Resample", {}, resample), "values=3;5");
  // A blank record does not block a later one with the same key: the empty TRUNC_MIN is passed
  // over and -1 is used.
  const std::vector<Record> trunc{{"mean", "0"}, {"sd", "1"}, {"TRUNC_MIN", " "}, {"trunc_min", "-1"}, {"trunc_pmax", "0.9"}};
  EXPECT_EQ(compose("normal", trunc, {}), "mean=0, sd=1, trunc_min=-1, trunc_pmax=0.9");
  EXPECT_EQ(compose("nope", trunc, {}), "");

  EXPECT_EQ(read_value("Mean = 4, sd=2", "mean"), "4");
  EXPECT_EQ(read_value("Mean = 4, sd=2", "sd"), "2");
  // The first matching key decides even when its value is empty, so the later 3 is not used. This
  // differs from compose, which passes over blanks.
  EXPECT_EQ(read_value("mean=, mean=3", "mean"), std::nullopt);
  EXPECT_EQ(read_value("mean=4", "sd"), std::nullopt);
  // Each part splits at its first equals sign, so "1=2" survives as a value. Keys are trimmed and
  // lowercased, a part without an equals sign is dropped, and an empty key is kept.
  EXPECT_EQ(read_pairs(" A = 1=2 ,b, =x"),
            (std::vector<std::pair<std::string, std::string>>{{"a", "1=2"}, {"", "x"}}));

  using RowList = std::vector<std::vector<std::string>>;
  EXPECT_EQ(read_rows("Discrete", "1:0.5, 2:0.5, trunc_min=1"), (RowList{{"1", "0.5"}, {"2", "0.5"}}));
  // Empty parts between commas are skipped, and a row without a colon is padded with an empty
  // second cell.
  EXPECT_EQ(read_rows("Discrete", "1 : 0.5,, 3"), (RowList{{"1", "0.5"}, {"3", ""}}));
  EXPECT_EQ(read_rows("Histogram", "min=0, max=1, weights= 1; ;2"), (RowList{{"1"}, {"2"}}));
  // A keyed list whose key is absent gives no rows, as do a kind without a list and an unknown
  // kind, even when the text looks like rows.
  EXPECT_EQ(read_rows("Resample", "min=0"), RowList{});
  EXPECT_EQ(read_rows("Normal", "1:2"), RowList{});
  EXPECT_EQ(read_rows("nope", "1:2"), RowList{});
}

}  // namespace
