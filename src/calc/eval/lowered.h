#pragma once
// Formula trees lowered once per distinct tree: every name comparison, signature lookup and
// registry binding happens here, so that evaluating a formula on every trial only reads the
// facts fixed in its lowered tree. A lowered node mirrors its source node and dispatches on
// the source node's kind; it has no kinds of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calc/eval/functions_call.h"
#include "calc/eval/sig.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"

namespace calc::sheet {
class SheetNames;
}

namespace calc::lowered {

inline constexpr std::uint8_t kNoClass = 255;
// The operand-call classes: CHOOSE, IF, IFERROR and IFNA with their two arguments, SWITCH.
inline constexpr std::uint8_t kChooseCall = 0;
inline constexpr std::uint8_t kIfCall = 1;
inline constexpr std::uint8_t kIfErrorCall = 2;
inline constexpr std::uint8_t kSwitchCall = 3;

// The facts lowering fixes once per call.
struct CallInfo {
  // The name as written, storage prefixes removed, in ASCII upper case.
  std::string name;
  const sig::Signature* signature = nullptr;
  const functions::Family* family = nullptr;
  std::uint8_t route = functions::kNoRoute;
  // One per argument; an argument past the list is evaluated in the call's own context.
  std::vector<functions::ArgCtx> arg_contexts;
  // The random call site, on calls of volatility class 2.
  std::optional<std::uint32_t> draw_site;
  // The slot of a "_MEMO" call: its first argument's number truncated (all ones when that
  // argument is not a number a slot can be).
  std::optional<std::uint64_t> memo_slot;
  // Front-end facts of lifted calls: bit i set when argument i (i < 64) meets a
  // scalar-expecting parameter, and whether such an argument calls a dynamic-array function.
  std::uint64_t scalar_mask = 0;
  bool frontend_dynamic = false;
  // AND, OR, XOR 0; MODE, MODE.SNGL 1; MIRR 2; else kNoClass.
  std::uint8_t collection_call = kNoClass;
  // CHOOSE 0, IF 1, IFERROR or IFNA 2, SWITCH 3; else kNoClass.
  std::uint8_t operand_call = kNoClass;
  // #VALUE! when the argument count is outside the signature.
  std::optional<engine_core::ast::ErrorValue> arity;
  // The verdict above decides the call on every evaluation path, before any argument is
  // read: set with it, except where the function has a count rule of its own (XLOOKUP's
  // #REF!, INDEX's area number).
  bool miscounted = false;

  bool is_lambda = false;
  // ROW, ROWS, COLUMN, COLUMNS, AREAS, ISREF, CELL with a positional info type: the call
  // looks at where its reference is, never at what the cells hold.
  bool reads_position_only = false;
  bool has_missing_argument = false;
  bool info_origin = false;    // INFO("origin")
  bool cell_filename = false;  // CELL("filename")
  bool is_let = false;
  bool applicator = false;  // one of the 39 dynamic-array functions
  bool slices_reference = false;
  bool admits_arrays = false;  // WEEKNUM, RANDBETWEEN
  bool cuts_reference = false;  // see eval_array::cuts_reference
  bool reads_stacks = false;  // see eval_array::reads_stacks
  // LOOKUP, VLOOKUP, HLOOKUP, XMATCH: one search per lookup value in array evaluation.
  bool searches_each_lookup_value = false;
  bool returns_reference = false;
  bool reference_operator = false;  // _UNION, _INTERSECT
  bool is_transpose = false;
  bool is_isomitted = false;
  bool is_ifs = false;
  bool is_index = false;
  bool is_xlookup = false;
  bool is_effect = false;
  bool is_isformula = false;
  bool is_trimrange = false;
  bool is_switch = false;
  bool is_dollar = false;
  bool is_rows_or_columns = false;
  bool is_hv_lookup = false;
  bool is_even_or_odd = false;
  bool even_odd_of_trimrange = false;
  bool rejects_direct_array = false;
  bool direct_array_argument = false;  // an argument is a call of a direct array source
  bool slicer_argument = false;        // an argument is a call of TAKE, DROP or TRIMRANGE
  bool direct_array_source = false;
};

// Structural facts of a node's whole subtree, one bit each.
using Facts = std::uint32_t;
enum Fact : Facts {
  kArrayLiteral = 1u << 0,        // an array constant occurs in it
  kHasApplicator = 1u << 1,       // it calls a dynamic-array function
  kComputedArray = 1u << 2,       // a computed array reaches a scalar-expecting parameter
  kReferenceLike = 1u << 3,       // it yields a reference
  kCollapsesTrimrange = 1u << 4,  // an operator whose operands come from TRIMRANGE alone
  kBuildsArray = 1u << 5,         // an operator that builds an array
  kMayYieldUnion = 1u << 6,
  kCanHaveShape = 1u << 7,
  kContainsRange = 1u << 8,
  kDirectArrayCall = 1u << 9,  // below parentheses, a call of a direct array source
  kMentionsName = 1u << 10,    // an unqualified name occurs in it
  kXorRangeShape = 1u << 11,   // as XOR reads it, a range of more than one cell
  kXorSingleCell = 1u << 12,   // as XOR reads it, a range of one cell
  // Working facts the ones above are made from.
  kRootBuildsArray = 1u << 16,  // the value at this root is built as an array
  kTrimrangeSource = 1u << 17,  // operator source class 1
  kArraySource = 1u << 18,      // operator source class 2
  kOperatorBelow = 1u << 19,    // below parentheses, a unary, binary or percent operator
  kTooDeep = 1u << 31,          // deeper than any formula may nest; never evaluated
};

// A parameter one value (or one value per element) is read from: not a collection.
bool scalar_expecting(const sig::Param& p);

// The facts of a node from its own kind and its children's facts, children in the order
// `engine_core::ast::Expr::children` gives them.
Facts node_facts(const engine_core::ast::Expr& e, std::span<const Facts> children);
// The facts of a tree's root, computed from the leaves up without recursion.
Facts tree_facts(const engine_core::ast::Expr& e);
// The number of levels of a tree (a leaf is 1), counted without recursion.
std::size_t depth_of(const engine_core::ast::Expr& e);

// Which LET or LAMBDA binder a name refers to: 0 is the innermost.
struct Hint {
  std::uint16_t depth = 0;
  std::string text;
  friend bool operator==(const Hint&, const Hint&) = default;
};

// Where a sheet-qualified reference points, resolved once for the formula's sheet.
enum class RefSheet : std::uint8_t { Unknown = 0, Found = 1, Unresolved = 2 };

struct Node {
  const engine_core::ast::Expr* expr = nullptr;
  std::vector<Node> children;
  std::unique_ptr<const CallInfo> call;  // present for every call
  std::optional<Hint> hint;
  Facts facts = 0;
  sheet::SheetId formula_sheet = 0;
  RefSheet ref_state = RefSheet::Unresolved;
  sheet::SheetId ref_sheet = 0;
  // A text constant's value, made once: every evaluation shares its characters.
  std::optional<value::Text> text;
  // An array constant of literal values, built once: every evaluation shares its storage.
  std::optional<value::Array> constant;

  engine_core::ast::Expr::Kind kind() const { return expr->kind(); }
  bool has(Fact f) const { return (facts & f) != 0; }
  // The node below any parentheses.
  const Node& unwrapped() const;
};

// A formula tree lowered once; every node refers into `source`, which it keeps alive.
struct Lowered {
  Node root;
  std::shared_ptr<const engine_core::ast::Expr> source;
  std::uint32_t draw_sites = 0;

  // Lowers the tree for a formula on sheet `sheet`. A tree deeper than the parser allows
  // (defined names and LAMBDAs inlined by the compiler can deepen it) is not lowered: its
  // root carries kTooDeep and every evaluation of it is refused. Lowering recurses once per
  // level: run it on a thread with the evaluator's stack (`calc::worker`).
  static Lowered build(std::shared_ptr<const engine_core::ast::Expr> tree, const sheet::SheetNames& names,
                       sheet::SheetId sheet);
};

// The working state of one lowering.
class Lowerer {
 public:
  Lowerer(const sheet::SheetNames& names, sheet::SheetId sheet) : names_(names), sheet_(sheet) {}
  Node lower(const engine_core::ast::Expr& e);
  std::uint32_t draw_sites() const { return next_site_; }

 private:
  std::unique_ptr<CallInfo> call_facts(const engine_core::ast::Call& call);
  std::optional<Hint> hint_for(std::string_view text) const;
  void lower_children(const engine_core::ast::Expr& e, Node& n, const CallInfo* info);
  void lower_binding(const engine_core::ast::Call& call, Node& n, bool is_let);

  const sheet::SheetNames& names_;
  sheet::SheetId sheet_;
  std::vector<std::string> scope_;  // binder names, innermost last; "" for a binder that is no name
  std::uint32_t next_site_ = 0;
  bool hints_ = true;
};

// The refusal of a tree too deep to evaluate.
inline constexpr const char* kTooDeepReason = "the formula nests more than 16384 levels deep";

}  // namespace calc::lowered
