// Reading MC_ formulas: one table of formula texts and what the classifier makes of them.

#include <gtest/gtest.h>

#include "engine_core/text/parser.h"
#include "mcfn_support.h"
#include "sim/mcfn.h"

namespace {

using namespace sim::mcfn;
using sim::testing::describe;

// The expected text is the whole line describe gives, so a change in wording or number format
// fails here. Both members are bare pointers, and the strings behind them must outlive the table.
struct Case {
  const char* formula;
  const char* expected;
};

// These names stand in the order in which the reader's message lists them. The comparison is
// verbatim, so a new distribution or a new order has to be repeated here. MC_TRUNC, MC_STATIC,
// MC_OUTPUT and MC_CORRMAT are not in it, as they name no distribution.
const char* const ALL_NAMES =
    "MC_TRIANG, MC_PERT, MC_NORMAL, MC_LOGNORMAL, MC_UNIFORM, MC_DISCRETE, MC_BERNOULLI, MC_BETA, MC_EXPON, MC_GAMMA, "
    "MC_WEIBULL, MC_RAYLEIGH, MC_FRECHET, MC_LOGISTIC, MC_STUDENTT, MC_GUMBELMAX, MC_POISSON, MC_BINOMIAL, "
    "MC_GEOMETRIC, MC_HYPGEOM, MC_MODPERT, MC_TRAPEZOID, MC_COSINE, MC_POWER, MC_RECIP, MC_ERLANG, MC_CHISQ, MC_F, "
    "MC_PARETO, MC_LOGLOGISTIC, MC_INVGAUSS, MC_INVGAMMA, MC_LAPLACE, MC_CAUCHY, MC_GUMBELMIN, MC_NEGBINOM, "
    "MC_DUNIFORM, MC_BETABINOM, MC_LOGARITHMIC, MC_HISTOGRAM, MC_CUMUL, MC_RESAMPLE";

// Each text goes through declared_text without a reader and ends as plain, an assumption, pending,
// a forecast or an error. A reference in a parameter or a truncation bound makes the assumption
// pending, but as the displayed value it is a syntax error, since that value must be literal. A
// literal may carry signs, percent and parentheses, so -(-(3)) is 3 and 10% is 0.1, but even
// constant arithmetic such as 1+1 is refused.
TEST(McfnRead, CaseTable) {
  // Kept in a named string because the table stores its c_str(); a temporary would be gone before
  // the loop reads it.
  const std::string static_alone =
      std::string("syntax: MC_STATIC on its own does not declare an assumption — it belongs in the last argument of one of ") +
      ALL_NAMES;
  // Some results need working out. MC_DISCRETE pairs values and weights by position and then sorts
  // by value, so {3,1,2} with 0.25, 0.25, 0.5 gives (1, 0.25), (2, 0.5), (3, 0.25). MC_TRUNCP
  // turns 0.5 into the bound 0, the median of Normal(0, 1), and the displayed value 0 passes
  // because a bound counts as inside. Histogram weights 1 and 3 are kept as given, while discrete
  // weights 1, 1, 2 are refused. MC_STATIC trims its name and treats a blank group as absent, but
  // a forecast's name keeps its spaces.
  const Case cases[] = {
      // Plain formulas and texts that do not parse.
      {"=SUM(A1:A3)", "Plain"},
      {"=1+", "Plain"},
      // Assumptions, names in any ASCII case, wrappers looked through.
      {"=MC_TRIANG(1,2,3,2)", "Assumption Triangular { min: 1, likely: 2, max: 3 } static=2 name=[]"},
      {"=mc_triang(1,2,3,2)", "Assumption Triangular { min: 1, likely: 2, max: 3 } static=2 name=[]"},
      {"=Mc_Triang(1,2,3,2)", "Assumption Triangular { min: 1, likely: 2, max: 3 } static=2 name=[]"},
      {"=SINGLE((MC_NORMAL(0,1,0)))", "Assumption Normal { mean: 0, sd: 1 } static=0 name=[]"},
      {"=@MC_NORMAL(0,1,0)", "Assumption Normal { mean: 0, sd: 1 } static=0 name=[]"},
      {"=(((MC_NORMAL(0,1,0))))", "Assumption Normal { mean: 0, sd: 1 } static=0 name=[]"},
      // Only one SINGLE is looked through; the MC_ call below the second one is refused.
      {"=SINGLE(SINGLE(MC_NORMAL(0,1,0)))",
       "syntax: MC_NORMAL must be the whole formula of its cell, not part of `SINGLE(SINGLE(MC_NORMAL(0,1,0)))`. Put it "
       "in a cell of its own and refer to that cell"},
      // Literals: signs, percentages, parentheses.
      {"=MC_NORMAL(-5,1,-5)", "Assumption Normal { mean: -5, sd: 1 } static=-5 name=[]"},
      {"=MC_UNIFORM(10%,1,0.5)", "Assumption Uniform { min: 0.1, max: 1 } static=0.5 name=[]"},
      {"=MC_NORMAL((2),+1,-(-(3)))", "Assumption Normal { mean: 2, sd: 1 } static=3 name=[]"},
      {"=MC_NORMAL(0,1+1,0)", "parameter: MC_NORMAL's `sd` must be a number or a cell reference, got `(1+1)`"},
      {"=MC_NORMAL(0,\"1\",0)", "parameter: MC_NORMAL's `sd` must be a number or a cell reference, got `\"1\"`"},
      // Argument counts.
      {"=MC_NORMAL(0,1)", "syntax: MC_NORMAL takes 3 arguments, got 2"},
      // A name in the grammar's namespace that it does not know, at the top or truncated, as
      // written; elsewhere in a formula, or a known name, it is not the reader's business.
      {"=MC_NORML(1,2,MC_STATIC(1,\"x\",))", "syntax: MC_NORML is not one of Vantrio's functions"},
      {"=MC_FOO(1)", "syntax: MC_FOO is not one of Vantrio's functions"},
      {"=mc_foo()", "syntax: MC_FOO is not one of Vantrio's functions"},
      {"=SINGLE((_xlfn.Mc_Normal2(0,1,0)))", "syntax: MC_NORMAL2 is not one of Vantrio's functions"},
      {"=MC_TRUNC(MC_NORMAX(0,1,0),,2)", "syntax: MC_NORMAX is not one of Vantrio's functions"},
      {"=MC_TRUNCP(MC_TRUNK(MC_NORMAL(0,1,0),,1),,0.9)", "syntax: MC_TRUNK is not one of Vantrio's functions"},
      {"=MCFOO(1)", "Plain"},
      {"=MC_CORRMAT(\"m\")", "Plain"},
      {"=SUM(MC_FOO(1),2)", "Plain"},
      {"=MC_EXPON(1,-1)",
       "parameter: the displayed value -1 is outside what MC_EXPON — it produces positive values can produce"},
      {"=MC_NORMAL(0,-1,0)", "parameter: Normal requires Standard deviation > 0 (got -1)."},
      // References: without a reader an assumption is pending.
      {"=MC_NORMAL(A1,1,0)", "Pending MC_NORMAL static=0 name=[] params=A1|1"},
      {"=MC_NORMAL(Sheet2!B$3,Rate,MC_STATIC(0,\"Sales\",\"g=0.5\"))",
       "Pending MC_NORMAL static=0 name=[Sales] group=[g] rho=0.5 params=Sheet2!B$3|Rate"},
      {"=MC_TRUNC(MC_NORMAL(0,1,0),A1,2)", "Pending MC_NORMAL static=0 name=[] params=0|1"},
      {"=MC_NORMAL(0,1,A1)",
       "syntax: MC_NORMAL's last argument must be MC_STATIC(value, name, group) or a literal number, got `A1`"},
      // The trailing argument read before the parameters: a bad one is reported at once.
      {"=MC_NORMAL(A1,1,MC_STATIC(\"x\",,))", "parameter: MC_STATIC's value must be a literal number, got `\"x\"`"},
      // MC_STATIC and the correlation group tag.
      {"=MC_NORMAL(0,1,MC_STATIC(0,\"Sales\",\"Costs = 0.5\"))",
       "Assumption Normal { mean: 0, sd: 1 } static=0 name=[Sales] group=[Costs] rho=0.5"},
      {"=MC_NORMAL(0,1,MC_STATIC(0,\"Sales\",\"Costs = 1\"))",
       "parameter: correlation group `Costs` states a coefficient of 1, which must be between -1 and 1"},
      {"=MC_NORMAL(0,1,MC_STATIC(0,\"Sales\",\"Costs = high\"))",
       "Assumption Normal { mean: 0, sd: 1 } static=0 name=[Sales] group=[Costs = high]"},
      {"=MC_NORMAL(0,1,MC_STATIC(0,\"  Sales \",\"=0.5\"))",
       "Assumption Normal { mean: 0, sd: 1 } static=0 name=[Sales] group=[=0.5]"},
      {"=MC_NORMAL(0,1,MC_STATIC(0,,))", "Assumption Normal { mean: 0, sd: 1 } static=0 name=[]"},
      {"=MC_NORMAL(0,1,(MC_STATIC(0,\"\",\" \")))", "Assumption Normal { mean: 0, sd: 1 } static=0 name=[]"},
      {"=MC_NORMAL(0,1,MC_STATIC(0,\"a\"))",
       "syntax: MC_STATIC takes 3 arguments (value, name, correlation group), got 2"},
      {"=MC_NORMAL(0,1,MC_STATIC(0,1,\"\"))", "parameter: name must be text, got `1`"},
      {"=MC_NORMAL(0,1,MC_STATIC(0,\"a\",B1))", "parameter: correlation group must be text, got `B1`"},
      {"=MC_STATIC(0,\"a\",\"\")", static_alone.c_str()},
      // Truncations: both kinds, open ends, the displayed value inside.
      {"=MC_TRUNC(MC_NORMAL(0,1,0),,2)",
       "Assumption Truncated { inner: Normal { mean: 0, sd: 1 }, lo: none, hi: 2, by: Absolute } static=0 name=[]"},
      {"=MC_TRUNCP(MC_NORMAL(0,1,0),0.5,)",
       "Assumption Truncated { inner: Normal { mean: 0, sd: 1 }, lo: 0, hi: none, by: Percentile { plo: 0.5, phi: none "
       "} } static=0 name=[]"},
      {"=MC_TRUNC(MC_NORMAL(0,1,5),-1,1)", "parameter: the displayed value 5 is outside the truncation bounds"},
      {"=MC_TRUNC(1,2,3)", "syntax: MC_TRUNC's first argument must be an assumption, got `1`"},
      {"=MC_TRUNC(MC_NORMAL(0,1,0),1)",
       "syntax: MC_TRUNC takes 3 arguments (the assumption, a minimum and a maximum), got 2. Leave a bound empty for an "
       "open end"},
      {"=MC_TRUNCP(MC_NORMAL(0,1,0))",
       "syntax: MC_TRUNCP takes 3 arguments (the assumption, a lower and an upper percentile), got 1. Leave a bound "
       "empty for an open end"},
      {"=MC_TRUNC(MC_NORMAL(0,1,0),\"a\",)",
       "parameter: MC_TRUNC's `minimum` must be a number, a cell reference, or empty, got `\"a\"`"},
      {"=MC_TRUNC(MC_TRUNC(MC_NORMAL(0,1,0),-2,2),-1,)",
       "Assumption Truncated { inner: Truncated { inner: Normal { mean: 0, sd: 1 }, lo: -2, hi: 2, by: Absolute }, lo: "
       "-1, hi: none, by: Absolute } static=0 name=[]"},
      // Lists: the shape of an array literal does not matter; weights must add up to 1.
      {"=MC_DISCRETE({3,1,2},{0.25;0.25;0.5},2)",
       "Assumption Discrete { outcomes: [(1, 0.25), (2, 0.5), (3, 0.25)] } static=2 name=[]"},
      {"=MC_DISCRETE({1,2,3},{1;1;2},2)", "parameter: Discrete requires the weights to add up to 1 (they add up to 4)."},
      {"=MC_DISCRETE({1,2},{1},1)", "parameter: MC_DISCRETE has 2 values and 1 weights"},
      {"=MC_DISCRETE(A1:A3,B1:B3,1)",
       "parameter: MC_DISCRETE's values is `A1:A3`, a reference; only array literals are supported"},
      {"=MC_DISCRETE(1,{1},1)", "parameter: MC_DISCRETE's values must be an array literal, got `1`"},
      {"=MC_DISCRETE({1,\"a\"},{0.5,0.5},1)", "parameter: MC_DISCRETE values contains `\"a\"`, not a number"},
      {"=MC_HISTOGRAM(0,10,{1,3},5)", "Assumption Histogram { min: 0, max: 10, weights: [1, 3] } static=5 name=[]"},
      {"=MC_RESAMPLE({5,-1,2},2)", "Assumption Resample { values: [-1, 2, 5] } static=2 name=[]"},
      {"=MC_CUMUL({0,10},{0,1,1},5)", "parameter: MC_CUMUL has 2 values and 3 probabilities"},
      // Forecasts.
      {"=MC_OUTPUT(A1*2,\"Profit\")", "Forecast (A1*2) [Profit]"},
      {"=MC_OUTPUT(A1,\"\")", "Forecast A1 []"},
      {"=SINGLE(MC_OUTPUT(A1,\" x \"))", "Forecast A1 [ x ]"},
      {"=MC_OUTPUT(A1)",
       "syntax: MC_OUTPUT: takes the formula it reports and a name in quotes, as in MC_OUTPUT(SUM(A1:A5),\"Total "
       "cost\")"},
      {"=MC_OUTPUT(A1,B1)",
       "syntax: MC_OUTPUT: takes the formula it reports and a name in quotes, as in MC_OUTPUT(SUM(A1:A5),\"Total "
       "cost\")"},
      {"=MC_OUTPUT(,\"x\")",
       "syntax: MC_OUTPUT: takes the formula it reports and a name in quotes, as in MC_OUTPUT(SUM(A1:A5),\"Total "
       "cost\")"},
      // A number past the largest a cell holds would be written back as a name.
      {"=MC_OUTPUT(A1+1E999,\"x\")",
       "syntax: MC_OUTPUT: the formula it reports holds a number larger than any Excel can hold"},
      {"=MC_OUTPUT(SUM(A1,{1,-1e400}),\"x\")",
       "syntax: MC_OUTPUT: the formula it reports holds a number larger than any Excel can hold"},
      // An MC_ call below the top would never be sampled or reported.
      {"=2*MC_NORMAL(0,1,0)",
       "syntax: MC_NORMAL must be the whole formula of its cell, not part of `(2*MC_NORMAL(0,1,0))`. Put it in a cell "
       "of its own and refer to that cell"},
      {"=IFERROR(mc_triang(1,2,3,2),0)",
       "syntax: MC_TRIANG must be the whole formula of its cell, not part of `IFERROR(MC_TRIANG(1,2,3,2),0)`. Put it "
       "in a cell of its own and refer to that cell"},
      {"=ROUND(MC_OUTPUT(A1,\"x\"),2)",
       "syntax: MC_OUTPUT must be the whole formula of its cell, not part of `ROUND(MC_OUTPUT(A1,\"x\"),2)`. Put it in "
       "a cell of its own and refer to that cell"},
      {"=MC_OUTPUT(A1+MC_UNIFORM(0,1,0.5),\"x\")",
       "syntax: MC_UNIFORM must be the whole formula of its cell, not part of `MC_OUTPUT((A1+MC_UNIFORM(0,1,0.5)),\"x\")"
       "`. Put it in a cell of its own and refer to that cell"},
      {"=MC_OUTPUT(MC_NORMAL(0,1,0),\"x\")",
       "syntax: MC_NORMAL must be the whole formula of its cell, not part of `MC_OUTPUT(MC_NORMAL(0,1,0),\"x\")`. Put "
       "it in a cell of its own and refer to that cell"},
      {"=SUM(MC_CORRMAT(\"m\"),MC_STATIC(1,,))",
       "syntax: MC_CORRMAT must be the whole formula of its cell, not part of `SUM(MC_CORRMAT(\"m\"),MC_STATIC(1,,))`. "
       "Put it in a cell of its own and refer to that cell"},
      // A correlation matrix head declares no assumption.
      {"=MC_CORRMAT(\"m\")", "Plain"},
  };
  // Messages about a misplaced call quote the formula as the parser displays it, not as typed:
  // mc_triang becomes MC_TRIANG and 2*MC_NORMAL(0,1,0) gains parentheses. If two calls are
  // misplaced, the first is named, as MC_CORRMAT is before MC_STATIC.
  for (const auto& c : cases) EXPECT_EQ(describe(declared_text(c.formula)), c.expected) << c.formula;
}

TEST(McfnRead, ReaderAnswersReferences) {
  // The reader resolves a reference to a number or to the reason it has none. That reason is
  // worded to follow "which", because the parser of assumptions splices it into its own sentence.
  const Reader reader = [](const Expr& e) -> tl::expected<double, std::string> {
    if (e.display() == "A1") return 5.0;
    return tl::unexpected(std::string("is empty (cell Sheet1!B1)"));
  };
  // A1 serves as both the mean and the lower bound, so the reader has to be asked for bounds as
  // well as parameters. The displayed value 5 equals the bound 5 and is accepted.
  auto tree = engine_core::parser::parse("=MC_TRUNC(MC_NORMAL(A1,1,5),A1,)");
  ASSERT_TRUE(tree);
  auto read = read_assumption(*tree, reader);
  // Two layers are checked: the outer one fails on a bad definition, and the inner one is empty
  // when the formula is no assumption.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(sim::testing::describe(**read),
            "Truncated { inner: Normal { mean: 5, sd: 1 }, lo: 5, hi: none, by: Absolute } static=5 name=[]");
  // The parentheses around B1 are looked through, so both the reader and the message see the bare
  // reference.
  tree = engine_core::parser::parse("=MC_NORMAL(0,(B1),0)");
  read = read_assumption(*tree, reader);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "MC_NORMAL's `sd` reads `B1`, which is empty (cell Sheet1!B1)");
  EXPECT_EQ(read.error().kind, DefinitionError::Kind::Parameter);
  // Without a reader a reference is refused.
  read = read_assumption(*tree, Reader{});
  ASSERT_FALSE(read);
  // declared_text answers the same situation with a pending assumption; read_assumption called
  // directly has to return a number or fail.
  EXPECT_EQ(read.error().message, "MC_NORMAL's `sd` is `B1`, a cell reference — its value is read when the model is checked");
}

// dist_from_args takes the parameters alone, without the displayed value. The head F plays no
// part, since only its arguments are used, and they are borrowed from the tree, which must stay
// alive.
TEST(McfnRead, DistFromArgsCountsParameters) {
  auto tree = engine_core::parser::parse("=F(0,1,0)");
  const auto& args = tree->as<engine_core::ast::Call>()->args;
  // Taking the first two of three arguments leaves off the trailing displayed value.
  auto d = dist_from_args("MC_NORMAL", std::span<const Expr>(args).first(2));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, sim::dist::Dist(sim::dist::Normal{0, 1}));
  // The lower-case name is found, and the message gives it in canonical capitals.
  d = dist_from_args("mc_normal", args);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), (DefinitionError{DefinitionError::Kind::Syntax, "MC_NORMAL takes 2 parameters, got 3"}));
  // An unknown name has no canonical form and is echoed as passed, whereas declared_text reports
  // mc_foo as MC_FOO.
  d = dist_from_args("MC_Nope", args);
  EXPECT_EQ(d.error().message, "MC_Nope is not one of Vantrio's functions");
  // Lists without items: the formula grammar has no empty array, a caller's tree may.
  const std::vector<Expr> empty{engine_core::ast::Array{}, engine_core::ast::Array{}};
  d = dist_from_args("MC_DISCRETE", empty);
  EXPECT_EQ(d.error(), (DefinitionError{DefinitionError::Kind::Parameter, "MC_DISCRETE with no outcomes"}));
  d = dist_from_args("MC_CUMUL", empty);
  EXPECT_EQ(d.error(), (DefinitionError{DefinitionError::Kind::Parameter, "Cumulative requires at least 2 points (got 0)."}));
}

// The star removes the outer result, so the first two lines require success with nothing found:
// text that does not parse, or holds no MC_ head, is not an error.
TEST(McfnRead, TextEntryPoints) {
  EXPECT_FALSE(*parse_assumption("=1+"));
  EXPECT_FALSE(*parse_assumption("=SUM(1)"));
  EXPECT_FALSE(forecast_text("=1+"));
  EXPECT_FALSE(corrmat_name_text("=1+"));
  EXPECT_TRUE(*parse_assumption("=MC_NORMAL(0,1,0)"));
  // is_output looks at the head alone. MC_OUTPUT(1) lacks its name and could not be read as a
  // forecast, yet it counts as one here. Parentheses and one SINGLE are looked through, a second
  // SINGLE is not.
  EXPECT_TRUE(is_output(*engine_core::parser::parse("=(SINGLE(MC_OUTPUT(1)))")));
  EXPECT_FALSE(is_output(*engine_core::parser::parse("=SINGLE(SINGLE(MC_OUTPUT(1)))")));
}

TEST(McfnRead, CorrmatName) {
  // An expected "!" stands for the error. A call without arguments is valid and gives an empty
  // name, but (,) holds two empty arguments and is refused. Spaces inside the quotes are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"=MC_CORRMAT()", ""},
      {"=MC_CORRMAT(\" Cost drivers \")", " Cost drivers "},
      {"=mc_corrmat(,)", "!"},
      {"=MC_CORRMAT(A1)", "!"},
      {"=SINGLE(MC_CORRMAT(\"m\"))", "m"},
      {"=MC_CORRMAT(\"a\",\"b\")", "!"},
  };
  for (const auto& [text, expected] : cases) {
    // The outer layer tells whether the formula is an MC_CORRMAT call at all, the inner one
    // whether its name could be read. A plain formula is therefore empty on the outside, as the
    // last check shows, and not an error.
    const auto name = corrmat_name_text(text);
    ASSERT_TRUE(name) << text;
    if (std::string_view(expected) == "!") {
      ASSERT_FALSE(*name) << text;
      EXPECT_EQ(name->error().message, "MC_CORRMAT takes the matrix's name in quotes, as in MC_CORRMAT(\"Cost drivers\")");
      EXPECT_EQ(name->error().kind, DefinitionError::Kind::Syntax);
    } else {
      EXPECT_EQ(**name, expected) << text;
    }
  }
  EXPECT_FALSE(corrmat_name_text("=SUM(1)"));
}

// The reported formula is cut from the typed text, so case and inner spacing survive and outer
// spaces go. The cut has to end at the right comma: those inside nested calls, quoted text, array
// braces, quoted sheet names and table brackets belong to an argument.
TEST(McfnRead, ForecastTextKeepsTheUsersSpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {"=MC_OUTPUT(IF(A1>0, B1, C1), \"x\")", "IF(A1>0, B1, C1)"},
      {"=MC_OUTPUT( sum(A1:A5) ,\"Total, with \"\"comma\"\")\")", "sum(A1:A5)"},
      {"=MC_OUTPUT({1,2;3,4}, \"a,b\")", "{1,2;3,4}"},
      {"=MC_OUTPUT('My, Sheet'!A1 + Table1[[#This Row],[a,b]],\"x\")", "'My, Sheet'!A1 + Table1[[#This Row],[a,b]]"},
      {"=SUM(1)+0", nullptr},
      {"=(MC_OUTPUT(A1 * 2,\"x\"))", "A1 * 2"},
      {"=MC_OUTPUT(A1,\"x\")", "A1"},
      // Spacing before the "(" hides the arguments' own text: the formula's canonical text,
      // which reads back to the same formula (its display text would add groups).
      {"=MC_OUTPUT (A1=B1<C1,\"x\")", "A1=B1<C1"},
      {"=_xlws.MC_OUTPUT\n\u00a0(I$dA(, distirc$1=e=de$e<e$e:te,3, TC1), \"?x\")",
       "I$DA(,distirc$1=e=de$e<e$e:te,3,TC1)"},
  };
  for (const auto& [text, expected] : cases) {
    const auto got = forecast_text(text);
    // A null expectation marks a formula that is no forecast.
    if (!expected) {
      EXPECT_FALSE(got) << text;
    } else {
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(*got, expected) << text;
      // What is reported writes back as a forecast of the same formula.
      const auto first = declared_text(text);
      // The returned text is wrapped in a new MC_OUTPUT and read again. The name is always "x"
      // here, so only the inner formulas can be compared. This catches a cut that is readable but
      // has another meaning.
      const auto again = declared_text(render_output(*got, "x"));
      // get_if gives null for another outcome, so both pointers are asserted before use. They
      // point into first and again, which live until the end of this pass.
      const auto* before = first ? std::get_if<sim::mcfn::Forecast>(&*first) : nullptr;
      const auto* after = again ? std::get_if<sim::mcfn::Forecast>(&*again) : nullptr;
      ASSERT_TRUE(before && after) << text;
      EXPECT_EQ(after->inner, before->inner) << text;
    }
  }
}

TEST(McfnRead, ParseTag) {
  struct TagCase {
    const char* text;
    const char* expected;
  };
  const TagCase cases[] = {
      {"  ", "none"},
      {"Costs", "Costs"},
      {" Costs = -0.25 ", "Costs rho=-0.25"},
      {"a=b", "a=b"},
      {"=0.5", "=0.5"},
      {"a=b=0.5", "a=b rho=0.5"},
      {"g=1e-3", "g rho=0.001"},
      {"g=-1", "!correlation group `g` states a coefficient of -1, which must be between -1 and 1"},
      {"g = inf", "!correlation group `g` states a coefficient of inf, which must be between -1 and 1"},
      {"g=NaN", "!correlation group `g` states a coefficient of NaN, which must be between -1 and 1"},
      {"g=0,5", "g=0,5"},
  };
  for (const auto& c : cases) {
    const auto t = parse_tag(c.text);
    std::string got;
    if (!t) {
      got = "!" + t.error();
    } else if (!*t) {
      got = "none";
    } else {
      // The coefficient is shown only if present and in message form, so 1e-3 comes back as 0.001.
      got = (*t)->group + ((*t)->rho ? " rho=" + sim::dist::message_number(*(*t)->rho) : "");
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// The phrases begin with a dash because they are appended to a function's name in the message
// about a displayed value that cannot occur.
TEST(McfnRead, DescribeSupport) {
  using namespace sim::dist;
  // Hypergeometric{10, 7, 5} runs from 7 + 5 - 10 = 2 to the smaller of 7 and 5. Discrete outcomes
  // are listed in ascending order although given as 2, 1. A cumulative distribution without points
  // has no ends and yields NaN instead of reading an empty list. A truncation open at both ends is
  // described by its inner distribution, and an unbounded one such as Normal gives an empty text.
  const std::pair<Dist, const char*> cases[] = {
      {Triangular{1, 2, 3}, " — it produces values from 1 to 3"},
      {Normal{0, 1}, ""},
      {Dist::discrete({{2, 0.5}, {1, 0.5}}), " — its outcomes are 1, 2"},
      {Binomial{10, 0.5}, " — it produces whole numbers from 0 to 10"},
      {Hypergeometric{10, 7, 5}, " — it produces whole numbers from 2 to 5"},
      {Pareto{2, 3}, " — it produces values of 2 and above"},
      {Dist::resample({1, 2, 3}), " — it only produces values from the 3 it was given"},
      {Cumulative{{}}, " — it produces values from NaN to NaN"},
      {Truncated{Dist(Normal{0, 1}), std::nullopt, 2.5, TruncBy{TruncBy::Absolute{}}},
       " — it is truncated to values of 2.5 and below"},
      {Truncated{Dist(Gamma{2, 1}), std::nullopt, std::nullopt, TruncBy{TruncBy::Absolute{}}},
       " — it produces positive values"},
  };
  for (const auto& [d, expected] : cases) EXPECT_EQ(describe_support(d), expected) << d.debug_text();
}

}  // namespace
