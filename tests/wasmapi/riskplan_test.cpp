#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine_core/text/parser.h"
#include "sim/mcfn.h"
#include "wasmapi/riskplan.h"

namespace {

using namespace wasmapi::riskplan;
using engine_core::ast::Expr;
using wasmapi::riskplan::text_of;  // named here, so that a batched neighbour's own text_of cannot hide it

Expr parsed(std::string_view text) {
  auto e = engine_core::parser::parse(text);
  EXPECT_TRUE(e) << text;
  return e ? *e : Expr{};
}

TEST(RiskNames, RecognisedByTheLastSegment) {
  struct Case {
    const char* name;
    bool risk;
  } cases[] = {{"RISKNORMAL", true}, {"_xll.RiskNormal", true}, {"RiskFoo", true}, {"Risk", false},
               {"riskx", true},      {"SUM", false},            {"RiskNormal.x", false}, {"a.b.rISKz", true}};
  for (const Case& c : cases) EXPECT_EQ(is_risk(c.name), c.risk) << c.name;
}

TEST(RiskNames, EveryListedNameHasItsKind) {
  // Typed from the tables: 22 direct, 7 special, 44 result functions, 38 without a counterpart.
  const char* direct[] = {"riskpert", "risktriang", "risknormal", "risklognorm", "riskuniform", "riskintuniform",
                          "riskgamma", "riskerlang", "riskweibull", "risklogistic", "risklaplace", "riskextvalue",
                          "riskextvaluemin", "riskinvgauss", "riskbetageneral", "riskchisq", "riskrayleigh",
                          "riskpoisson", "riskbernoulli", "riskgeomet", "riskbinomial", "risknegbin"};
  const char* special[] = {"riskexpon", "riskpareto", "riskbeta", "riskstudent", "riskhypergeo", "riskdiscrete",
                           "riskcumul"};
  const char* results[] = {
      "riskmean", "riskstddev", "riskvariance", "riskmin", "riskmax", "riskmode", "riskmedian", "riskpercentile",
      "riskpercentiled", "riskptox", "riskxtop", "risktarget", "risktargetd", "riskskewness", "riskkurtosis",
      "riskrange", "risksensitivity", "risksensitivitystatchange", "riskdata", "riskcorrel", "riskcorrectcorrmat",
      "riskconvergencelevel", "risksimulationinfo", "riskcurrentiter", "riskcurrentsim", "riskstoprun",
      "riskresultsgraph", "risktheomean", "risktheostddev", "risktheovariance", "risktheomin", "risktheomax",
      "risktheomode", "risktheomedian", "risktheopercentile", "risktheopercentiled", "risktheoptox", "risktheoxtop",
      "risktheotarget", "risktheotargetd", "risktheoskewness", "risktheokurtosis", "risktheorange", "risksimtable"};
  const char* none[] = {
      "riskgeneral", "riskhistogrm", "riskcumuld", "riskduniform", "risktrigen", "riskcompound", "risksplice",
      "riskresample", "risklognorm2", "riskloglogistic", "riskloguniform", "riskpearson5", "riskpearson6",
      "riskjohnsonsb", "riskjohnsonsu", "riskjohnsonmoments", "risklevy", "riskvary", "riskprojectadddelay",
      "riskprojectaddcost", "riskprojectremovetask", "riskprojectresourceuse", "riskprojectresourceadd", "riskar1",
      "riskar2", "riskarch1", "riskarma11", "riskbmmr", "riskbmmrjd", "riskgarch11", "riskgbm", "riskgbmjd",
      "riskgbmmr", "riskgbmmrjd", "riskma1", "riskma2", "riskapml", "riskegarch11"};
  for (const char* n : direct) {
    auto m = distribution(n);
    ASSERT_TRUE(m) << n;
    EXPECT_TRUE(std::holds_alternative<Direct>(m->how)) << n;
    EXPECT_FALSE(is_result_function(n) || has_no_counterpart(n)) << n;
  }
  for (const char* n : special) {
    auto m = distribution(n);
    ASSERT_TRUE(m) << n;
    EXPECT_TRUE(std::holds_alternative<Special>(m->how)) << n;
  }
  for (const char* n : results) {
    EXPECT_TRUE(is_result_function(n)) << n;
    EXPECT_FALSE(distribution(n) || has_no_counterpart(n)) << n;
  }
  for (const char* n : none) {
    EXPECT_TRUE(has_no_counterpart(n)) << n;
    EXPECT_FALSE(distribution(n) || is_result_function(n)) << n;
  }
  EXPECT_EQ(distribution("RISKTRIANG"), distribution("risktriang"));
  EXPECT_EQ(distribution(last_segment("_xll.RiskTriang")), distribution("RiskTriang"));
  EXPECT_FALSE(distribution("RiskTriangle"));
  EXPECT_EQ(distribution("RiskBetaGeneral")->function, "MC_BETA");
  EXPECT_EQ(distribution("RiskBetaGeneral")->parameters, 4u);
}

// Every mapping, called with plain parameters, reads back through the MC_ grammar as the
// intended distribution with the intended parameters: the one the MC_ function makes of the
// arguments the mapping tables give.
TEST(RiskNames, EveryMappingReadsBackAsItsMcFunction) {
  struct Case {
    const char* formula;
    const char* function;
    const char* args;  // the MC_ arguments the tables give, as a call's argument text
  } cases[] = {
      {"=RiskPert(1,2,4)", "MC_PERT", "1,2,4"},           {"=RiskTriang(1,2,4)", "MC_TRIANG", "1,2,4"},
      {"=RiskNormal(0,1)", "MC_NORMAL", "0,1"},           {"=RiskLognorm(2,1)", "MC_LOGNORMAL", "2,1"},
      {"=RiskUniform(0,1)", "MC_UNIFORM", "0,1"},         {"=RiskIntUniform(1,6)", "MC_DUNIFORM", "1,6"},
      {"=RiskGamma(2,3)", "MC_GAMMA", "2,3"},             {"=RiskErlang(2,3)", "MC_ERLANG", "2,3"},
      {"=RiskWeibull(2,3)", "MC_WEIBULL", "2,3"},         {"=RiskLogistic(0,1)", "MC_LOGISTIC", "0,1"},
      {"=RiskLaplace(0,1)", "MC_LAPLACE", "0,1"},         {"=RiskExtValue(0,1)", "MC_GUMBELMAX", "0,1"},
      {"=RiskExtValueMin(0,1)", "MC_GUMBELMIN", "0,1"},   {"=RiskInvgauss(1,2)", "MC_INVGAUSS", "1,2"},
      {"=RiskBetaGeneral(2,3,0,10)", "MC_BETA", "2,3,0,10"}, {"=RiskChiSq(3)", "MC_CHISQ", "3"},
      {"=RiskRayleigh(2)", "MC_RAYLEIGH", "2"},           {"=RiskPoisson(3)", "MC_POISSON", "3"},
      {"=RiskBernoulli(0.3)", "MC_BERNOULLI", "0.3"},     {"=RiskGeomet(0.3)", "MC_GEOMETRIC", "0.3"},
      {"=RiskBinomial(10,0.3)", "MC_BINOMIAL", "10,0.3"}, {"=RiskNegbin(3,0.4)", "MC_NEGBINOM", "3,0.4"},
      {"=RiskExpon(4)", "MC_EXPON", "0.25"},              {"=RiskPareto(2,3)", "MC_PARETO", "3,2"},
      {"=RiskBeta(2,3)", "MC_BETA", "2,3,0,1"},           {"=RiskStudent(5)", "MC_STUDENTT", "0,1,5"},
      {"=RiskHypergeo(5,10,40)", "MC_HYPGEOM", "40,10,5"},
      {"=RiskDiscrete({1,2,3},{0.2,0.3,0.5})", "MC_DISCRETE", "{1;2;3},{0.2;0.3;0.5}"},
      {"=RiskCumul(0,10,{2,5},{0.3,0.8})", "MC_CUMUL", "{0;2;5;10},{0;0.3;0.8;1}"},
  };
  for (const Case& c : cases) {
    const Translation t = translate(c.formula, "Sheet1!A1");
    ASSERT_EQ(t.kind, TranslationKind::Assumption) << c.formula << " " << t.reason.value_or("");
    ASSERT_TRUE(t.formula);
    EXPECT_EQ(t.formula->substr(1, std::string(c.function).size() + 1), std::string(c.function) + "(") << *t.formula;
    auto declared = sim::mcfn::declared_text(*t.formula);
    ASSERT_TRUE(declared) << *t.formula;
    const auto* a = std::get_if<sim::mcfn::Assumption>(&*declared);
    ASSERT_NE(a, nullptr) << *t.formula;
    const auto* row = sim::mcfn::function(c.function);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(a->declaration.dist.kind(), row->kind) << *t.formula;
    const auto args = call_args(std::string("F(") + c.args + ")");
    ASSERT_TRUE(args) << c.args;
    const auto intended = sim::mcfn::dist_from_args(c.function, *args);
    ASSERT_TRUE(intended) << c.args;
    EXPECT_EQ(a->declaration.dist, *intended) << *t.formula << " against " << c.function << "(" << c.args << ")";
  }
}

TEST(RiskVocabulary, SpelledNumberParamListText) {
  EXPECT_EQ(spelled("=1+RiskNormal(1,2)", "risknormal"), "RiskNormal");
  EXPECT_EQ(spelled("=1+RiskNormal(1,2)", "riskpert"), "riskpert");

  struct NumberCase {
    const char* text;
    std::optional<double> value;
  } numbers[] = {{"+-(4)", -4}, {"2*3", std::nullopt}, {"--3", 3}, {"(((2.5)))", 2.5}, {"A1", std::nullopt},
                 {"1e400", std::nullopt}, {"-1e400", std::nullopt}};
  for (const NumberCase& c : numbers) EXPECT_EQ(number(parsed(c.text)), c.value) << c.text;

  struct ParamCase {
    const char* text;
    const char* result;  // text_of of the tree, or the message
    bool ok;
  } params[] = {
      {"-(3)", "-3", true},
      {"(A1)", "A1", true},
      {"$B$2", "$B$2", true},
      {"Sheet2!C3", "Sheet2!C3", true},
      {"Rate", "Rate", true},
      {"-A1", "RiskNormal's parameter 1 is `-A1`, an expression; Vantrio takes a number or a cell reference there",
       false},
      {"1e400", "RiskNormal's parameter 1 is not a finite number", false},
  };
  for (const ParamCase& c : params) {
    auto r = param("RiskNormal", "parameter 1", parsed(c.text));
    ASSERT_EQ(bool(r), c.ok) << c.text;
    EXPECT_EQ(r ? text_of(*r) : r.error(), c.result) << c.text;
  }

  struct ListCase {
    const char* text;
    std::vector<double> values;
    const char* message;
  } lists[] = {
      {"{1,2;3,4}", {1, 2, 3, 4}, nullptr},
      {"{1;2}", {1, 2}, nullptr},
      {"({-1,2})", {-1, 2}, nullptr},
      {"{1,\"a\"}", {}, "RiskDiscrete's values has `\"a\"`, which is not a number"},
      {"$B$2:$B$5",
       {},
       "RiskDiscrete's values is the range $B$2:$B$5; Vantrio's list is typed into the formula (`{1;2;3}`): define "
       "this assumption by hand"},
      {"A1+1", {}, "RiskDiscrete's values is `A1+1`, not a list"},
  };
  for (const ListCase& c : lists) {
    auto r = list("RiskDiscrete", "values", parsed(c.text));
    if (c.message == nullptr) {
      ASSERT_TRUE(r) << c.text << " " << r.error();
      EXPECT_EQ(*r, c.values) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message);
    }
  }
  EXPECT_EQ(text_of(column({1, 2, 3})), "{1;2;3}");
  EXPECT_EQ(text_of(parsed("3")), "3");
  EXPECT_EQ(text_of(parsed("0.25")), "0.25");
  EXPECT_FALSE(call_args("1+2"));
  EXPECT_EQ(call_args("RiskOutput(\"x\")")->size(), 1u);
}

struct Row {
  const char* formula;
  const char* label;
  TranslationKind kind;
  const char* function;
  const char* result;  // the formula, or the reason of a refusal; an assumption's is checked apart when null
  std::vector<std::string> notes = {};
};

void check(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const Translation t = translate(r.formula, r.label);
    EXPECT_EQ(t.kind, r.kind) << r.formula << " → " << t.formula.value_or("") << t.reason.value_or("");
    EXPECT_EQ(t.function, r.function) << r.formula;
    if (r.kind == TranslationKind::Refused) {
      if (r.result != nullptr) {
        EXPECT_EQ(t.reason.value_or("<none>"), r.result) << r.formula;
      }
      EXPECT_FALSE(t.formula) << r.formula;
      EXPECT_TRUE(t.notes.empty()) << r.formula;
    } else if (r.result != nullptr) {
      EXPECT_EQ(t.formula.value_or("<none>"), r.result) << r.formula;
    } else if (r.kind != TranslationKind::Assumption) {
      EXPECT_FALSE(t.formula) << r.formula;
    }
    EXPECT_EQ(t.notes, r.notes) << r.formula;
    // Every formula produced parses.
    if (t.formula) {
      EXPECT_TRUE(engine_core::parser::parse(*t.formula)) << *t.formula;
    }
  }
}

using K = TranslationKind;

TEST(Translate, Assumptions) {
  check({
      {"=RiskNormal(10,2,RiskStatic(12))", "", K::Assumption, "RiskNormal", "=MC_NORMAL(10,2,MC_STATIC(12,\"\",\"\"))"},
      {"=risknormal(10,2)", "", K::Assumption, "risknormal", "=MC_NORMAL(10,2,MC_STATIC(10,\"\",\"\"))"},
      {"=_xll.RiskTriang(1,2,3)", "", K::Assumption, "RiskTriang", "=MC_TRIANG(1,2,3,MC_STATIC(2,\"\",\"\"))"},
      {"  = RISKNORMAL( 10 , 2 )  ", "", K::Assumption, "RISKNORMAL", "=MC_NORMAL(10,2,MC_STATIC(10,\"\",\"\"))"},
      {"=RiskTriang(A1,B1,C1,RiskName(\"Cost\"))", "", K::Assumption, "RiskTriang",
       "=MC_TRIANG(A1,B1,C1,MC_STATIC(0,\"Cost\",\"\"))"},
      {"=RiskNormal(10,2,RiskName(\" a \"\"q\"\" \"),RiskStatic(1))", "", K::Assumption, "RiskNormal",
       "=MC_NORMAL(10,2,MC_STATIC(1,\"a \"\"q\"\"\",\"\"))"},
      {"=RiskNormal(10,2,RiskTruncate(,5),RiskStatic(1))", "", K::Assumption, "RiskNormal",
       "=MC_TRUNC(MC_NORMAL(10,2,MC_STATIC(1,\"\",\"\")),,5)"},
      {"=RiskNormal(10,2,RiskTruncateP(0.1,0.9),RiskStatic(10))", "", K::Assumption, "RiskNormal",
       "=MC_TRUNCP(MC_NORMAL(10,2,MC_STATIC(10,\"\",\"\")),0.1,0.9)"},
      {"=RiskNormal(10,2,RiskSeed(5))", "", K::Assumption, "RiskNormal", "=MC_NORMAL(10,2,MC_STATIC(10,\"\",\"\"))",
       {"RiskSeed is not carried"}},
      {"=RiskNormal(10,2,RiskUnits(\"kg\"))", "", K::Assumption, "RiskNormal",
       "=MC_NORMAL(10,2,MC_STATIC(10,\"\",\"\"))"},
      {"=RiskNormal(10,2,RiskName(A1),RiskStatic(B1))", "", K::Assumption, "RiskNormal",
       "=MC_NORMAL(10,2,MC_STATIC(10,\"\",\"\"))",
       {"its name is `A1`, not text, so it is listed by its address",
        "RiskStatic(B1) is not a number, so the cell shows the distribution's own value"}},
      {"=RiskNormal(10,2,RiskStatic(1e400))", "", K::Assumption, "RiskNormal",
       "=MC_NORMAL(10,2,MC_STATIC(10,\"\",\"\"))",
       {"RiskStatic(inf) is not a number, so the cell shows the distribution's own value"}},
      {"=RiskExpon(4)", "", K::Assumption, "RiskExpon", "=MC_EXPON(0.25,MC_STATIC(4,\"\",\"\"))"},
      {"=RiskPareto(2,3)", "", K::Assumption, "RiskPareto", nullptr},
      {"=RiskCumul(0,10,{2,5},{0.3,0.8})", "", K::Assumption, "RiskCumul", nullptr},
  });
  const Translation t = translate("=RiskTriang(A1,B1,C1,RiskName(\"Cost\"))", "");
  ASSERT_TRUE(t.static_args);
  EXPECT_EQ(t.static_args->first, "MC_TRIANG");
  ASSERT_EQ(t.static_args->second.size(), 3u);
  EXPECT_EQ(text_of(t.static_args->second[2]), "C1");
  EXPECT_FALSE(translate("=RiskNormal(A1,2,RiskStatic(3))", "").static_args);

  const std::string cumul = *translate("=RiskCumul(0,10,{2,5},{0.3,0.8})", "").formula;
  EXPECT_EQ(cumul.substr(0, 35), "=MC_CUMUL({0;2;5;10},{0;0.3;0.8;1},");
  const std::string pareto = *translate("=RiskPareto(2,3)", "").formula;
  EXPECT_EQ(pareto.substr(0, 15), "=MC_PARETO(3,2,");
  const std::string hyper = *translate("=RiskHypergeo(5,10,40)", "").formula;
  EXPECT_EQ(hyper.substr(0, 20), "=MC_HYPGEOM(40,10,5,");
  const std::string student = *translate("=RiskStudent(5)", "").formula;
  EXPECT_EQ(student.substr(0, 18), "=MC_STUDENTT(0,1,5");
  const std::string beta = *translate("=RiskBeta(2,3)", "").formula;
  EXPECT_EQ(beta.substr(0, 17), "=MC_BETA(2,3,0,1,");
}

TEST(Translate, CorrelationMembership) {
  const Translation t = translate("=RiskNormal(10,2,RiskCorrmat(C3:E5,2))", "");
  ASSERT_EQ(t.kind, K::Assumption);
  ASSERT_TRUE(t.matrix);
  EXPECT_EQ(t.matrix->first, "C3:E5");
  EXPECT_EQ(t.matrix->second, 2);
  const Translation named = translate("=RiskNormal(10,2,RiskCorrmat((CorrA),1))", "");
  ASSERT_TRUE(named.matrix);
  EXPECT_EQ(named.matrix->first, "CorrA");
  // A huge position stays the number it is; the block planner compares it with the matrix.
  const Translation huge = translate("=RiskNormal(10,2,RiskCorrmat(C3:E5,1e300))", "");
  ASSERT_TRUE(huge.matrix);
  EXPECT_EQ(huge.matrix->second, 1e300);
  const char* whole = "correlated through C3:E5 (RiskCorrmat) at a position that is not a whole number";
  check({
      {"=RiskNormal(10,2,RiskCorrmat(C3:E5,0))", "", K::Refused, "RiskNormal", whole},
      {"=RiskNormal(10,2,RiskCorrmat(C3:E5,2.5))", "", K::Refused, "RiskNormal", whole},
      {"=RiskNormal(10,2,RiskCorrmat(C3:E5))", "", K::Refused, "RiskNormal", whole},
      {"=RiskNormal(10,2,RiskCorrmat(C3:E5,A1))", "", K::Refused, "RiskNormal", whole},
      {"=RiskNormal(10,2,RiskCorrmat(C3:E5,1e400))", "", K::Refused, "RiskNormal", whole},
      {"=RiskNormal(10,2,RiskCorrmat(C3:E5,2,1))", "", K::Refused, "RiskNormal",
       "correlated through C3:E5 by instance (RiskCorrmat with a third argument); Vantrio has one matrix per set of "
       "assumptions. Define it by hand"},
      {"=RiskNormal(10,2,RiskCorrmat(1,2))", "", K::Refused, "RiskNormal",
       "correlated (RiskCorrmat) through something that is not a matrix range or name"},
      {"=RiskNormal(10,2,RiskCorrmat())", "", K::Refused, "RiskNormal",
       "correlated (RiskCorrmat) through something that is not a matrix range or name"},
  });
}

TEST(Translate, Refusals) {
  check({
      {"=RiskNormal(10,RiskShift(2))", "", K::Refused, "RiskNormal", "RiskNormal takes 2 parameters, got 1"},
      {"=RiskNormal(10,2,RiskShift(2))", "", K::Refused, "RiskNormal",
       "shifted by 2 (RiskShift); Vantrio has no shift. Define this assumption by hand"},
      {"=RiskNormal(,2)", "", K::Refused, "RiskNormal", "RiskNormal's parameter 1 is empty"},
      {"=RiskNormal(1,)", "", K::Refused, "RiskNormal", "RiskNormal's parameter 2 is empty"},
      {"=RiskNormal(10,2,RiskCopula(C1:D2,1))", "", K::Refused, "RiskNormal",
       "correlated through C1:D2 (RiskCopula); Vantrio correlates by rank correlation matrix, not by copula or "
       "dependence. Convert the rest, then Define Correlation by hand"},
      {"=RiskNormal(10,2,riskindepc())", "", K::Refused, "RiskNormal",
       "correlated (riskindepc); Vantrio correlates by rank correlation matrix, not by copula or dependence. Convert "
       "the rest, then Define Correlation by hand"},
      {"=RiskNormal(10,2,RiskFancy(1))", "", K::Refused, "RiskNormal", "RiskFancy is a property Vantrio does not know"},
      {"=RiskNormal(10,2,RiskTruncate(A1+1,5))", "", K::Refused, "RiskNormal",
       "RiskTruncate's minimum is `A1+1`, an expression; Vantrio takes a number or a cell reference there"},
      {"=RiskNormal(10,-2)", "", K::Refused, "RiskNormal", nullptr},
      {"=RiskExpon(0)", "", K::Refused, "RiskExpon", "RiskExpon's mean is 0, which is not positive"},
      {"=RiskExpon(-2)", "", K::Refused, "RiskExpon", "RiskExpon's mean is -2, which is not positive"},
      {"=RiskExpon(A1)", "", K::Refused, "RiskExpon",
       "RiskExpon's mean is `A1`, a reference, and Vantrio's exponential takes a rate: define this assumption by hand "
       "with rate 1/mean"},
      {"=RiskExpon(1e-320)", "", K::Refused, "RiskExpon", "RiskExpon's rate is not a finite number"},
      {"=RiskCumul(A1,10,{2,5},{0.3,0.8})", "", K::Refused, "RiskCumul",
       "RiskCumul's minimum must be a number, got `A1`"},
      {"=RiskCumul(0,10,{2,5},{0.3})", "", K::Refused, "RiskCumul", "RiskCumul has 2 values and 1 probabilities"},
      {"=A1+RiskNormal(1,2)", "", K::Refused, "RiskNormal",
       "RiskNormal is inside another formula; a Vantrio assumption or forecast is the whole cell. Define this cell by "
       "hand"},
      {"=-RiskNormal(1,2)", "", K::Refused, "RiskNormal",
       "RiskNormal is inside another formula; a Vantrio assumption or forecast is the whole cell. Define this cell by "
       "hand"},
      {"=RiskPearson5(2,3)", "", K::Refused, "RiskPearson5",
       "RiskPearson5 has no Vantrio distribution; define this assumption by hand"},
      {"=RiskFoo(1)", "", K::Refused, "RiskFoo", "RiskFoo is not a function Vantrio knows"},
      {"=RiskMean(C5)+RiskNormal(1,2)", "", K::Refused, "RiskNormal",
       "RiskNormal is inside another formula; a Vantrio assumption or forecast is the whole cell. Define this cell by "
       "hand"},
      {"=RiskNormal(1,", "", K::Refused, "", "Vantrio cannot read this formula"},
      {"=RiskMakeInput()", "", K::Refused, "RiskMakeInput", "RiskMakeInput has nothing inside it"},
      {"=RiskMakeInput(RiskNormal(1,2))", "", K::Refused, "RiskMakeInput",
       "RiskMakeInput wraps a formula that calls RiskNormal; convert that by hand first"},
  });
  // The reason for a parameter the distribution itself refuses comes from the MC_ reader.
  const Translation t = translate("=RiskNormal(10,-2)", "");
  EXPECT_FALSE(t.reason.value_or("").empty());
}

TEST(Translate, OutputsInputsResultsAndUntouched) {
  const char* inside =
      "RiskOutput is inside another formula; a Vantrio assumption or forecast is the whole cell. Define this cell by "
      "hand";
  const char* made = "RiskMakeInput only marked this cell for @RISK's sensitivity analysis; its formula is unchanged";
  check({
      {"=RiskOutput(\"Profit\")+A1-B1", "Sheet1!B5", K::Forecast, "RiskOutput", "=MC_OUTPUT(A1-B1,\"Profit\")"},
      {"=_xll.RiskOutput(\"Profit\") + A1", "Sheet1!B5", K::Forecast, "RiskOutput", "=MC_OUTPUT(A1,\"Profit\")"},
      {"=A1*2+RiskOutput()", "Sheet1!B5", K::Forecast, "RiskOutput", "=MC_OUTPUT(A1*2,\"Sheet1!B5\")"},
      {"=A1*2 + riskoutput(\"a\"\"b\")", "Sheet1!B5", K::Forecast, "RiskOutput", "=MC_OUTPUT(A1*2,\"a\"\"b\")"},
      {"=RiskOutput(\" \")+A1", "Sheet1!B5", K::Forecast, "RiskOutput", "=MC_OUTPUT(A1,\"Sheet1!B5\")"},
      {"=RiskOutput((\"x\"))+A1", "Sheet1!B5", K::Forecast, "RiskOutput", "=MC_OUTPUT(A1,\"Sheet1!B5\")"},
      {"=RiskOutput(\"(\")+A1", "L", K::Forecast, "RiskOutput", "=MC_OUTPUT(A1,\"(\")"},
      {"=RiskOutput()+RiskNormal(1,2)", "L", K::Assumption, "RiskNormal", "=MC_NORMAL(1,2,MC_STATIC(1,\"\",\"\"))",
       {"its @RISK output \"L\" was not kept: a Vantrio cell is an assumption or a forecast, not both. Add a forecast "
        "on a cell that reads this one"}},
      {"=RiskOutput()+A1+RiskNormal(1,2)", "L", K::Refused, "RiskOutput",
       "RiskOutput wraps a formula that calls RiskNormal; convert that by hand first"},
      {"=RiskOutput()", "L", K::Refused, "RiskOutput", inside},
      {"=2*RiskOutput()", "L", K::Refused, "RiskOutput", inside},
      // A name that only ends in RiskOutput is no @RISK name at all.
      {"=A1+MyRiskOutput()", "L", K::Untouched, "", nullptr},
      {"=RiskMakeInput(A1+B1)", "", K::Input, "RiskMakeInput", "=A1+B1", {made}},
      {"=RiskMakeInput( A1 +  B1 ,\"x\")", "", K::Input, "RiskMakeInput", "=A1 +  B1", {made}},
      {"=RiskMakeInput(SUM(A1:A3)*(1+B1))", "", K::Input, "RiskMakeInput", "=SUM(A1:A3)*(1+B1)", {made}},
      {"=RiskMean(C5)+RiskStdDev(C5)", "", K::Result, "RiskMean", nullptr},
      {"=SUM(A1:A3)", "", K::Untouched, "", nullptr},
      {"=1+", "", K::Untouched, "", nullptr},
      {"=\"RiskNormal(1,2)\"", "", K::Untouched, "", nullptr},
  });
}

TEST(Translate, TypedTextOfALongInputStaysCheap) {
  // A long argument would cost millions of parses with the exhaustive search; its own slice
  // is found at once.
  std::string body = "A1";
  for (int i = 2; i < 400; ++i) body += "+A" + std::to_string(i);
  const Translation t = translate("=RiskMakeInput(" + body + ")", "");
  ASSERT_EQ(t.kind, K::Input);
  EXPECT_EQ(*t.formula, "=" + body);
}

// The exhaustive search over every pair of boundaries, as a reference for short formulas.
std::string plain_typed(std::string_view text, const Expr& arg) {
  std::vector<std::size_t> bounds;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '(' || text[i] == ')' || text[i] == '+' || text[i] == ',') bounds.push_back(i);
  bounds.push_back(0);
  bounds.push_back(text.size());
  const auto trim = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  std::string_view best;
  for (std::size_t p : bounds)
    for (std::size_t q : bounds) {
      if (q <= p) continue;
      const std::size_t begin = p == 0 ? 0 : p + 1;
      if (begin > q) continue;
      const std::string_view c = trim(text.substr(begin, q - begin));
      if (c.empty() || c.size() <= best.size()) continue;
      auto e = engine_core::parser::parse(c);
      if (e && *e == arg) best = c;
    }
  return best.empty() ? arg.formula_text() : std::string(best);
}

TEST(Translate, TypedTextMatchesThePlainSearch) {
  const char* pieces[] = {"A1", " B1 ", "(A1+B1)", "SUM( A1 , 2)", "\"a,b\"&C1", "1+ 2", "-(3)", "{1,2}", "Rate"};
  for (const char* x : pieces)
    for (const char* y : pieces)
      for (const char* tail : {"", ",\"n\""}) {
        const std::string text = std::string("RiskMakeInput(") + x + "+" + y + tail + ")";
        const Translation t = translate("=" + text, "");
        ASSERT_EQ(t.kind, K::Input) << text;
        auto tree = engine_core::parser::parse(text);
        ASSERT_TRUE(tree);
        const Expr& arg = tree->as<engine_core::ast::Call>()->args[0];
        EXPECT_EQ(*t.formula, "=" + plain_typed(text, arg)) << text;
      }
}

TEST(ReadsAsAssumption, Forms) {
  EXPECT_FALSE(reads_as_assumption("=MC_NORMAL(1,2,MC_STATIC(1,\"\",\"\"))"));
  EXPECT_FALSE(reads_as_assumption("=MC_NORMAL(A1,2,MC_STATIC(1,\"\",\"\"))"));
  EXPECT_EQ(reads_as_assumption("=A1+1"), "the converted formula did not read back as an assumption (Plain)");
  EXPECT_TRUE(reads_as_assumption("=MC_NORMAL(1,-2,MC_STATIC(1,\"\",\"\"))"));
}

}  // namespace
