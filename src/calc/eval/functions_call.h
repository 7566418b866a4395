#pragma once
// How a function call reaches its evaluation: the registry of the 25 function families and
// their 449 names, the lazy routes of the special forms, and the call path that checks a
// lowered call, refuses what needs Excel, routes the special forms, and otherwise evaluates
// the arguments and hands them to the family's dispatcher.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "calc/eval/eval.h"
#include "calc/eval/functions.h"
#include "calc/eval/sig.h"
#include "engine_core/text/ast.h"

namespace calc::lowered {
struct CallInfo;
struct Node;
}  // namespace calc::lowered

namespace calc::functions {

// The context an argument is evaluated in, fixed at lowering from the signature.
using ArgCtx = std::uint8_t;
inline constexpr ArgCtx kOwnContext = 0;   // the call's own context
inline constexpr ArgCtx kLambdaArray = 1;  // a copy with the lambda-array mark set
inline constexpr ArgCtx kCollection = 2;   // a copy with the collection mark set

// A dispatcher that may refuse a call by its arguments, with the reason.
using RefusingDispatcher = eval::Outcome<Value> (*)(std::string_view name, std::span<const Operand> operands,
                                                    std::span<const Value> values, const sheet::Ctx& ctx);

// One entry of the registry: the family's module, its dispatcher, and its names (ASCII upper
// case, dots kept). A family whose functions are not built yet has no dispatcher; its calls
// are refused, never answered with a wrong value.
struct Family {
  std::string_view module;
  Dispatcher dispatch = nullptr;
  std::span<const std::string_view> names;
  // For a family built in part: whether it computes the name. The others are refused.
  bool (*built)(std::string_view name) = nullptr;
  // For a family that refuses some calls by their arguments (a format code or a unit it does
  // not cover): called instead of `dispatch`, it answers a value or a refusal with its reason.
  RefusingDispatcher refusing = nullptr;
};

// The 25 families in registry order. Defined where the families are listed (functions/).
std::span<const Family> registry();
// The family of a name (exact bytes, as lowering normalised it), or none.
const Family* family_of(std::string_view name);

// Route codes: the evaluator a call is sent to instead of its family.
enum Route : std::uint8_t {
  kAdmittedArrays = 0,  // WEEKNUM, RANDBETWEEN
  kIf = 1,
  kIfError = 2,  // IFERROR, IFNA
  kChoose = 3,
  kLookup = 4,
  kDatedif = 5,
  kEvenOddOfTrimrange = 6,  // #VALUE! without evaluating anything
  kIfs = 7,
  kSwitch = 8,
  kXor = 9,
  kMode = 10,
  kMirr = 11,
  kDollar = 12,  // DOLLARDE, DOLLARFR
  kSumproduct = 13,
  kRowsColumns = 14,
  kFormulaMetadata = 15,  // ISFORMULA, FORMULATEXT
  kNowToday = 16,
  kAggregateArrays = 17,  // AGGREGATE with k: its data evaluated as arrays
  kNoRoute = 255,         // the family is applied
};
inline constexpr std::size_t kRouteCount = 18;

// The route of a call, from its upper-case name and its argument trees.
std::uint8_t lazy_route(std::string_view name, std::span<const engine_core::ast::Expr> args);

// A lazy evaluator: the call's name, its argument nodes and the chosen context; it evaluates
// only what it needs.
using LazyEvaluator = eval::Outcome<Value> (*)(std::string_view name, const lowered::Node* args, std::size_t count,
                                               const sheet::Ctx& ctx);
// The lazy evaluator of a route code, or none (the route is refused, or needs none). Defined
// where the families are listed.
LazyEvaluator lazy_evaluator(std::uint8_t route);
// A routed call's rules over one element's values, for a call lifted over arrays (which never
// reaches its lazy route) whose rules are not its family's, or that has no family. Defined
// where the families are listed.
using LiftedEvaluator = eval::Outcome<Value> (*)(std::string_view name, std::span<const Value> values,
                                                 const sheet::Ctx& ctx);
LiftedEvaluator lifted_evaluator(std::uint8_t route);

// The argument side of one call, given by the evaluator: the argument nodes (for the lazy
// routes) and the evaluation of argument i to an operand in a given context, references and
// arrays kept whole.
struct CallArgs {
  const lowered::Node* nodes = nullptr;
  std::size_t count = 0;
  value::FnRef<eval::Outcome<Operand>(std::size_t, const sheet::Ctx&)> operand;
  // The call node itself, for the routes that read the whole call (WEEKNUM, RANDBETWEEN).
  const lowered::Node* node = nullptr;
};

// The context of each argument of a call with this signature: a numbers-collection argument
// that is a call of MAP, SCAN, BYROW, BYCOL or MAKEARRAY gets the lambda-array mark, any
// other numbers- or values-collection argument the collection mark, the rest the call's own.
std::vector<ArgCtx> arg_contexts(std::span<const engine_core::ast::Expr> args, const sig::Signature& signature);

// The context argument `i` of the call is evaluated in.
sheet::Ctx argument_context(const lowered::CallInfo& info, std::size_t i, const sheet::Ctx& ctx);
// The arguments evaluated in order, each in its own context; the first refusal ends it.
eval::Outcome<OperandBuf> call_operands(const lowered::CallInfo& info, const CallArgs& args, const sheet::Ctx& ctx);
// The family's dispatcher applied to the operands and their single values. No family gives
// #NAME? (detail 11); a family not built yet refuses the call, naming the function. Bit i of
// `taken_whole` (i < 64) marks argument i as one the function reads whole, cell by cell (a
// lookup's table, SUM's range): the single value of a range there is not what it reads.
eval::Outcome<Value> apply_family(const Family* family, std::string_view name, std::span<const Operand> operands,
                                  const sheet::Ctx& ctx, std::uint64_t taken_whole = 0);
// The registry lookup by exact name, then `apply_family`.
eval::Outcome<Value> apply_operands(std::string_view name, std::span<const Operand> operands, const sheet::Ctx& ctx);
// One element of a call lifted over arrays: its route's rules over values when it has
// them, else its family's dispatcher; a routed call with neither is refused, never given a
// family's error in place of what its route would answer (a refusal is never a value).
eval::Outcome<Value> apply_lifted(const lowered::CallInfo& info, std::span<const Operand> operands,
                                  const sheet::Ctx& ctx);
// An operand that a lifted call of `name` keeps whole for every element, made ready once: when
// the function reads each value where it stands, an array computed from whole columns is laid
// out here (as `apply_family` would lay it out for each element), so that the whole column is
// read once per call, not once per element. One too large to lay out is left as it is, and
// each element is refused as before.
void lay_out_kept(std::string_view name, Operand& kept);
// Whether the call leaves out an argument of a function that answers #N/A to that
// (RANDBETWEEN, MROUND, GCD, LCM: MROUND(7,) and GCD(,5,) are #N/A, not a zero read in).
bool omitted_argument_is_na(const lowered::CallInfo& info);
// What a call answers before any of its arguments is read: LAMBDA as a value, a name without
// a signature, an omitted argument that answers #N/A, the refusals of calls that need Excel's
// session or a random source, then the argument-count verdict. None when the call goes on.
std::optional<eval::Outcome<Value>> answer_before_arguments(const lowered::CallInfo& info, const sheet::Ctx& ctx);
// One function call, by what lowering fixed about it.
eval::Outcome<Value> call(const lowered::CallInfo& info, const CallArgs& args, const sheet::Ctx& ctx);

}  // namespace calc::functions
