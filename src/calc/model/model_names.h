#pragma once
// Formula compilation: every formula tree of the merged model becomes a stand-alone tree
// that lowering can take without knowing about workbooks, names or spills. Defined names
// are substituted and LAMBDA-valued names inlined, operators that depend on the entry kind
// and the spill plan are resolved, ISFORMULA and FORMULATEXT about fixed cells are answered,
// and cell-independent rectangle reads are wrapped for memoisation.
//
// The passes recurse once per tree level: run them on a thread with the evaluator's stack
// (`calc::worker`).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "calc/model/model_spill.h"
#include "engine_core/text/ast.h"
#include "engine_core/model/book_set.h"
#include "engine_core/model/merge.h"
#include "engine_core/reference/reference.h"

namespace calc::model::names {

namespace ast = engine_core::ast;

// A compiled formula: one shared tree and the cell's offset from the tree's master cell.
struct CompiledTree {
  std::shared_ptr<const ast::Expr> tree;
  engine_core::reference::Delta delta;
};
// A compiled tree, or the formula text and the reason it did not parse.
using Output = std::variant<CompiledTree, engine_core::merge::Unparsed>;

// A parsed formula as the merge shares it, with the cell's offset from the tree's master.
struct Input {
  engine_core::merge::Tree parsed;
  engine_core::reference::Delta delta;
};

// What compiling all formulas gives: one output per formula and the number of memo slots
// handed out (the evaluator keeps one result per slot).
struct Compilation {
  std::vector<Output> outputs;
  std::size_t memo_slots = 0;
};

// Defined names resolved deeper than this stay names.
inline constexpr int kMaxNameDepth = 8;
// The most nodes inlining may copy into one formula: a LAMBDA that calls itself k times
// would otherwise be copied k^8 times. Past it names and calls are left as written.
inline constexpr std::size_t kInlineBudget = 65536;

// (canonical text of a sub-tree, its formula's sheet, plain entry) → slot.
class MemoTable {
 public:
  std::uint64_t slot(std::string text, const engine_core::books::SheetKey& sheet, bool plain);
  std::size_t size() const { return slots_.size(); }

 private:
  struct Key {
    std::string text;
    engine_core::books::SheetKey sheet;
    bool plain = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  std::unordered_map<Key, std::uint64_t, KeyHash> slots_;
};

// Where a formula resolves from, with the inlining budget of the formula being compiled.
struct Location {
  const engine_core::books::At& at;
  std::size_t* budget = nullptr;  // nodes inlining may still copy; none: no bound
};

Compilation compile_formulas(std::span<const Formula> formulas, std::span<const Input> inputs,
                             const engine_core::books::Books& books, const spill::SpillPlan& plan);

Output compile_one(const Formula& formula, const engine_core::merge::Parsed& parsed,
                   engine_core::reference::Delta delta, const engine_core::books::Books& books,
                   const spill::SpillPlan& plan, MemoTable& memo);

ast::Expr substitute(const ast::Expr& tree, const Location& at, const std::vector<std::string>& shadow, int depth);

// Whether no workbook gives the name a meaning from this location: it has no definition,
// none of its workbook's definitions of that name failed to parse, and no part of the
// workbook's names or tables went unread. Excel shows such a name as #NAME?.
bool defined_nowhere(const ast::NameRef& ref, const engine_core::books::At& at);
// The tree with every name that nothing binds or defines (`defined_nowhere`) made the error
// #NAME?. Names bound by the formula's own LET and LAMBDA stay, and so do names left for the
// evaluator to refuse: definitions too deep or too large to inline, or unreadable.
ast::Expr undefined_names_as_errors(const ast::Expr& tree, const engine_core::books::At& at);

struct Lambda {
  std::vector<ast::Expr> parameters;
  ast::Expr body;
};
std::optional<Lambda> defined_lambda(std::string_view name, const engine_core::books::At& at,
                                     const std::vector<std::string>& shadow);
ast::Expr inline_lambda(const std::vector<ast::Expr>& parameters, ast::Expr body, std::vector<ast::Expr> arguments);
std::vector<std::string> shadowed(const std::vector<ast::Expr>& parameters, const std::vector<std::string>& shadow);

ast::Expr resolve_operators(const ast::Expr& tree, const engine_core::books::At& at, bool implicit, bool value,
                            const spill::FormulaCells& formula_cells,
                            const std::unordered_map<spill::CellId, spill::Extent, spill::CellHash>& anchors);
bool slot_is_collection(std::string_view name, std::size_t index);
ast::Expr resolve_formula_metadata(const ast::Expr& tree, const engine_core::books::At& at,
                                   const spill::SpillPlan& plan, engine_core::entry::Entry entry);
// The replacement of one node by a "_MEMO" call, or nothing.
std::optional<ast::Expr> memoize(const ast::Expr& node, MemoTable& memo, const Formula& formula, bool plain);

// Whether the tree asks ISFORMULA, FORMULATEXT or ANCHORARRAY about a cell or range that is
// not absolute throughout: such trees are compiled for each cell on its own.
bool asks_about_a_relative_cell(const ast::Expr& tree);

}  // namespace calc::model::names
