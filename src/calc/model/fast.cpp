#include "calc/model/fast.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "calc/eval/eval_operator.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/model/model.h"
#include "calc/value/quirks.h"
#include "engine_core/reference/reference.h"

namespace calc::fast {

namespace {

namespace ast = engine_core::ast;
using lowered::Node;
using value::Value;

using lowered::kIfCall;
using lowered::kSwitchCall;
// The most rows of a VLOOKUP's table a program reads: a sheet's height, so that every table
// fixed in a formula's text passes, each of its two columns given a slot per row.
constexpr std::uint64_t kMaxTableRows = 1u << 20;
// A SUM or AVERAGE of at most this many cells reads them from a list of their slots in
// reading order: no walk over blocks and columns.
constexpr std::uint64_t kListCells = 64;

// Facts under which IF, or any call, may work on arrays: such formulas take the general path.
constexpr lowered::Facts kArrayish = lowered::kArrayLiteral | lowered::kHasApplicator | lowered::kComputedArray |
                                     lowered::kBuildsArray | lowered::kContainsRange | lowered::kMayYieldUnion |
                                     lowered::kDirectArrayCall | lowered::kTooDeep;
// IF itself may hand on a union (its branches' references are kept); whether a branch does is
// settled when the branches are compiled, which refuses names and reference operators.
constexpr lowered::Facts kArrayishIf = kArrayish & ~lowered::kMayYieldUnion;

// Functions whose value depends on their arguments and the cells alone: evaluating one twice
// (once here, once more when the step falls back to the general path) changes nothing.
bool pure_function(std::string_view name) {
  static constexpr std::string_view kPure[] = {
      "ABS",   "AND",  "AVERAGE", "COUNT", "EXP",   "HLOOKUP", "IF",      "INT",   "LN",    "LOG10",
      "MATCH", "MAX",  "MIN",     "MOD",   "NOT",   "OR",      "POWER",   "ROUND", "ROUNDDOWN",
      "ROUNDUP", "SIGN", "SQRT",  "SUM",   "TRUNC", "VLOOKUP"};
  return std::find(std::begin(kPure), std::end(kPure), name) != std::end(kPure);
}

// Whether the whole subtree reads only numbers, texts, logicals, fixed references and pure calls.
bool pure_subtree(const Node& n) {
  switch (n.kind()) {
    case ast::Expr::Kind::Number:
    case ast::Expr::Kind::Text:
    case ast::Expr::Kind::Bool:
    case ast::Expr::Kind::Error:
    case ast::Expr::Kind::Cell:
    case ast::Expr::Kind::Range:
    case ast::Expr::Kind::Missing:
    case ast::Expr::Kind::Group:
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Binary:
    case ast::Expr::Kind::Percent: break;
    case ast::Expr::Kind::Call:
      if (!n.call || n.call->draw_site || n.call->memo_slot || n.call->is_lambda || n.call->is_let ||
          n.call->returns_reference || !pure_function(n.call->name))
        return false;
      break;
    default: return false;
  }
  return std::all_of(n.children.begin(), n.children.end(), [](const Node& c) { return pure_subtree(c); });
}

// The slots handed out while the programs are compiled: the steps' cells first, in cell order
// (found through the runs of their index), then every other cell a program reads, numbered as
// first asked for. A big model's programs read millions of cells, mostly down a few columns:
// each column keeps the slots of its rows in a dense list, so that finding a cell costs an index
// into it instead of a look-up in a table of every cell, and the cells come out in cell order
// without a sort. A column read too sparsely for a list keeps its cells in a table.
class SlotMaker {
 public:
  explicit SlotMaker(std::vector<value::CellId> ordered)
      : ordered_(sheet::Sheet::Slots::in_order(std::move(ordered))), steps_(ordered_.size()) {
    // The index finds the steps' cells without them.
    cells = std::move(ordered_.cells);
  }

  std::uint32_t add(const value::CellId& cell) {
    if (const auto s = ordered_.find(cell)) return *s;
    Column& column = columns_[key(cell)];
    if (std::uint32_t* place = dense(column, cell.row, false); place && *place != 0) return *place - 1;
    if (!loose_.empty())
      if (const auto it = loose_.find(cell); it != loose_.end()) return it->second;
    const auto s = static_cast<std::uint32_t>(cells.size());
    cells.push_back(cell);
    if (std::uint32_t* place = dense(column, cell.row, true)) {
      *place = s + 1;
      ++column.count;
    } else {
      loose_.emplace(cell, s);
    }
    return s;
  }
  // How many cells of the area have no slot yet, counted up to one past `limit`: the rows a
  // run of the steps' cells holds are passed over whole, so that a range down a column of
  // formulas costs a look-up per run, not per cell.
  std::uint64_t unslotted(const value::Area& area, std::uint64_t limit) const {
    std::uint64_t count = 0;
    for (std::uint32_t c = area.first_col;; ++c) {
      for (std::uint64_t r = area.first_row; r <= area.last_row;) {
        const value::CellId cell{c, static_cast<std::uint32_t>(r), area.sheet};
        if (const auto stretch = ordered_.index().stretch(cell); stretch.rows > 0) {
          r += stretch.rows;
          continue;
        }
        if (!has(cell) && ++count > limit) return count;
        ++r;
      }
      if (c == area.last_col) break;
    }
    return count;
  }
  // The slots of the steps' cells.
  std::size_t ordered() const { return steps_; }
  // The slots handed out after the steps' cells, in cell order.
  std::vector<std::uint32_t> added_in_cell_order() const {
    std::vector<std::pair<std::uint64_t, const Column*>> keys;
    keys.reserve(columns_.size());
    for (const auto& [k, column] : columns_) keys.emplace_back(k, &column);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> out;
    out.reserve(cells.size() - steps_);
    for (const auto& [k, column] : keys)
      for (const std::uint32_t place : column->slots)
        if (place != 0) out.push_back(place - 1);
    if (!loose_.empty()) {
      // The cells of sparse columns, sorted and merged in.
      const auto before = [&](std::uint32_t x, std::uint32_t y) { return sheet::cell_order(cells[x], cells[y]); };
      const std::size_t middle = out.size();
      for (const auto& [cell, slot] : loose_) out.push_back(slot);
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(middle), out.end(), before);
      std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(middle), out.end(), before);
    }
    return out;
  }

 private:
  struct Column {
    std::uint32_t first_row = 0;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> slots;  // per row from first_row: 1 + its slot, 0 for none
  };
  // Sheet then column: the order of the keys is the cells' order of columns.
  static std::uint64_t key(const value::CellId& c) { return (std::uint64_t{c.sheet} << 32) | c.col; }

  bool has(const value::CellId& cell) const {
    if (ordered_.find(cell)) return true;
    if (const auto it = columns_.find(key(cell)); it != columns_.end()) {
      const Column& column = it->second;
      const std::uint64_t k = std::uint64_t{cell.row} - column.first_row;
      if (cell.row >= column.first_row && k < column.slots.size()) return column.slots[k] != 0;
    }
    return !loose_.empty() && loose_.contains(cell);
  }

  // The place of the row in the column's list, the list grown to it when `grow` is set and the
  // column stays dense; none otherwise.
  static std::uint32_t* dense(Column& column, std::uint32_t row, bool grow) {
    const std::uint64_t first = column.first_row;
    const std::uint64_t end = first + column.slots.size();
    if (row >= first && row < end) return &column.slots[row - first];
    if (!grow) return nullptr;
    if (column.slots.empty()) {
      column.first_row = row;
      column.slots.assign(1, 0);
      return &column.slots[0];
    }
    const std::uint64_t low = std::min<std::uint64_t>(row, first);
    const std::uint64_t high = std::max<std::uint64_t>(end, std::uint64_t{row} + 1);
    if (high - low > 8 * (std::uint64_t{column.count} + 1) + 4096) return nullptr;
    if (row >= end) {
      column.slots.resize(row - first + 1, 0);
      return &column.slots.back();
    }
    // Grown towards the first row with as much room again, so that a column read upwards
    // costs no more than one read downwards.
    const std::uint64_t room = std::min<std::uint64_t>(row, column.slots.size());
    const std::uint64_t added = first - row + room;
    column.slots.insert(column.slots.begin(), added, 0);
    column.first_row = static_cast<std::uint32_t>(first - added);
    return &column.slots[row - column.first_row];
  }

  sheet::Sheet::Slots ordered_;
  std::size_t steps_ = 0;
  std::unordered_map<std::uint64_t, Column> columns_;
  std::unordered_map<value::CellId, std::uint32_t, sheet::CellIdHash> loose_;

 public:
  std::vector<value::CellId> cells;  // per slot
};


enum class Type : std::uint8_t { Fail, Number, Logical };

// One step's compilation. Each method mirrors one path of the general evaluator, so that the
// program applies the rules that path applies, in the same places.
class Compiler {
 public:
  using Guards = std::unordered_map<const lowered::CallInfo*, std::uint32_t>;
  // The program is written to `code`, emptied first: one list serves every step.
  Compiler(Programs& p, SlotMaker& slots, Guards& guards, const sheet::Ctx& ctx, std::vector<Op>& code,
           std::uint64_t max_new_slots)
      : code_(code), p_(p), slots_(slots), guards_(guards), ctx_(ctx), max_new_slots_(max_new_slots) {
    code_.clear();
  }

  // The formula's root, as a formula that does not spill evaluates it.
  Type root(const Node& root) {
    const Node& below = root.unwrapped();
    switch (below.kind()) {
      case ast::Expr::Kind::Unary:
      case ast::Expr::Kind::Binary:
      case ast::Expr::Kind::Percent: return operator_path(root, true);
      default: return value_path(below, false);
    }
  }

  std::size_t depth() const { return max_depth_; }

 private:
  // An operand of a formula's operators, `top` for the outermost operator.
  Type operator_path(const Node& n, bool top) {
    if (n.has(lowered::kTooDeep)) return Type::Fail;
    switch (n.kind()) {
      case ast::Expr::Kind::Call:
        if (n.call && n.call->operand_call == kSwitchCall) return Type::Fail;
        return value_path(n, true);
      case ast::Expr::Kind::Group: {
        // Parentheses clear the outermost flag of the operator they hold.
        const Node& inner = n.unwrapped();
        if (inner.kind() == ast::Expr::Kind::Binary) return binary(inner, false);
        return operator_path(inner, top);
      }
      case ast::Expr::Kind::Unary: {
        if (operator_path(n.children[0], false) != Type::Number) return Type::Fail;
        if (n.expr->as<ast::Unary>()->op == ast::UnOp::Neg) emit(Code::Neg);
        return Type::Number;
      }
      case ast::Expr::Kind::Percent:
        if (operator_path(n.children[0], false) != Type::Number) return Type::Fail;
        emit(Code::Percent);
        return Type::Number;
      case ast::Expr::Kind::Binary: return binary(n, top);
      default: return value_path(n, false);
    }
  }

  Type binary(const Node& n, bool top) {
    const ast::BinOp op = n.expr->as<ast::Binary>()->op;
    if (op == ast::BinOp::Concat) return Type::Fail;
    if (operator_path(n.children[0], false) != Type::Number) return Type::Fail;
    if (operator_path(n.children[1], false) != Type::Number) return Type::Fail;
    if (op >= ast::BinOp::Eq) {
      emit(Code::Compare, static_cast<std::uint8_t>(op));
      return Type::Logical;
    }
    const bool final = top && (op == ast::BinOp::Add || op == ast::BinOp::Sub);
    static constexpr Code kCodes[] = {Code::Add, Code::Sub, Code::Mul, Code::Div, Code::Pow};
    emit(kCodes[static_cast<std::size_t>(op)], final ? 1 : 0);
    return Type::Number;
  }

  // A node evaluated to one value (a cell read, a literal, a call); `general` allows handing a
  // call the program does not compile to the general evaluator.
  Type value_path(const Node& n, bool general) {
    if (n.has(lowered::kTooDeep)) return Type::Fail;
    switch (n.kind()) {
      case ast::Expr::Kind::Number:
        emit(Code::Number, 0, 0, 0, quirks::parse_precision(n.expr->as<ast::Number>()->value));
        return Type::Number;
      case ast::Expr::Kind::Cell: {
        const auto area = fixed_area(n);
        if (!area || !area->is_cell()) return Type::Fail;
        emit(Code::Read, 0, slots_.add(value::CellId{area->first_col, area->first_row, area->sheet}));
        return Type::Number;
      }
      case ast::Expr::Kind::Group: return value_path(n.children[0], general);
      case ast::Expr::Kind::Unary:
      case ast::Expr::Kind::Binary:
      case ast::Expr::Kind::Percent: return operator_path(n, false);
      case ast::Expr::Kind::Call: return call(n, general);
      default: return Type::Fail;
    }
  }

  Type call(const Node& n, bool general) {
    if (!n.call || n.call->arity || n.call->is_lambda) return Type::Fail;
    const lowered::CallInfo& info = *n.call;
    if (info.name == "SUM" || info.name == "AVERAGE") {
      if (const auto t = aggregate(n, info.name == "SUM" ? Code::Sum : Code::Average); t != Type::Fail) return t;
    } else if (info.name == "MOD" && n.children.size() == 2 && (n.facts & kArrayish) == 0) {
      if (const auto t = mod(n); t != Type::Fail) return t;
    } else if (info.name == "VLOOKUP" && n.children.size() == 4 && (n.facts & lowered::kTooDeep) == 0) {
      if (const auto t = lookup(n); t != Type::Fail) return t;
    } else if (info.operand_call == kIfCall && n.children.size() == 3 && (n.facts & kArrayishIf) == 0) {
      if (const auto t = conditional(n); t != Type::Fail) return t;
    }
    if (!general || !pure_subtree(n)) return Type::Fail;
    const auto index = static_cast<std::uint32_t>(p_.general.size());
    p_.general.push_back(&n);
    emit(Code::General, 0, index);
    return Type::Number;
  }

  // SUM or AVERAGE of fixed cells and ranges.
  Type aggregate(const Node& n, Code code) {
    if (n.children.empty() || (n.facts & lowered::kTooDeep) != 0) return Type::Fail;
    const Mark start = mark();
    const auto fail = [&] { return rollback(start); };
    const std::size_t first = p_.blocks.size();
    // The slots the call's areas so far have added, and those the next one would: an area that
    // stays within the bound even if every cell of it were new is not counted.
    const std::size_t slots_before = slots_.cells.size();
    std::uint64_t cells = 0;
    for (const Node& arg : n.children) {
      if (arg.kind() != ast::Expr::Kind::Cell && arg.kind() != ast::Expr::Kind::Range) return fail();
      const auto area = fixed_area(arg);
      if (!area) return fail();
      if (whole(*area)) return fail();
      cells += area->size();
      const std::uint64_t added = slots_.cells.size() - slots_before;
      if (added + area->size() > max_new_slots_ && added + slots_.unslotted(*area, max_new_slots_ - added) > max_new_slots_)
        return fail();
      block(*area);
    }
    if (cells <= kListCells) {
      // Few cells: their slots listed in the order the call reads them.
      const auto list = static_cast<std::uint32_t>(p_.lists.size());
      for (std::size_t b = first; b < p_.blocks.size(); ++b) {
        const value::Area& a = p_.blocks[b].cells;
        for (std::uint32_t r = a.first_row;; ++r) {
          for (std::uint32_t c = a.first_col;; ++c) {
            p_.lists.push_back(slots_.add(value::CellId{c, r, a.sheet}));
            if (c == a.last_col) break;
          }
          if (r == a.last_row) break;
        }
      }
      p_.blocks.resize(first);
      emit(code == Code::Sum ? Code::SumList : Code::AverageList, 0, list,
           static_cast<std::uint32_t>(p_.lists.size() - list), 0, guard(n));
      return Type::Number;
    }
    emit(code, 0, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(p_.blocks.size() - first), 0,
         guard(n));
    return Type::Number;
  }

  // Where the compilation stands, to go back to when a form turns out not to compile.
  struct Mark {
    std::size_t code, depth, general, areas, lists;
  };
  Mark mark() const { return {code_.size(), depth_, p_.general.size(), p_.blocks.size(), p_.lists.size()}; }
  Type rollback(const Mark& m) {
    code_.resize(m.code);
    depth_ = m.depth;
    p_.general.resize(m.general);
    p_.blocks.resize(m.areas);
    p_.lists.resize(m.lists);
    return Type::Fail;
  }

  // Whole rows and columns are read up to the sheet's extent, which moves: not fixed, and
  // far too many cells to give slots.
  static bool whole(const value::Area& area) {
    return (area.first_row == 0 && area.last_row == engine_core::reference::kLastRow) ||
           (area.first_col == 0 && area.last_col == engine_core::reference::kLastCol);
  }

  // A block over the area, every cell of it given a slot.
  void block(const value::Area& area) {
    for (std::uint32_t c = area.first_col;; ++c) {
      for (std::uint32_t r = area.first_row;; ++r) {
        slots_.add(value::CellId{c, r, area.sheet});
        if (r == area.last_row) break;
      }
      if (c == area.last_col) break;
    }
    p_.blocks.push_back(Programs::Block{area, 0});
  }

  // The binding of a call computed here, checked on every run; one per call, however many
  // cells share its formula.
  std::uint32_t guard(const Node& n) {
    const auto [it, fresh] = guards_.try_emplace(n.call.get(), static_cast<std::uint32_t>(p_.guards.size() + 1));
    if (fresh) p_.guards.push_back(Guard{n.call.get(), n.call->family});
    return it->second;
  }

  // MOD of two numeric arguments (an argument is read as a value, as a function's is).
  Type mod(const Node& n) {
    const Mark start = mark();
    for (const Node& arg : n.children)
      if (value_path(arg, true) != Type::Number) return rollback(start);
    emit(Code::Mod, 0, 0, 0, 0, guard(n));
    return Type::Number;
  }

  // VLOOKUP(key, fixed table, literal column, FALSE) with a numeric key.
  Type lookup(const Node& n) {
    const Node& table = n.children[1];
    const Node& column = n.children[2];
    const Node& mode = n.children[3];
    if (table.kind() != ast::Expr::Kind::Range || column.kind() != ast::Expr::Kind::Number) return Type::Fail;
    // FALSE written as a constant, a call of FALSE() (as workbooks store it) or 0.
    const bool exact = (mode.kind() == ast::Expr::Kind::Bool && !mode.expr->as<ast::Bool>()->value) ||
                       (mode.kind() == ast::Expr::Kind::Call && mode.call && mode.call->name == "FALSE" &&
                        mode.children.empty() && !mode.call->arity) ||
                       (mode.kind() == ast::Expr::Kind::Number && mode.expr->as<ast::Number>()->value == 0);
    if (!exact) return Type::Fail;
    const auto area = fixed_area(table);
    if (!area || whole(*area) || area->rows() > kMaxTableRows) return Type::Fail;
    const double k = std::trunc(quirks::parse_precision(column.expr->as<ast::Number>()->value));
    if (!(k >= 1) || k > static_cast<double>(area->columns())) return Type::Fail;
    const Mark start = mark();
    if (value_path(n.children[0], true) != Type::Number) return rollback(start);
    const auto first = static_cast<std::uint32_t>(p_.blocks.size());
    const auto result_col = area->first_col + static_cast<std::uint32_t>(k) - 1;
    block(value::Area{area->first_col, area->first_row, area->first_col, area->last_row, area->sheet});
    block(value::Area{result_col, area->first_row, result_col, area->last_row, area->sheet});
    code_.push_back(Op{Code::Lookup, 0, first, static_cast<std::uint32_t>(area->rows()), guard(n), 0});
    return Type::Number;
  }

  // IF(condition, then, else) with a comparison for condition: only the chosen branch runs.
  Type conditional(const Node& n) {
    const Mark start = mark();
    if (value_path(n.children[0], false) != Type::Logical) return rollback(start);
    const std::size_t jump_unless = code_.size();
    emit(Code::JumpUnless);
    if (value_path(n.children[1], false) != Type::Number) return rollback(start);
    const std::size_t jump = code_.size();
    emit(Code::Jump);
    code_[jump_unless].a = static_cast<std::uint32_t>(code_.size());
    --depth_;  // the else branch starts where the then branch did
    if (value_path(n.children[2], false) != Type::Number) return rollback(start);
    code_[jump].a = static_cast<std::uint32_t>(code_.size());
    return Type::Number;
  }

  std::optional<value::Area> fixed_area(const Node& n) const {
    const auto op = eval_reference::eval_operand(n, ctx_);
    if (!op) return std::nullopt;
    const auto* r = op->as<value::Operand::Reference>();
    if (!r) return std::nullopt;
    return r->area;
  }

  void emit(Code code, std::uint8_t flag = 0, std::uint32_t a = 0, std::uint32_t b = 0, double x = 0,
            std::uint32_t guard = 0) {
    code_.push_back(Op{code, flag, a, b, guard, x});
    switch (code) {
      case Code::Number:
      case Code::Read:
      case Code::Sum:
      case Code::Average:
      case Code::SumList:
      case Code::AverageList:
      case Code::General: ++depth_; break;
      case Code::Add:
      case Code::Sub:
      case Code::Mul:
      case Code::Div:
      case Code::Pow:
      case Code::Compare:
      case Code::Mod:
      case Code::JumpUnless: --depth_; break;
      default: break;
    }
    max_depth_ = std::max(max_depth_, depth_);
  }

 public:
  std::vector<Op>& code_;

 private:
  Programs& p_;
  SlotMaker& slots_;
  Guards& guards_;
  const sheet::Ctx& ctx_;
  std::uint64_t max_new_slots_;
  std::size_t depth_ = 0;
  std::size_t max_depth_ = 0;
};

// A result as the operators store it: #NUM! (false) when not finite; 0 for −0 and subnormals.
__attribute__((always_inline)) inline bool finish(double& x) {
  const double a = std::fabs(x);
  if (a >= DBL_MIN && a <= DBL_MAX) return true;
  if (a < DBL_MIN) {
    x = 0;
    return true;
  }
  return false;  // infinite or NaN
}

// The comparison operators' ordering of two numbers at 15 significant digits. Rounding to 15
// digits moves a number by less than 1e-13 of it and keeps order, so numbers further apart
// than that compare as they are.
inline int ordering(double x, double y) {
  if (std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y))) {
    x = functions::as_excel_sees(x);
    y = functions::as_excel_sees(y);
  }
  return x < y ? -1 : x > y ? 1 : 0;
}

// fmod(num, d) for d != 0 and |num / d| <= 2^40, `q` being num / d, without the library's
// loop when both are integers below 2^53: then num - trunc(q) * d, in integers. The rounded
// quotient q truncates to the exact one's integer part: it lies within |q| * 2^-53 of the
// exact quotient, which is either an integer or at least 1/|d| away from one, and
// |q| * 2^-53 < 1/|d| while |num| < 2^53.
inline double integer_remainder(double num, double d, double q) {
  if (std::fabs(num) < 0x1p53 && std::fabs(d) < 0x1p53) {
    const auto ni = static_cast<std::int64_t>(num);
    const auto di = static_cast<std::int64_t>(d);
    if (static_cast<double>(ni) == num && static_cast<double>(di) == d) {
      const std::int64_t r = ni - static_cast<std::int64_t>(q) * di;
      // fmod gives a zero the sign of num.
      return r == 0 ? std::copysign(0.0, num) : static_cast<double>(r);
    }
  }
  return std::fmod(num, d);
}

// A comparison operator (`op`, an ast::BinOp) applied to two numbers: false when the general
// path must decide it (a NaN).
inline bool compare(std::uint8_t op, double x, double y, bool& out) {
  if (std::isnan(x) || std::isnan(y)) return false;
  const int o = ordering(x, y);
  switch (static_cast<ast::BinOp>(op)) {
    case ast::BinOp::Eq: out = o == 0; break;
    case ast::BinOp::Ne: out = o != 0; break;
    case ast::BinOp::Lt: out = o < 0; break;
    case ast::BinOp::Le: out = o <= 0; break;
    case ast::BinOp::Gt: out = o > 0; break;
    default: out = o >= 0; break;
  }
  return true;
}

// Whether the call an op computes is still bound to the family it was compiled for.
inline bool bound_as_compiled(const Programs& p, const Op& op) {
  const Guard& g = p.guards[op.guard - 1];
  return g.call->family == g.family;
}

}  // namespace

namespace {

// The form of a binary operator whose operands are folded in: its right operand from a slot
// (`left` None, `right` Slot) or a constant (`right` Constant), or both operands (`left` Slot
// or Constant too); End when it has no such form.
enum class From : std::uint8_t { None, Slot, Constant };
Code with_operands(Code code, From left, From right) {
  static constexpr Code kForms[][4] = {
      {Code::AddS, Code::SubS, Code::MulS, Code::DivS},      {Code::AddK, Code::SubK, Code::MulK, Code::DivK},
      {Code::AddSS, Code::SubSS, Code::MulSS, Code::DivSS},  {Code::AddSK, Code::SubSK, Code::MulSK, Code::DivSK},
      {Code::AddKS, Code::SubKS, Code::MulKS, Code::DivKS},
  };
  std::size_t op = 0;
  switch (code) {
    case Code::Add: op = 0; break;
    case Code::Sub: op = 1; break;
    case Code::Mul: op = 2; break;
    case Code::Div: op = 3; break;
    default: return Code::End;
  }
  if (left == From::None) return kForms[right == From::Slot ? 0 : 1][op];
  if (left == From::Slot) return kForms[right == From::Slot ? 2 : 3][op];
  if (right == From::Slot) return kForms[4][op];
  return Code::End;  // two constants: rare, left as they are
}

From operand(const Op& op) {
  return op.code == Code::Read ? From::Slot : op.code == Code::Number ? From::Constant : From::None;
}

bool jumps(Code code) {
  return code == Code::Jump || code == Code::JumpUnless || code == Code::JumpUnlessCompare ||
         code == Code::JumpUnlessCompareK || code == Code::JumpUnlessCompareS;
}

bool aggregate(Code code) {
  return code == Code::Sum || code == Code::Average || code == Code::SumList || code == Code::AverageList;
}

// The runs of codes the enumeration keeps together: the four operators on the stack, with
// their right operand folded in, with both operands folded in.
bool on_stack(Code code) { return code >= Code::Add && code <= Code::Div; }
bool right_folded(Code code) { return code >= Code::AddS && code <= Code::DivK; }
bool both_folded(Code code) { return code >= Code::AddSS && code <= Code::DivKS; }
// The aggregates and the choice of constants, which may be added to the number before them.
bool may_fold(Code code) {
  return aggregate(code) || code == Code::SumRun || code == Code::AverageRun || code == Code::SelectK;
}
bool folds(const Op& op) { return (op.flag & (Op::kAddsTo | Op::kSubtractsFrom)) != 0; }

// The ops that may place their step's number themselves (Op::kStores).
bool may_store(const Op& op) {
  if (on_stack(op.code) || right_folded(op.code) || both_folded(op.code)) return true;
  if (op.code == Code::Lookup || op.code == Code::MulAddK) return true;
  return may_fold(op.code) && folds(op);
}

// The ops that read slot a, and those that read slot b.
bool reads_a(Code code) {
  if (code >= Code::AddS && code <= Code::DivS) return true;
  if (code >= Code::AddSS && code <= Code::DivSK) return true;  // SS and SK
  return code == Code::Read || code == Code::ModSK || code == Code::SelectK || code == Code::MulAddK;
}
bool reads_b(Code code) {
  if (code >= Code::AddSS && code <= Code::DivSS) return true;
  if (code >= Code::AddKS && code <= Code::DivKS) return true;
  return code == Code::JumpUnlessCompareS;
}

// The lists one step's program is compiled into and the passes over it fill, kept from one
// step to the next: a big model's half a million programs then cost no allocation for them each.
struct PassLists {
  std::vector<Op> code;                 // as compiled
  std::vector<std::uint32_t> landings;  // how many jumps land on each op
  std::vector<std::uint32_t> at;        // each op's place in the pass's output
  std::vector<Op> fused;
  std::vector<Op> commuted;
};

// One step's program with the common shapes of a few ops each folded into one op: one
// dispatch instead of several, the same operations in the same order. No op that a jump
// lands on is folded away (save the else branch of a folded IF, which its own jump reaches).
// The program is written to `lists.fused`.
void fused(const std::vector<Op>& code, std::vector<double>& constants, PassLists& lists) {
  // How many jumps land on each op.
  std::vector<std::uint32_t>& landings = lists.landings;
  landings.assign(code.size() + 1, 0);
  for (const Op& op : code)
    if (op.code == Code::Jump || op.code == Code::JumpUnless) ++landings[op.a];
  // Whether the ops [i + 1, i + k) are there and no jump lands on them.
  const auto straight = [&](std::size_t i, std::size_t k) {
    if (i + k > code.size()) return false;
    for (std::size_t j = i + 1; j < i + k; ++j)
      if (landings[j] != 0) return false;
    return true;
  };
  const auto is = [&](std::size_t i, Code c) { return i < code.size() && code[i].code == c; };
  std::vector<std::uint32_t>& at = lists.at;
  at.assign(code.size() + 1, 0);
  std::vector<Op>& out = lists.fused;
  out.clear();
  for (std::size_t i = 0; i < code.size(); ++i) {
    at[i] = static_cast<std::uint32_t>(out.size());
    const Op& op = code[i];
    // IF(slot compared with a constant, constant, constant): Read, Number, Compare,
    // JumpUnless to the else constant, the then constant, Jump past the else constant.
    if (op.code == Code::Read && is(i + 1, Code::Number) && is(i + 2, Code::Compare) && is(i + 3, Code::JumpUnless) &&
        is(i + 4, Code::Number) && is(i + 5, Code::Jump) && is(i + 6, Code::Number) && code[i + 3].a == i + 6 &&
        code[i + 5].a == i + 7 && straight(i, 6) && landings[i + 6] == 1) {
      Op o{Code::SelectK, 0, op.a, static_cast<std::uint32_t>(constants.size()), code[i + 2].flag, code[i + 1].x};
      constants.push_back(code[i + 4].x);
      constants.push_back(code[i + 6].x);
      i += 6;
      // Added to or subtracted from the number before it, when only its own jump lands there.
      if (landings[i + 1] == 1 && (is(i + 1, Code::Add) || is(i + 1, Code::Sub))) {
        o.flag = static_cast<std::uint8_t>(code[i + 1].flag | (code[i + 1].code == Code::Add ? Op::kAddsTo : Op::kSubtractsFrom));
        ++i;
      }
      out.push_back(o);
      continue;
    }
    // A comparison that only decides a jump, with a slot or constant as its right operand.
    if ((op.code == Code::Read || op.code == Code::Number) && straight(i, 3) && code[i + 1].code == Code::Compare &&
        code[i + 2].code == Code::JumpUnless) {
      Op o{op.code == Code::Read ? Code::JumpUnlessCompareS : Code::JumpUnlessCompareK, code[i + 1].flag,
           code[i + 2].a, op.code == Code::Read ? op.a : 0, 0, op.x};
      out.push_back(o);
      i += 2;
      continue;
    }
    if (op.code == Code::Compare && straight(i, 2) && code[i + 1].code == Code::JumpUnless) {
      out.push_back(Op{Code::JumpUnlessCompare, op.flag, code[i + 1].a});
      ++i;
      continue;
    }
    // A slot times a constant plus or minus a constant.
    if (op.code == Code::Read && straight(i, 5) && code[i + 1].code == Code::Number && code[i + 2].code == Code::Mul &&
        code[i + 3].code == Code::Number && (code[i + 4].code == Code::Add || code[i + 4].code == Code::Sub)) {
      Op o{Code::MulAddK, static_cast<std::uint8_t>(code[i + 4].flag | (code[i + 4].code == Code::Sub ? 2 : 0)), op.a,
           static_cast<std::uint32_t>(constants.size()), 0, code[i + 1].x};
      constants.push_back(code[i + 3].x);
      out.push_back(o);
      i += 4;
      continue;
    }
    // MOD by a constant, of a slot or of the number on top.
    if (op.code == Code::Read && straight(i, 3) && code[i + 1].code == Code::Number && code[i + 2].code == Code::Mod) {
      out.push_back(Op{Code::ModSK, 0, op.a, 0, code[i + 2].guard, code[i + 1].x});
      i += 2;
      continue;
    }
    if (op.code == Code::Number && straight(i, 2) && code[i + 1].code == Code::Mod) {
      out.push_back(Op{Code::ModK, 0, 0, 0, code[i + 1].guard, op.x});
      ++i;
      continue;
    }
    // A binary operator of two slots or constants, then of the number on top and one.
    const From left = operand(op);
    if (left != From::None && straight(i, 3) && operand(code[i + 1]) != From::None) {
      const Code f = with_operands(code[i + 2].code, left, operand(code[i + 1]));
      if (f != Code::End) {
        Op o = code[i + 2];
        o.code = f;
        if (left == From::Slot) o.a = op.a;
        if (operand(code[i + 1]) == From::Slot) o.b = code[i + 1].a;
        o.x = left == From::Constant ? op.x : code[i + 1].x;
        out.push_back(o);
        i += 2;
        continue;
      }
    }
    if (left != From::None && straight(i, 2)) {
      const Code f = with_operands(code[i + 1].code, From::None, left);
      if (f != Code::End) {
        Op o = code[i + 1];
        o.code = f;
        if (left == From::Slot)
          o.a = op.a;
        else
          o.x = op.x;
        out.push_back(o);
        ++i;
        continue;
      }
    }
    // An aggregate added to, or subtracted from, the number on top.
    if (aggregate(op.code) && straight(i, 2) && (code[i + 1].code == Code::Add || code[i + 1].code == Code::Sub)) {
      Op o = op;
      o.flag = static_cast<std::uint8_t>(code[i + 1].flag |
                                         (code[i + 1].code == Code::Add ? Op::kAddsTo : Op::kSubtractsFrom));
      out.push_back(o);
      ++i;
      continue;
    }
    out.push_back(op);
  }
  at[code.size()] = static_cast<std::uint32_t>(out.size());
  for (Op& op : out)
    if (jumps(op.code)) op.a = at[op.a];
  // The last operator places the step's number itself, unless a jump lands after it.
  const bool landing = std::any_of(out.begin(), out.end(), [&](const Op& op) { return jumps(op.code) && op.a == out.size(); });
  if (!out.empty() && !landing && may_store(out.back())) out.back().flag |= Op::kStores;
}

// Whether an op only pushes one number (it neither pops one nor gives its step's number) and
// reads only slots and constants.
bool pushes_one(const Op& op) {
  if (!both_folded(op.code) && op.code != Code::ModSK && op.code != Code::MulAddK && !may_fold(op.code)) return false;
  return (op.flag & Op::kStores) == 0 && !folds(op);
}

// A read of a slot that is the left operand of an addition or multiplication whose right
// operand one op computes: that op first, then the operator with the slot folded in. Both
// operators give the same number with their operands swapped, and the cancellation of an
// outermost addition reads its operands alike; a slot that holds no number stops the
// program either way.
// The program is written to `lists.commuted`.
void commuted(const std::vector<Op>& code, PassLists& lists) {
  std::vector<std::uint32_t>& landings = lists.landings;
  landings.assign(code.size() + 1, 0);
  for (const Op& op : code)
    if (jumps(op.code)) ++landings[op.a];
  std::vector<std::uint32_t>& at = lists.at;
  at.assign(code.size() + 1, 0);
  std::vector<Op>& out = lists.commuted;
  out.clear();
  for (std::size_t i = 0; i < code.size(); ++i) {
    at[i] = static_cast<std::uint32_t>(out.size());
    if (code[i].code == Code::Read && i + 2 < code.size() && landings[i + 1] == 0 && landings[i + 2] == 0 &&
        pushes_one(code[i + 1]) && (code[i + 2].code == Code::Add || code[i + 2].code == Code::Mul)) {
      out.push_back(code[i + 1]);
      Op o = code[i + 2];
      o.code = code[i + 2].code == Code::Add ? Code::AddS : Code::MulS;
      o.a = code[i].a;
      out.push_back(o);
      i += 2;
      continue;
    }
    out.push_back(code[i]);
  }
  at[code.size()] = static_cast<std::uint32_t>(out.size());
  for (Op& op : out)
    if (jumps(op.code)) op.a = at[op.a];
}

// Numbers the slots in cell order and points the programs at the new numbers; then the
// cells of each column of a block, all slotted, are consecutive slots. The steps' slots come
// first and in cell order, the rest in cell order from the maker: the two are merged.
std::shared_ptr<const sheet::Sheet::Slots> in_cell_order(Programs& p, const SlotMaker& given) {
  const std::vector<value::CellId>& cells = given.cells;
  const std::size_t n = cells.size();
  const std::size_t ordered = std::min(given.ordered(), n);
  std::vector<std::uint32_t> order(ordered);
  for (std::uint32_t s = 0; s < ordered; ++s) order[s] = s;
  {
    const std::vector<std::uint32_t> added = given.added_in_cell_order();
    order.insert(order.end(), added.begin(), added.end());
  }
  const auto before = [&](std::uint32_t x, std::uint32_t y) { return sheet::cell_order(cells[x], cells[y]); };
  std::inplace_merge(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(ordered), order.end(), before);
  std::vector<std::uint32_t> renumbered(n);
  std::vector<value::CellId> sorted;
  sorted.reserve(n);
  for (std::uint32_t s = 0; s < n; ++s) {
    renumbered[order[s]] = s;
    sorted.push_back(cells[order[s]]);
  }
  std::vector<std::uint32_t>().swap(order);
  auto slots = std::make_shared<sheet::Sheet::Slots>(sheet::Sheet::Slots::in_order(std::move(sorted)));
  for (std::uint32_t& s : p.step_slot) s = renumbered[s];
  for (Op& op : p.ops) {
    if (reads_a(op.code) || op.code == Code::Store) op.a = renumbered[op.a];
    if (reads_b(op.code)) op.b = renumbered[op.b];
  }
  for (std::uint32_t& s : p.lists) s = renumbered[s];
  p.bases.clear();
  for (Programs::Block& b : p.blocks) {
    b.base = static_cast<std::uint32_t>(p.bases.size());
    for (std::uint32_t c = b.cells.first_col;; ++c) {
      p.bases.push_back(*slots->find(value::CellId{c, b.cells.first_row, b.cells.sheet}));
      if (c == b.cells.last_col) break;
    }
  }
  return slots;
}

// Turns each list of slots that are evenly spaced in increasing order (a row of cells in
// columns of equal height, a column) into a run: its first slot and the spacing, read without
// an index per cell.
void evenly_spaced(Programs& p) {
  for (Op& op : p.ops) {
    if ((op.code != Code::SumList && op.code != Code::AverageList) || op.b < 2) continue;
    std::uint32_t* const list = p.lists.data() + op.a;
    if (list[1] <= list[0]) continue;
    const std::uint32_t stride = list[1] - list[0];
    bool even = true;
    for (std::uint32_t k = 2; k < op.b && even; ++k) even = list[k] - list[k - 1] == stride && list[k] > list[k - 1];
    if (!even) continue;
    op.code = op.code == Code::SumList ? Code::SumRun : Code::AverageRun;
    list[1] = stride;
  }
}

}  // namespace

std::shared_ptr<const Programs> Programs::build(const std::vector<model::Step>& steps, const sheet::SheetNames& names,
                                                std::uint64_t max_new_slots) {
  auto p = std::make_shared<Programs>();
  // The steps' cells are slotted first, in cell order, so that the index keeps their columns
  // as runs: a big model's formula cells, and the formulas that read them, then cost no look-up
  // in a table of every cell. The slots are numbered in cell order at the end in any case.
  std::vector<value::CellId> step_cells;
  step_cells.reserve(steps.size());
  for (const model::Step& step : steps) step_cells.push_back(step.cell);
  if (!std::is_sorted(step_cells.begin(), step_cells.end(), sheet::cell_order))
    std::sort(step_cells.begin(), step_cells.end(), sheet::cell_order);
  step_cells.erase(std::unique(step_cells.begin(), step_cells.end()), step_cells.end());
  SlotMaker slots(std::move(step_cells));
  p->step_slot.reserve(steps.size());
  for (const model::Step& step : steps) p->step_slot.push_back(slots.add(step.cell));
  p->begin.assign(steps.size(), kNone);
  p->entry.assign(steps.size() + 1, 0);
  const sheet::Sheet nothing;
  Compiler::Guards guards;
  // The cells of a filled-down block share one tree: its depth is measured once.
  std::unordered_map<const ast::Expr*, bool> deep;
  const auto too_deep = [&](const ast::Expr& source) {
    const auto [it, fresh] = deep.try_emplace(&source, false);
    if (fresh) it->second = lowered::depth_of(source) > kMaxDepth;
    return it->second;
  };
  PassLists passes;
  // Every step gives one op at least, and the end one more. Past that the list is grown to
  // what the steps so far project over all of them, an eighth spare: a big model's list then
  // moves about once, where doubling would move it (onto fresh pages) at every power of two.
  p->ops.reserve(steps.size() + 1);
  const auto room = [&](std::size_t i, std::size_t more) {
    const std::size_t need = p->ops.size() + more + 1;
    if (need <= p->ops.capacity()) return;
    const std::size_t projected = need * steps.size() / (i + 1);
    p->ops.reserve(std::max(need + need / 2, projected + projected / 8));
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const model::Step& step = steps[i];
    p->entry[i] = static_cast<std::uint32_t>(p->ops.size());
    const auto general_path = [&] {
      room(i, 1);
      p->ops.push_back(Op{Code::Yield});
    };
    if (step.dynamic_reads) p->dynamic = true;
    if (!step.tree || step.spill || step.shaped || step.dynamic_reads ||
        step.entry != engine_core::entry::Entry::Plain || step.tree->root.has(lowered::kTooDeep)) {
      general_path();
      continue;
    }
    // Compiling recurses once per level: deep formulas stay with the general path.
    if (!step.tree->source || too_deep(*step.tree->source)) {
      general_path();
      continue;
    }
    sheet::Ctx ctx =
        sheet::Ctx::for_cell(nothing, names, step.cell.sheet, value::CellPos{step.cell.col, step.cell.row}, std::nullopt);
    ctx.delta = step.delta;
    const std::size_t general_mark = p->general.size();
    const std::size_t block_mark = p->blocks.size();
    const std::size_t list_mark = p->lists.size();
    Compiler c(*p, slots, guards, ctx, passes.code, max_new_slots);
    if (c.root(step.tree->root) != Type::Number || c.depth() > kMaxDepth) {
      p->general.resize(general_mark);
      p->blocks.resize(block_mark);
      p->lists.resize(list_mark);
      general_path();
      continue;
    }
    p->begin[i] = static_cast<std::uint32_t>(p->ops.size());
    fused(c.code_, p->constants, passes);
    commuted(passes.fused, passes);
    const std::vector<Op>& program = passes.commuted;
    room(i, program.size() + 1);
    for (Op op : program) {
      if (jumps(op.code)) op.a += p->begin[i];
      p->ops.push_back(op);
    }
    if (!(program.back().flag & Op::kStores) || !may_store(program.back()))
      p->ops.push_back(Op{Code::Store, 0, p->step_slot[i]});
  }
  p->entry[steps.size()] = static_cast<std::uint32_t>(p->ops.size());
  p->ops.push_back(Op{Code::End});
  p->slots = in_cell_order(*p, slots);
  evenly_spaced(*p);
  return p;
}

std::size_t Programs::compiled() const {
  return static_cast<std::size_t>(std::count_if(begin.begin(), begin.end(), [](std::uint32_t b) { return b != kNone; }));
}

bool Programs::bound() const {
  return std::all_of(guards.begin(), guards.end(), [](const Guard& g) { return g.call->family == g.family; });
}

std::size_t Programs::bytes() const {
  return ops.size() * sizeof(Op) + blocks.size() * sizeof(Block) + bases.size() * 4 + general.size() * sizeof(void*) +
         begin.size() * 8 + entry.size() * 4 + lists.size() * 4 + slots->size() * sizeof(value::CellId) +
         slots->index().bytes();
}

namespace {

constexpr std::uint8_t kNumber = sheet::Sheet::kNumber;

// SUM, or AVERAGE when `average`, of `count` plain numbers whose running sum was `previous`
// before the last, `last`, was added: as range_sum gives it.
inline bool plain_sum(double previous, double last, std::uint64_t count, bool average, double& x) {
  const double sum = previous + last;
  // A finite sum at least 2^-49 of the larger of its last two addends, that addend not tiny,
  // is what the accumulator's finish gives unchanged (no cancellation; not subnormal): a
  // finished result as it stands.
  const double m = std::max(std::fabs(previous), std::fabs(last));
  const double a = std::fabs(sum);
  const bool far = m >= 0x1p-960 && a * 0x1p49 >= m && a <= DBL_MAX;
  if (far && !average) {
    x = sum;
    return true;
  }
  x = far ? sum : quirks::AdditiveAccumulator{sum, previous, last}.finish();
  if (average) {
    if (count == 0) return false;  // #DIV/0!
    x /= static_cast<double>(count);
  }
  return finish(x);
}

// SUM, or AVERAGE when `average`, of the slots `each` hands to its visitor in reading order:
// true with the result in `x`, false when the general path must compute it (an error among
// the cells, AVERAGE of no number, a result that is not finite). Unchecked, every slot holds
// a plain number (Sheet::plain), so the running sum is never subnormal and is added without
// the accumulator's test after every addition, a test that would lengthen the chain of
// dependent additions.
template <bool Checked, class Each>
inline bool range_sum(Each&& each, const std::uint8_t* tags, const double* nums, bool average, double& x) {
  std::uint64_t count = 0;
  if constexpr (Checked) {
    quirks::AdditiveAccumulator acc;
    bool error = false;
    each([&](std::uint32_t s) {
      const std::uint8_t tag = tags[s];
      if (tag == kNumber) {
        acc.add(nums[s]);
        ++count;
      } else if (tag == sheet::Sheet::kError) {
        error = true;
      }
    });
    if (error) return false;
    x = acc.finish();
  } else {
    double previous = 0, last = 0;
    each([&](std::uint32_t s) {
      previous += last;
      last = nums[s];
      ++count;
    });
    return plain_sum(previous, last, count, average, x);
  }
  if (average) {
    if (count == 0) return false;  // #DIV/0!
    x /= static_cast<double>(count);
  }
  return finish(x);
}

// Where a stream of steps stands: the step whose ops run, and where its number goes.
struct Stream {
  sheet::Sheet& cells;
  double* nums;
  std::uint32_t step;
  // Set when an unchecked stream placed a number that is not plain: the rest of the run
  // goes checked.
  bool recheck = false;
};

enum Arithmetic { kAdd, kSub, kMul, kDiv };

// The near-zero rule of the outermost addition, inlined into every op that applies it (the
// loop is too large for the compiler to inline it of its own accord): its shortcut for a
// result far from zero here, the full rule out of line.
__attribute__((always_inline)) inline double cancelled(double x, double l, double r) {
  const double m = std::max(std::fabs(l), std::fabs(r));
  if (m >= 0x1p-960 && std::fabs(x) * 0x1p49 >= m) return x;
  return quirks::cancel_near_zero_exact(x, l, r);
}

// One of the four arithmetic operators on two numbers, as the operators compute it: false
// for #DIV/0! or a result that is not finite. Flag bit 1: the formula's outermost addition
// or subtraction, which cancels a residue near zero.
template <int B>
__attribute__((always_inline)) inline bool arithmetic(double l, double r, std::uint8_t flag, double& x) {
  if constexpr (B == kAdd || B == kSub) {
    x = B == kAdd ? l + r : l - r;
    if (flag & 1) x = cancelled(x, l, r);
  } else if constexpr (B == kMul) {
    x = l * r;
  } else {
    if (r == 0) return false;  // #DIV/0!
    x = l / r;
  }
  return finish(x);
}

// MOD(num, d) as the math family computes it: false for #DIV/0! (d = 0) and for #NUM!
// (quotients past 2^40).
__attribute__((always_inline)) inline bool modulo(double num, double d, double& r) {
  if (d == 0) return false;
  const double q = num / d;
  if (std::fabs(q) > 1099511627776.0) return false;
  r = integer_remainder(num, d, q);
  if (r != 0 && (r < 0) != (d < 0)) {
    r += d;
    if (r == d) r = 0;
  }
  return finish(r);
}

// What an op does after giving its number: go on with the next op, or return true or false.
enum class Then : std::uint8_t { Go, Done, Stop };

// The cases of one arithmetic operator in one form of its operands: CHECK tells whether the
// slots it reads hold numbers (asked on checked runs only), LEFT and RIGHT are its operands,
// AT the place on the stack its number takes.
#define VANTRIO_FAST_ARITHMETIC(CODE, B, CHECK, LEFT, RIGHT, AT)               \
  case Code::CODE: {                                                           \
    if constexpr (Checked)                                                     \
      if (!(CHECK)) return false;                                              \
    double x = 0;                                                              \
    if (!arithmetic<B>(LEFT, RIGHT, op->flag, x)) return false;                \
    if (const Then t = give(op, x, AT); t != Then::Go) return t == Then::Done; \
    break;                                                                     \
  }
#define VANTRIO_FAST_FORM(FORM, CHECK, LEFT, RIGHT, AT)                 \
  VANTRIO_FAST_ARITHMETIC(Add##FORM, kAdd, CHECK, LEFT, RIGHT, AT)      \
  VANTRIO_FAST_ARITHMETIC(Sub##FORM, kSub, CHECK, LEFT, RIGHT, AT)      \
  VANTRIO_FAST_ARITHMETIC(Mul##FORM, kMul, CHECK, LEFT, RIGHT, AT)      \
  VANTRIO_FAST_ARITHMETIC(Div##FORM, kDiv, CHECK, LEFT, RIGHT, AT)

// Runs ops from `begin` over the slots. Alone (no stream): true at the step's Store with its
// number in `out`. In a stream: each Store places its step's number and the next step's ops
// follow; false at a step the general path must compute (`stream->step`), true at the End.
// Checked, every slot read and every call computed here is checked; unchecked, the caller
// knows that every slot holds a number and every call is bound as compiled.
template <bool Checked, class General>
inline bool exec(const Programs& p, std::uint32_t begin, const std::uint8_t* tags, const double* nums, double* st,
                 General&& general, double& out, Stream* stream) {
  std::size_t n = 0;
  const Op* const ops = p.ops.data();
  // The helpers below are used by many ops: inlined each time, as the ops they replace were,
  // or the loop pays a call per op.
  // Places the number of the step whose ops ran and moves the stream on to the next step;
  // false when an unchecked stream must stop, having placed a number that is not plain.
  const auto place = [&](std::uint32_t slot, double x) __attribute__((always_inline)) {
    ++stream->step;
    if constexpr (!Checked) {
      if (sheet::Sheet::plain(x)) {
        stream->nums[slot] = x;  // the slot holds a plain number already
        return true;
      }
      stream->recheck = true;
    }
    stream->cells.set_slot_number(slot, x);
    return !stream->recheck;
  };
  // The number an operator gives: onto the stack at `at`, or, from the op that gives its
  // step's number (Op::kStores), to the step's slot.
  const auto give = [&](const Op* o, double x, std::size_t at) __attribute__((always_inline)) {
    if (!(o->flag & Op::kStores)) {
      st[at] = x;
      n = at + 1;
      return Then::Go;
    }
    if (!stream) {
      out = x;
      return Then::Done;
    }
    if (!place(p.step_slot[stream->step], x)) return Then::Stop;
    n = 0;
    return Then::Go;
  };
  // The number of an aggregate or a choice of constants: pushed, or the right operand of an
  // addition or subtraction of the number on top.
  const auto folded = [&](const Op* o, double r) __attribute__((always_inline)) {
    if (!(o->flag & (Op::kAddsTo | Op::kSubtractsFrom))) {
      st[n++] = r;
      return Then::Go;
    }
    double x = 0;
    const bool ok = (o->flag & Op::kAddsTo) ? arithmetic<kAdd>(st[n - 1], r, o->flag, x)
                                             : arithmetic<kSub>(st[n - 1], r, o->flag, x);
    if (!ok) return Then::Stop;
    return give(o, x, n - 1);
  };
  // SUM or AVERAGE of the slots `each` visits, checking on checked runs that the call is
  // still bound as compiled; its number as `folded` gives it.
  const auto sum_over = [&](const Op* o, const auto& each, bool average) __attribute__((always_inline)) {
    if constexpr (Checked)
      if (!bound_as_compiled(p, *o)) return Then::Stop;
    double x = 0;
    if (!range_sum<Checked>(each, tags, nums, average, x)) return Then::Stop;
    return folded(o, x);
  };
  const auto number = [&](std::uint32_t s) __attribute__((always_inline)) { return tags[s] == kNumber; };
  for (const Op* op = ops + begin;; ++op) {
    switch (op->code) {
      case Code::Number: st[n++] = op->x; break;
      case Code::Read: {
        if constexpr (Checked)
          if (!number(op->a)) return false;
        st[n++] = nums[op->a];
        break;
      }
      VANTRIO_FAST_FORM(, true, st[n - 2], st[n - 1], n - 2)
      VANTRIO_FAST_FORM(S, number(op->a), st[n - 1], nums[op->a], n - 1)
      VANTRIO_FAST_FORM(K, true, st[n - 1], op->x, n - 1)
      VANTRIO_FAST_FORM(SS, number(op->a) && number(op->b), nums[op->a], nums[op->b], n)
      VANTRIO_FAST_FORM(SK, number(op->a), nums[op->a], op->x, n)
      VANTRIO_FAST_FORM(KS, number(op->b), op->x, nums[op->b], n)
      case Code::Pow: {
        const auto r = eval_operator::power_number(st[n - 2], st[n - 1]);
        if (!r) return false;
        double x = *r;
        if (!finish(x)) return false;
        st[n - 2] = x;
        --n;
        break;
      }
      case Code::Neg: {
        double x = -st[n - 1];
        if (!finish(x)) return false;
        st[n - 1] = x;
        break;
      }
      case Code::Percent: {
        double x = st[n - 1] / 100;
        if (!finish(x)) return false;
        st[n - 1] = x;
        break;
      }
      case Code::Compare: {
        bool b = false;
        if (!compare(op->flag, st[n - 2], st[n - 1], b)) return false;
        st[n - 2] = b ? 1 : 0;
        --n;
        break;
      }
      case Code::JumpUnless:
        --n;
        if (st[n] == 0) op = ops + op->a - 1;
        break;
      case Code::JumpUnlessCompare:
      case Code::JumpUnlessCompareK:
      case Code::JumpUnlessCompareS: {
        double r = op->x;
        if (op->code == Code::JumpUnlessCompare) {
          r = st[--n];
        } else if (op->code == Code::JumpUnlessCompareS) {
          if constexpr (Checked)
            if (!number(op->b)) return false;
          r = nums[op->b];
        }
        bool b = false;
        if (!compare(op->flag, st[--n], r, b)) return false;
        if (!b) op = ops + op->a - 1;
        break;
      }
      case Code::SelectK: {
        if constexpr (Checked)
          if (!number(op->a)) return false;
        bool b = false;
        if (!compare(static_cast<std::uint8_t>(op->guard), nums[op->a], op->x, b)) return false;
        if (const Then t = folded(op, p.constants[op->b + (b ? 0 : 1)]); t != Then::Go) return t == Then::Done;
        break;
      }
      case Code::Jump: op = ops + op->a - 1; break;
      case Code::Sum:
      case Code::Average: {
        // Excel's order: the references in turn, each row by row, left to right.
        const Programs::Block* const first = p.blocks.data() + op->a;
        const auto each = [&](auto&& visit) {
          for (const Programs::Block* block = first; block != first + op->b; ++block) {
            const std::uint32_t* base = p.bases.data() + block->base;
            const auto rows = static_cast<std::uint32_t>(block->cells.rows());
            const auto columns = static_cast<std::uint32_t>(block->cells.columns());
            for (std::uint32_t r = 0; r < rows; ++r)
              for (std::uint32_t c = 0; c < columns; ++c) visit(base[c] + r);
          }
        };
        if (const Then t = sum_over(op, each, op->code == Code::Average); t != Then::Go) return t == Then::Done;
        break;
      }
      case Code::SumList:
      case Code::AverageList: {
        const std::uint32_t* const list = p.lists.data() + op->a;
        const std::uint32_t count = op->b;
        if constexpr (!Checked) {
          // Every cell holds a plain number: read straight, the last apart (at least one).
          double previous = 0;
          for (std::uint32_t k = 0; k + 1 < count; ++k) previous += nums[list[k]];
          double x = 0;
          if (!plain_sum(previous, nums[list[count - 1]], count, op->code == Code::AverageList, x)) return false;
          if (const Then t = folded(op, x); t != Then::Go) return t == Then::Done;
          break;
        }
        const auto each = [&](auto&& visit) {
          for (std::uint32_t k = 0; k < count; ++k) visit(list[k]);
        };
        if (const Then t = sum_over(op, each, op->code == Code::AverageList); t != Then::Go) return t == Then::Done;
        break;
      }
      case Code::SumRun:
      case Code::AverageRun: {
        const std::uint32_t first = p.lists[op->a];
        const std::uint32_t stride = p.lists[op->a + 1];
        const std::uint32_t count = op->b;
        if constexpr (!Checked) {
          // Every cell holds a plain number: read straight, the last apart (at least two).
          const double* v = nums + first;
          const double* const last = v + std::size_t{count - 1} * stride;
          double previous = 0;
          for (; v != last; v += stride) previous += *v;
          double x = 0;
          if (!plain_sum(previous, *last, count, op->code == Code::AverageRun, x)) return false;
          if (const Then t = folded(op, x); t != Then::Go) return t == Then::Done;
          break;
        }
        const auto each = [&](auto&& visit) {
          for (std::uint32_t k = 0, s = first; k < count; ++k, s += stride) visit(s);
        };
        if (const Then t = sum_over(op, each, op->code == Code::AverageRun); t != Then::Go) return t == Then::Done;
        break;
      }
      case Code::Mod: {
        if constexpr (Checked)
          if (!bound_as_compiled(p, *op)) return false;
        double r = 0;
        if (!modulo(st[n - 2], st[n - 1], r)) return false;
        st[n - 2] = r;
        --n;
        break;
      }
      case Code::ModK: {
        if constexpr (Checked)
          if (!bound_as_compiled(p, *op)) return false;
        double r = 0;
        if (!modulo(st[n - 1], op->x, r)) return false;
        st[n - 1] = r;
        break;
      }
      case Code::ModSK: {
        if constexpr (Checked)
          if (!number(op->a) || !bound_as_compiled(p, *op)) return false;
        double r = 0;
        if (!modulo(nums[op->a], op->x, r)) return false;
        st[n++] = r;
        break;
      }
      case Code::Lookup: {
        if constexpr (Checked)
          if (!bound_as_compiled(p, *op)) return false;
        // The exact rule of VLOOKUP: the first key that is a number neither below nor above it.
        const double key = st[n - 1];
        if (std::isnan(key)) return false;
        const std::uint32_t keys = p.bases[p.blocks[op->a].base];
        std::uint32_t row = 0;
        for (; row < op->b; ++row) {
          const std::uint32_t k = keys + row;
          if ((!Checked || number(k)) && !(nums[k] < key) && !(nums[k] > key)) break;
        }
        if (row == op->b) return false;  // #N/A
        const std::uint32_t found = p.bases[p.blocks[op->a + 1].base] + row;
        if constexpr (Checked)
          if (!number(found)) return false;
        if (const Then t = give(op, nums[found], n - 1); t != Then::Go) return t == Then::Done;
        break;
      }
      case Code::General: {
        const auto x = general(*p.general[op->a]);
        if (!x) return false;
        st[n++] = *x;
        break;
      }
      case Code::MulAddK: {
        if constexpr (Checked)
          if (!number(op->a)) return false;
        double l = nums[op->a] * op->x;
        if (!finish(l)) return false;
        const double r = p.constants[op->b];
        double x = (op->flag & 2) ? l - r : l + r;
        if (op->flag & 1) x = cancelled(x, l, r);
        if (!finish(x)) return false;
        if (const Then t = give(op, x, n); t != Then::Go) return t == Then::Done;
        break;
      }
      case Code::Store: {
        if (!stream) {
          out = st[0];
          return true;
        }
        if (!place(op->a, st[0])) return false;
        n = 0;
        break;
      }
      case Code::Yield: return false;
      case Code::End: return true;
      // Every op holds one of the codes above: no test of the code's range before the jump.
      default: __builtin_unreachable();
    }
  }
}

#undef VANTRIO_FAST_FORM
#undef VANTRIO_FAST_ARITHMETIC

}  // namespace

bool run(const Programs& p, std::uint32_t step, const sheet::Sheet& cells,
         value::FnRef<std::optional<double>(const lowered::Node&)> general, double& out) {
  double st[Programs::kMaxDepth];
  return exec<true>(p, p.begin[step], cells.tags(), cells.numbers(), st, general, out, nullptr);
}

std::uint32_t run_steps(const Programs& p, std::uint32_t first, bool bound, sheet::Sheet& cells,
                        value::FnRef<std::optional<double>(std::uint32_t, const lowered::Node&)> general) {
  double st[Programs::kMaxDepth];
  Stream stream{cells, cells.numbers(), first};
  const auto sub = [&](const lowered::Node& node) { return general(stream.step, node); };
  double unused = 0;
  const sheet::Sheet& read = cells;
  // Once every slot holds a plain number and every call is bound as compiled (the usual
  // trial after the first), no op looks at a tag or a binding.
  bool checked = !bound || !cells.all_plain();
  for (;;) {
    const std::uint32_t at = p.entry[stream.step];
    const bool done = checked ? exec<true>(p, at, read.tags(), read.numbers(), st, sub, unused, &stream)
                              : exec<false>(p, at, read.tags(), read.numbers(), st, sub, unused, &stream);
    if (done) return static_cast<std::uint32_t>(p.entry.size() - 1);
    if (!stream.recheck) return stream.step;
    stream.recheck = false;
    checked = true;
  }
}

}  // namespace calc::fast
