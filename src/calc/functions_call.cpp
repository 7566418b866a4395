/*
 * Takes a worksheet function call from its name to a value. Before evaluation, lazy_route and
 * arg_contexts work out facts about a call from its tree: whether it needs a special form, and in
 * which context each argument is evaluated. At evaluation, call() first settles the cases that
 * need no arguments, then either hands unevaluated nodes to the route's evaluator in kLazy or
 * evaluates the operands and passes them to the family's dispatcher. Two kinds of failure stay
 * apart throughout: a worksheet error is an ordinary Value, while a refusal is a failed Outcome
 * that stops the evaluation.
 */
#include "calc/functions_call.h"

#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "calc/applicators.h"
#include "calc/compat.h"
#include "calc/eval_array.h"
#include "calc/financial_extra.h"
#include "calc/logical.h"
#include "calc/lookup.h"
#include "calc/lookup_reference.h"
#include "calc/lookup_returned.h"
#include "calc/lowered.h"
#include "calc/math.h"
#include "calc/random.h"
#include "calc/statistical.h"
#include "calc/statistical_mode.h"
#include "calc/volatiles.h"
#include "engine_core/unicode.h"

namespace calc::functions {

using value::ErrorValue;

namespace {

// The names of each family, in registry order.
constexpr std::string_view kMathNames[] = {
    "SUMPRODUCT", "ABS",   "CEILING",   "COMBIN",      "DELTA",   "EVEN", "EXP",   "FACT",
    "FACTDOUBLE", "FLOOR", "GCD",       "GESTEP",      "INT",     "LCM",  "LN",    "LOG",
    "LOG10",      "MOD",   "MROUND",    "MULTINOMIAL", "NOMINAL", "ODD",  "POWER", "PRODUCT",
    "QUOTIENT",   "ROUND", "ROUNDDOWN", "ROUNDUP",     "SIGN",    "SQRT", "SUM",   "SUMIF",
    "SUMIFS",     "SUMSQ", "SUMX2MY2",  "SUMX2PY2",    "SUMXMY2", "TRUNC"};
// This family has no dispatcher in kRegistry, so its names are known but refused. A name in no
// list gives #NAME? from apply_family instead, which is why a name belongs in a list even before
// it can be computed.
constexpr std::string_view kAggregateExtraNames[] = {"SUBTOTAL", "AGGREGATE"};
constexpr std::string_view kMathExtraNames[] = {"CEILING.MATH",  "CEILING.PRECISE", "COMBINA",  "FLOOR.MATH",
                                                "FLOOR.PRECISE", "ISO.CEILING",     "MDETERM",  "PERCENTOF",
                                                "PERMUT",        "PERMUTATIONA",    "SERIESSUM"};
constexpr std::string_view kTrigNames[] = {
    "ACOS", "ACOSH", "ACOT",    "ACOTH", "ASIN",    "ASINH", "ATAN", "ATAN2", "ATANH", "COS",    "COSH", "COT", "COTH",
    "CSC",  "CSCH",  "DEGREES", "PI",    "RADIANS", "SEC",   "SECH", "SIN",   "SINH",  "SQRTPI", "TAN",  "TANH"};
// Old and dotted spellings are separate entries, such as STDEV and STDEV.S, because the lookup
// matches the whole name exactly and knows no aliases. The dispatcher receives the spelling that
// was used.
constexpr std::string_view kStatisticalNames[] = {
    "MODE",       "MODE.SNGL",  "AVERAGE",        "AVERAGEIF",   "AVERAGEIFS",   "CORREL",   "COUNT",   "COUNTA",
    "COUNTBLANK", "COUNTIF",    "COUNTIFS",       "LARGE",       "MAX",          "MAXIFS",   "MEDIAN",  "MIN",
    "MINIFS",     "NORM.DIST",  "NORM.INV",       "NORM.S.DIST", "NORM.S.INV",   "NORMDIST", "NORMINV", "NORMSDIST",
    "NORMSINV",   "PERCENTILE", "PERCENTILE.INC", "QUARTILE",    "QUARTILE.INC", "RANK",     "RANK.EQ", "SMALL",
    "STDEV",      "STDEV.P",    "STDEV.S",        "STDEVP",      "VAR",          "VAR.P",    "VAR.S",   "VARP"};
constexpr std::string_view kStatisticalContinuousNames[] = {
    "BETADIST",   "BETA.DIST",     "BETAINV",   "BETA.INV",     "CHIDIST",         "CHIINV",
    "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT", "F.DIST",          "FDIST",
    "F.DIST.RT",  "F.INV",         "F.INV.RT",  "FINV",         "GAMMA",           "GAMMA.DIST",
    "GAMMADIST",  "GAMMA.INV",     "GAMMAINV",  "GAMMALN",      "GAMMALN.PRECISE", "T.DIST",
    "T.DIST.2T",  "T.DIST.RT",     "TDIST",     "T.INV",        "T.INV.2T",        "TINV",
    "ERF",        "ERF.PRECISE",   "ERFC",      "ERFC.PRECISE", "CONFIDENCE.T"};
constexpr std::string_view kStatisticalDescNames[] = {"CONFIDENCE",
                                                      "CONFIDENCE.NORM",
                                                      "COVAR",
                                                      "COVARIANCE.P",
                                                      "COVARIANCE.S",
                                                      "DEVSQ",
                                                      "EXPON.DIST",
                                                      "EXPONDIST",
                                                      "FISHER",
                                                      "FISHERINV",
                                                      "FORECAST",
                                                      "FORECAST.LINEAR",
                                                      "GAUSS",
                                                      "INTERCEPT",
                                                      "KURT",
                                                      "LOGINV",
                                                      "LOGNORM.DIST",
                                                      "LOGNORMDIST",
                                                      "LOGNORM.INV",
                                                      "PEARSON",
                                                      "PERCENTILE.EXC",
                                                      "PHI",
                                                      "QUARTILE.EXC",
                                                      "RANK.AVG",
                                                      "RSQ",
                                                      "SKEW",
                                                      "SKEW.P",
                                                      "SLOPE",
                                                      "STANDARDIZE",
                                                      "STEYX",
                                                      "TRIMMEAN",
                                                      "Z.TEST",
                                                      "ZTEST"};
constexpr std::string_view kStatisticalDistNames[] = {
    "BINOMDIST",     "BINOM.DIST",   "BINOM.DIST.RANGE", "BINOM.INV", "CRITBINOM",    "HYPGEOM.DIST", "HYPGEOMDIST",
    "NEGBINOM.DIST", "NEGBINOMDIST", "POISSON.DIST",     "POISSON",   "WEIBULL.DIST", "WEIBULL"};
constexpr std::string_view kStatisticalMeansNames[] = {"AVEDEV", "AVERAGEA", "GEOMEAN", "HARMEAN", "MAXA",
                                                       "MINA",   "STDEVA",   "STDEVPA", "VARA",    "VARPA"};
constexpr std::string_view kStatisticalTestsNames[] = {
    "CHITEST", "CHISQ.TEST",  "F.TEST",          "FTEST",           "T.TEST",
    "TTEST",   "PERCENTRANK", "PERCENTRANK.INC", "PERCENTRANK.EXC", "PROB"};
constexpr std::string_view kDatabaseNames[] = {"DAVERAGE", "DCOUNT", "DCOUNTA", "DGET", "DMAX", "DMIN",
                                               "DPRODUCT", "DSTDEV", "DSTDEVP", "DSUM", "DVAR", "DVARP"};
constexpr std::string_view kTextNames[] = {
    "ARABIC",    "CHAR",       "CLEAN",    "CODE",  "CONCAT",  "CONCATENATE", "EXACT",  "FIND",        "FINDB",
    "LEFT",      "LEFTB",      "LEN",      "LENB",  "LOWER",   "MID",         "MIDB",   "NUMBERVALUE", "PROPER",
    "REPLACE",   "REPLACEB",   "REPT",     "RIGHT", "RIGHTB",  "ROMAN",       "SEARCH", "SEARCHB",     "SUBSTITUTE",
    "TEXTAFTER", "TEXTBEFORE", "TEXTJOIN", "TRIM",  "UNICHAR", "UNICODE",     "UPPER",  "VALUE"};
constexpr std::string_view kTextFormatNames[] = {"ARRAYTOTEXT", "ASC",   "BAHTTEXT",   "CONVERT",      "DBCS",
                                                 "DOLLAR",      "FIXED", "PHONETIC",   "REGEXEXTRACT", "REGEXREPLACE",
                                                 "REGEXTEST",   "TEXT",  "VALUETOTEXT"};
// IF, IFS, IFERROR and SWITCH are absent because lazy_route sends them to evaluators of their own.
// IFNA and XOR appear in both places, and in call() the route is tried before the family.
constexpr std::string_view kLogicalNames[] = {"AND", "FALSE", "IFNA", "NOT", "OR", "TRUE", "XOR"};
// CHOOSE is absent, as it exists only as a lazy route. LOOKUP, ROWS and COLUMNS are listed here
// and routed as well, so call() reaches this family's dispatcher for them only when lazy_route
// gave no route.
constexpr std::string_view kLookupNames[] = {"ADDRESS", "AREAS", "COLUMN", "COLUMNS", "HYPERLINK", "LOOKUP",  "HLOOKUP",
                                             "MATCH",   "ROW",   "ROWS",   "SHEET",   "SHEETS",    "VLOOKUP", "XMATCH"};
constexpr std::string_view kInformationNames[] = {
    "CELL", "ERROR.TYPE", "FORMULATEXT", "INFO",  "ISBLANK", "ISERR",  "ISERROR", "ISEVEN", "ISFORMULA", "ISLOGICAL",
    "ISNA", "ISNONTEXT",  "ISNUMBER",    "ISODD", "ISREF",   "ISTEXT", "N",       "NA",     "T",         "TYPE"};
constexpr std::string_view kFinancialNames[] = {"DB",   "FV", "IPMT", "IRR", "NPER", "NPV", "PMT",
                                                "PPMT", "PV", "RATE", "SLN", "XIRR", "XNPV"};
constexpr std::string_view kFinancialExtraNames[] = {"DDB",        "DOLLARDE", "DOLLARFR",   "EFFECT",
                                                     "FVSCHEDULE", "ISPMT",    "MIRR",       "PDURATION",
                                                     "RRI",        "SYD",      "TBILLPRICE", "TBILLYIELD"};
constexpr std::string_view kFinancialSecuritiesNames[] = {
    "ACCRINT",   "ACCRINTM",  "AMORDEGRC", "AMORLINC",  "COUPDAYBS", "COUPDAYS",  "COUPDAYSNC", "COUPNCD",
    "COUPNUM",   "COUPPCD",   "CUMIPMT",   "CUMPRINC",  "DISC",      "DURATION",  "INTRATE",    "MDURATION",
    "ODDFPRICE", "ODDFYIELD", "ODDLPRICE", "ODDLYIELD", "PRICE",     "PRICEDISC", "PRICEMAT",   "RECEIVED",
    "TBILLEQ",   "VDB",       "YIELD",     "YIELDDISC", "YIELDMAT"};
constexpr std::string_view kForecastEtsNames[] = {"FORECAST.ETS", "FORECAST.ETS.CONFINT", "FORECAST.ETS.SEASONALITY",
                                                  "FORECAST.ETS.STAT"};
constexpr std::string_view kEngineeringNames[] = {
    "BASE",    "DECIMAL", "BIN2DEC", "BIN2HEX", "BIN2OCT", "DEC2BIN", "DEC2HEX", "DEC2OCT",   "HEX2BIN",  "HEX2DEC",
    "HEX2OCT", "OCT2BIN", "OCT2DEC", "OCT2HEX", "BITAND",  "BITOR",   "BITXOR",  "BITLSHIFT", "BITRSHIFT"};
constexpr std::string_view kBesselNames[] = {"BESSELI", "BESSELJ", "BESSELK", "BESSELY"};
constexpr std::string_view kComplexNames[] = {
    "COMPLEX", "IMABS",  "IMAGINARY", "IMARGUMENT", "IMCONJUGATE", "IMCOS",  "IMCOSH",  "IMCOT",     "IMCSC",
    "IMCSCH",  "IMDIV",  "IMEXP",     "IMLN",       "IMLOG10",     "IMLOG2", "IMPOWER", "IMPRODUCT", "IMREAL",
    "IMSEC",   "IMSECH", "IMSIN",     "IMSINH",     "IMSQRT",      "IMSUB",  "IMSUM",   "IMTAN"};
// DATEDIF, NOW and TODAY are not in this list; lazy_route gives them routes of their own. WEEKNUM
// is in both, and its route comes first in call().
constexpr std::string_view kDatesNames[] = {"DATE",
                                            "DATEVALUE",
                                            "DAY",
                                            "DAYS",
                                            "DAYS360",
                                            "EDATE",
                                            "EOMONTH",
                                            "HOUR",
                                            "ISOWEEKNUM",
                                            "MINUTE",
                                            "MONTH",
                                            "NETWORKDAYS",
                                            "NETWORKDAYS.INTL",
                                            "SECOND",
                                            "TIME",
                                            "TIMEVALUE",
                                            "WEEKDAY",
                                            "WEEKNUM",
                                            "WORKDAY",
                                            "WORKDAY.INTL",
                                            "YEAR",
                                            "YEARFRAC"};
// lazy_route gives every RANDBETWEEN call a route, so in call() only RAND goes on to this family's
// dispatcher. RANDBETWEEN reaches it through apply_operands, once its operands are already
// evaluated.
constexpr std::string_view kRandomNames[] = {"RAND", "RANDBETWEEN"};

// The registry. A family gets its dispatcher here when its functions are built; until then
// its calls are refused.
constexpr Family kRegistry[] = {
    {"math", &math::dispatch, kMathNames, &math::built},
    {"aggregate_extra", nullptr, kAggregateExtraNames},
    {"math_extra", nullptr, kMathExtraNames},
    {"trig", nullptr, kTrigNames},
    {"statistical", &statistical::dispatch, kStatisticalNames},
    {"statistical_continuous", nullptr, kStatisticalContinuousNames},
    {"statistical_desc", nullptr, kStatisticalDescNames},
    {"statistical_dist", nullptr, kStatisticalDistNames},
    {"statistical_means", nullptr, kStatisticalMeansNames},
    {"statistical_tests", nullptr, kStatisticalTestsNames},
    {"database", nullptr, kDatabaseNames},
    {"text", nullptr, kTextNames},
    {"text_format", nullptr, kTextFormatNames},
    {"logical", &logical::dispatch, kLogicalNames},
    {"lookup", &lookup::dispatch, kLookupNames},
    {"information", nullptr, kInformationNames},
    {"financial", nullptr, kFinancialNames},
    {"financial_extra", nullptr, kFinancialExtraNames},
    {"financial_securities", nullptr, kFinancialSecuritiesNames},
    {"forecast_ets", nullptr, kForecastEtsNames},
    {"engineering", nullptr, kEngineeringNames},
    {"bessel", nullptr, kBesselNames},
    {"complex", nullptr, kComplexNames},
    {"dates", nullptr, kDatesNames},
    {"random", &random::dispatch, kRandomNames},
};

// Only a view: the nodes stay owned by the caller and must outlive the evaluation. A count of 0
// gives an empty span, even with a null pointer.
std::span<const lowered::Node> nodes(const lowered::Node* args, std::size_t count) { return {args, count}; }

// The lazy evaluators by route code. A route gets its evaluator here when the special form
// is built; until then its calls are refused. Route 6 needs none (it answers #VALUE!).
constexpr std::array<LazyEvaluator, kRouteCount> kLazy = [] {
  // Value-initialised, so every route without an assignment below holds null, and call() turns a
  // null entry into a refusal. Adding a route therefore needs a line here as well as a case in
  // lazy_route.
  std::array<LazyEvaluator, kRouteCount> lazy{};
  // The name is dropped where a single function has the route. Evaluators shared by two names,
  // such as IFERROR with IFNA or ROWS with COLUMNS, are given the name so that they can tell the
  // two apart.
  lazy[kIf] = [](std::string_view, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return logical::if_lazy(nodes(args, count), ctx);
  };
  lazy[kIfError] = [](std::string_view name, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return logical::iferror_lazy(name, nodes(args, count), ctx);
  };
  lazy[kIfs] = [](std::string_view, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return logical::ifs_lazy(nodes(args, count), ctx);
  };
  lazy[kSwitch] = [](std::string_view, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return logical::switch_lazy(nodes(args, count), ctx);
  };
  lazy[kXor] = [](std::string_view name, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return logical::xor_lazy(name, nodes(args, count), ctx);
  };
  lazy[kMode] = [](std::string_view name, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return statistical_mode::mode_lazy(name, nodes(args, count), ctx);
  };
  lazy[kChoose] = [](std::string_view, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return lookup_returned::choose_lazy({args, count}, ctx);
  };
  lazy[kLookup] = [](std::string_view, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return lookup_returned::lookup_lazy({args, count}, ctx);
  };
  lazy[kRowsColumns] = [](std::string_view name, const lowered::Node* args, std::size_t count, const sheet::Ctx& ctx) {
    return lookup_reference::rows_columns_lazy(name, {args, count}, ctx);
  };
  return lazy;
}();

// Name → family, built on first use; a name listed twice keeps the later family.
const std::unordered_map<std::string_view, const Family*>& name_map() {
  // The keys are views of string literals and the values point into kRegistry, all of static
  // lifetime, so nothing here can dangle. Initialising a local static is thread-safe, and the map
  // is only read afterwards.
  static const auto kMap = [] {
    std::unordered_map<std::string_view, const Family*> m;
    for (const Family& f : kRegistry)
      for (std::string_view n : f.names) m[n] = &f;
    return m;
  }();
  return kMap;
}

Value error_of(ErrorValue kind, std::uint8_t detail) { return Value::error(kind, detail); }

// Recognises the call in any letter case and looks through whatever compat::unwrapped strips. The
// size test settles most names cheaply, "trimrange" having nine letters; a name that still carries
// a prefix has another length and does not match.
bool is_trimrange_call(const engine_core::ast::Expr& e) {
  const auto* call = compat::unwrapped(e).as<engine_core::ast::Call>();
  return call && call->name.size() == 9 && engine_core::unicode::ascii_iequal(call->name, "trimrange");
}

}  // namespace

std::span<const Family> registry() { return kRegistry; }

// The match is case-sensitive and the lists are in upper case, so the caller must pass the name in
// upper case, as CallInfo::name holds it. Null means only that no family lists the name: IF and
// CHOOSE give null and are still evaluated through their routes.
const Family* family_of(std::string_view name) {
  const auto& m = name_map();
  const auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

// Picks the special form from the name and the argument count alone, apart from one case that
// looks into the first argument. Where a count is tested, a call with another count gets kNoRoute
// and is left to the ordinary path. The name must be in upper case here too.
std::uint8_t lazy_route(std::string_view name, std::span<const engine_core::ast::Expr> args) {
  const std::size_t n = args.size();
  if (name == "WEEKNUM" || name == "RANDBETWEEN") return kAdmittedArrays;
  if (name == "IF") return kIf;
  // IFNA shares the evaluator of IFERROR, which tells them apart by the name it is passed.
  if ((name == "IFERROR" || name == "IFNA") && n == 2) return kIfError;
  if (name == "CHOOSE") return kChoose;
  if (name == "LOOKUP" && (n == 2 || n == 3)) return kLookup;
  if (name == "DATEDIF" && n == 3) return kDatedif;
  // The count is tested first, since args[0] does not exist in a call without arguments.
  // ISODD(TRIMRANGE(A1:A3)) takes this route and call() answers #VALUE! without evaluating
  // anything, while ISODD(3) falls through to kNoRoute.
  if ((name == "ISODD" || name == "ISEVEN") && n >= 1 && is_trimrange_call(args[0])) return kEvenOddOfTrimrange;
  if (name == "IFS") return kIfs;
  if (name == "SWITCH" && n >= 1) return kSwitch;
  if (name == "XOR") return kXor;
  if (name == "MODE" || name == "MODE.SNGL") return kMode;
  if (name == "MIRR" && n == 3) return kMirr;
  if (financial_extra::is_dollar(name) && n == 2) return kDollar;
  if (name == "SUMPRODUCT") return kSumproduct;
  if (name == "ROWS" || name == "COLUMNS") return kRowsColumns;
  if ((name == "ISFORMULA" || name == "FORMULATEXT") && n == 1) return kFormulaMetadata;
  if (name == "NOW" || name == "TODAY") return kNowToday;
  return kNoRoute;
}

// Gives one context per argument, in argument order, so that the result can be indexed by argument
// position. An argument that no parameter takes still gets an entry, kOwnContext, because leaving
// it out would shift all the later ones.
std::vector<ArgCtx> arg_contexts(std::span<const engine_core::ast::Expr> args, const sig::Signature& signature) {
  std::vector<ArgCtx> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto p = signature.parameter_of(i);
    ArgCtx mode = kOwnContext;
    if (p) {
      const sig::Kind kind = signature.params[*p].kind;
      const auto* call = compat::unwrapped(args[i]).as<engine_core::ast::Call>();
      // The lambda case has to be tested before the general one, which also accepts Numbers
      // parameters and would hide it. The same call gets kLambdaArray under a Numbers parameter
      // but kCollection under a Values parameter.
      if (kind == sig::Kind::Numbers && call && applicators::materializes_lambda_array(call->name)) {
        mode = kLambdaArray;
      } else if (kind == sig::Kind::Numbers || kind == sig::Kind::Values) {
        mode = kCollection;
      }
    }
    out.push_back(mode);
  }
  return out;
}

// Works on a copy, so a setting made for one argument never leaks into its siblings or the
// caller's context. Everything not set here is inherited from the call. Past the end of the list
// the argument's context is kOwnContext, and the copy comes back unchanged.
sheet::Ctx argument_context(const lowered::CallInfo& info, std::size_t i, const sheet::Ctx& ctx) {
  sheet::Ctx c = ctx;
  const ArgCtx mode = i < info.arg_contexts.size() ? info.arg_contexts[i] : kOwnContext;
  if (mode == kLambdaArray) c.lambda_array = 1;
  if (mode == kCollection) c.value_consumer = 2;
  return c;
}

// Evaluates the arguments from left to right and stops at the first refusal, so the arguments
// after it are not evaluated at all. A worksheet error is an operand like any other and does not
// stop the loop; what it means is left to the function.
eval::Outcome<OperandBuf> call_operands(const lowered::CallInfo& info, const CallArgs& args, const sheet::Ctx& ctx) {
  OperandBuf buf(args.count);
  for (std::size_t i = 0; i < args.count; ++i) {
    const ArgCtx mode = i < info.arg_contexts.size() ? info.arg_contexts[i] : kOwnContext;
    // In the common case the caller's context is passed straight on, which avoids copying it for
    // every argument.
    auto op = mode == kOwnContext ? args.operand(i, ctx) : args.operand(i, argument_context(info, i, ctx));
    if (!op) return tl::make_unexpected(std::move(op.error()));  // the buffer goes back to the pool
    buf.items().push_back(std::move(*op));
  }
  return buf;
}

// Expects operands that are already evaluated, and does not check their number. The dispatcher
// receives each argument in two forms at the same index: the operand itself, which may be a range
// or an array, and its scalar value.
eval::Outcome<Value> apply_family(const Family* family, std::string_view name, std::span<const Operand> operands,
                                  const sheet::Ctx& ctx) {
  // An unknown function is a worksheet error, not a refusal. The detail kNoFunction sets it apart
  // from the #NAME? that call() gives for a missing signature, which carries kNoDetail.
  if (!family) return error_of(ErrorValue::Name, value::kNoFunction);
  // A family can be refused as a whole, by having no dispatcher, or name by name through its built
  // predicate. Without that predicate all its names are passed on, so the dispatcher must handle
  // every name in the family's list.
  if (!family->dispatch || (family->built && !family->built(name))) return eval::not_supported_yet(name);
  // The dispatcher gets only a view of this buffer, so the buffer has to live until the dispatcher
  // returns.
  ValueBuf values(operands.size());
  for (const Operand& op : operands) values.items().push_back(scalar(op, ctx));
  return family->dispatch(name, operands, values.view(), ctx);
}

// Enters below call(): there are no routes, no argument count check and no test for a random
// source, so the caller must have settled those. A function that exists only as a route, such as
// IF, gives #NAME? here because no family lists it.
eval::Outcome<Value> apply_operands(std::string_view name, std::span<const Operand> operands, const sheet::Ctx& ctx) {
  return apply_family(family_of(name), name, operands, ctx);
}

// The order of the tests decides which answer wins when several apply. Everything down to the
// argument count is settled before any argument is evaluated, so an error or a draw inside an
// argument cannot come into play for such a call.
eval::Outcome<Value> call(const lowered::CallInfo& info, const CallArgs& args, const sheet::Ctx& ctx) {
  const std::string_view name = info.name;
  if (info.is_lambda) return error_of(ErrorValue::Calc, value::kNoDetail);
  if (!info.signature) return error_of(ErrorValue::Name, value::kNoDetail);
  // Stands before the test for a random source, so RANDBETWEEN(,5) answers #N/A even when no
  // source was given: the result does not depend on a draw.
  if (name == "RANDBETWEEN" && info.has_missing_argument) return error_of(ErrorValue::Na, value::kNoDetail);
  // A missing environment counts as one without a source. Refusing here keeps a random call from
  // reaching a dispatcher that would have nothing to draw from.
  if (info.signature->volatility == sig::kRandom && !(ctx.env && ctx.env->has_random_source()))
    return eval::refuse(fmt::format("{} draws from a simulation's random source, and none was given", name));
  if (info.info_origin)
    return eval::refuse(
        "INFO(\"origin\") describes the window's scroll position, not the workbook, and is not evaluated");
  // INFO("origin") never gets this far, as the test above refuses it even when a snapshot is
  // present. The other INFO calls need the snapshot.
  if (name == "INFO" && !(ctx.env && ctx.env->has_info_answers()))
    return eval::refuse("INFO answers from Excel's session, and no snapshot of it was taken");
  if (info.cell_filename && !(ctx.env && ctx.env->has_file_names()))
    return eval::refuse("CELL(\"filename\") answers from Excel's session, and no snapshot of it was taken");
  // Comes after the refusals, so a random call with a wrong argument count and no source is
  // refused and does not answer #VALUE!. The evaluators below can rely on a count that fits the
  // signature; lookup_selection::choose, for one, subtracts 1 from it.
  if (info.arity) return error_of(*info.arity, value::kArgCount);

  // IFNA evaluates its arguments in a changed context whether it goes through its route or its
  // family. The reference below lets every other function use the caller's context without a copy
  // of it.
  const sheet::Ctx consumer = name == "IFNA" ? ctx.in_value_consumer() : sheet::Ctx{};
  const sheet::Ctx& c = name == "IFNA" ? consumer : ctx;

  if (info.route != kNoRoute) {
    if (info.route == kEvenOddOfTrimrange) return error_of(ErrorValue::Value, value::kWrongKind);
    // These functions accept arrays where others would not, so the whole call node is evaluated
    // instead of its separate arguments. Since call() returns one value, an array result is cut
    // down to its first element and any other operand to its scalar.
    if (info.route == kAdmittedArrays && args.node) {
      auto op = eval_array::admitted_operand(*args.node, c);
      if (!op) return tl::make_unexpected(std::move(op.error()));
      if (const auto* a = op->as<value::Array>()) return a->first();
      return scalar(*op, c);
    }
    // The bound is tested before indexing, so a route code beyond the table is refused like an
    // empty entry.
    const LazyEvaluator lazy = info.route < kLazy.size() ? kLazy[info.route] : nullptr;
    if (!lazy) return eval::not_supported_yet(name);
    // The nodes are passed unevaluated, which is what lets a form such as IF leave the branch it
    // does not take alone.
    return lazy(name, args.nodes, args.count, c);
  }

  auto operands = call_operands(info, args, c);
  if (!operands) return tl::make_unexpected(std::move(operands.error()));
  // Set after the operands and right before the dispatch, because evaluating an argument may run
  // another random call that stores its own site in the same environment. Set any earlier, this
  // call could draw under the site of its argument.
  if (info.draw_site && c.env) c.env->site = *info.draw_site;
  // Uses the family that lowering stored in the call's facts, which saves a hash lookup by name at
  // each evaluation.
  return apply_family(info.family, name, operands->view(), c);
}

}  // namespace calc::functions
