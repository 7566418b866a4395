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

constexpr std::uint8_t kSwitchCall = 3;
constexpr std::uint8_t kIfCall = 1;
// The most cells one program reads through its fixed ranges: each of them takes a slot of
// nine bytes in every scratch, so a range far past any real model's stays with the general
// path, which reads only the cells the store holds.
constexpr std::uint64_t kMaxAreaCells = 1u << 20;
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

enum class Type : std::uint8_t { Fail, Number, Logical };

// One step's compilation. Each method mirrors one path of the general evaluator, so that the
// program applies the rules that path applies, in the same places.
class Compiler {
 public:
  using Guards = std::unordered_map<const lowered::CallInfo*, std::uint32_t>;
  Compiler(Programs& p, sheet::Sheet::Slots& slots, Guards& guards, const sheet::Ctx& ctx)
      : p_(p), slots_(slots), guards_(guards), ctx_(ctx) {}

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
    std::uint64_t cells = 0;
    for (const Node& arg : n.children) {
      if (arg.kind() != ast::Expr::Kind::Cell && arg.kind() != ast::Expr::Kind::Range) return fail();
      const auto area = fixed_area(arg);
      if (!area) return fail();
      if (whole(*area)) return fail();
      cells += area->size();
      if (cells > kMaxAreaCells) return fail();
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
    if (!area || whole(*area) || area->rows() > kMaxAreaCells) return Type::Fail;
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
  std::vector<Op> code_;

 private:
  Programs& p_;
  sheet::Sheet::Slots& slots_;
  Guards& guards_;
  const sheet::Ctx& ctx_;
  std::size_t depth_ = 0;
  std::size_t max_depth_ = 0;
};

// A result as the operators store it: #NUM! (false) when not finite; 0 for −0 and subnormals.
inline bool finish(double& x) {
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

// The form of a binary operator that takes its right operand from a slot (`slot`) or from
// its op (a constant), or End when it has none.
Code with_operand(Code code, bool slot) {
  switch (code) {
    case Code::Add: return slot ? Code::AddS : Code::AddK;
    case Code::Sub: return slot ? Code::SubS : Code::SubK;
    case Code::Mul: return slot ? Code::MulS : Code::MulK;
    case Code::Div: return slot ? Code::DivS : Code::DivK;
    default: return Code::End;
  }
}

bool jumps(Code code) {
  return code == Code::Jump || code == Code::JumpUnless || code == Code::JumpUnlessCompare ||
         code == Code::JumpUnlessCompareK || code == Code::JumpUnlessCompareS;
}

// The operators that may place their step's number themselves (Op::kStores).
bool may_store(Code code) {
  switch (code) {
    case Code::Add:
    case Code::Sub:
    case Code::Mul:
    case Code::Div:
    case Code::AddS:
    case Code::SubS:
    case Code::MulS:
    case Code::DivS:
    case Code::AddK:
    case Code::SubK:
    case Code::MulK:
    case Code::DivK:
    case Code::MulAddK: return true;
    default: return false;
  }
}

bool reads_slot(Code code) {
  return code == Code::Read || code == Code::AddS || code == Code::SubS || code == Code::MulS || code == Code::DivS ||
         code == Code::MulAddK;
}

// One step's program with each read of a slot or a constant that an operator takes at once
// as its right operand folded into that operator: one op less to dispatch, the same
// operations in the same order. No op that a jump lands on is folded away.
std::vector<Op> fused(const std::vector<Op>& code, std::vector<double>& constants) {
  std::vector<bool> target(code.size() + 1, false);
  for (const Op& op : code)
    if (op.code == Code::Jump || op.code == Code::JumpUnless) target[op.a] = true;
  std::vector<std::uint32_t> at(code.size() + 1, 0);
  std::vector<Op> out;
  out.reserve(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) {
    at[i] = static_cast<std::uint32_t>(out.size());
    const Op& op = code[i];
    // A comparison that only decides a jump, with a slot or constant as its right operand.
    if ((op.code == Code::Read || op.code == Code::Number) && i + 2 < code.size() && !target[i + 1] &&
        !target[i + 2] && code[i + 1].code == Code::Compare && code[i + 2].code == Code::JumpUnless) {
      Op o{op.code == Code::Read ? Code::JumpUnlessCompareS : Code::JumpUnlessCompareK, code[i + 1].flag,
           code[i + 2].a, op.code == Code::Read ? op.a : 0, 0, op.x};
      out.push_back(o);
      i += 2;
      continue;
    }
    if (op.code == Code::Compare && i + 1 < code.size() && !target[i + 1] && code[i + 1].code == Code::JumpUnless) {
      out.push_back(Op{Code::JumpUnlessCompare, op.flag, code[i + 1].a});
      ++i;
      continue;
    }
    // A slot times a constant plus or minus a constant.
    if (op.code == Code::Read && i + 2 < code.size() && !target[i + 1] && !target[i + 2] &&
        code[i + 1].code == Code::Number && code[i + 2].code == Code::Mul && i + 4 < code.size() && !target[i + 3] &&
        !target[i + 4] && code[i + 3].code == Code::Number &&
        (code[i + 4].code == Code::Add || code[i + 4].code == Code::Sub)) {
      Op o{Code::MulAddK, static_cast<std::uint8_t>(code[i + 4].flag | (code[i + 4].code == Code::Sub ? 2 : 0)), op.a,
           static_cast<std::uint32_t>(constants.size()), 0, code[i + 1].x};
      constants.push_back(code[i + 3].x);
      out.push_back(o);
      i += 4;
      continue;
    }
    if ((op.code == Code::Read || op.code == Code::Number) && i + 1 < code.size() && !target[i + 1]) {
      const Code f = with_operand(code[i + 1].code, op.code == Code::Read);
      if (f != Code::End) {
        Op o = code[i + 1];
        o.code = f;
        if (op.code == Code::Read)
          o.a = op.a;
        else
          o.x = op.x;
        out.push_back(o);
        ++i;
        continue;
      }
    }
    out.push_back(op);
  }
  at[code.size()] = static_cast<std::uint32_t>(out.size());
  for (Op& op : out)
    if (jumps(op.code)) op.a = at[op.a];
  // The last operator places the step's number itself, unless a jump lands after it.
  const bool landing = std::any_of(out.begin(), out.end(), [&](const Op& op) { return jumps(op.code) && op.a == out.size(); });
  if (!out.empty() && !landing && may_store(out.back().code)) out.back().flag |= Op::kStores;
  return out;
}

// Numbers the slots in cell order and points the programs at the new numbers; then the
// cells of each column of a block, all slotted, are consecutive slots.
std::shared_ptr<const sheet::Sheet::Slots> in_cell_order(Programs& p, const sheet::Sheet::Slots& given) {
  const std::vector<value::CellId>& cells = given.cells;
  const std::size_t n = cells.size();
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t s = 0; s < n; ++s) order[s] = s;
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const value::CellId& a = cells[x];
    const value::CellId& b = cells[y];
    if (a.sheet != b.sheet) return a.sheet < b.sheet;
    return a.col != b.col ? a.col < b.col : a.row < b.row;
  });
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
  for (Op& op : p.ops)
    if (reads_slot(op.code) || op.code == Code::Store)
      op.a = renumbered[op.a];
    else if (op.code == Code::JumpUnlessCompareS)
      op.b = renumbered[op.b];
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

}  // namespace

std::shared_ptr<const Programs> Programs::build(const std::vector<model::Step>& steps,
                                                const sheet::SheetNames& names) {
  auto p = std::make_shared<Programs>();
  auto slots = std::make_shared<sheet::Sheet::Slots>();
  for (const model::Step& step : steps) p->step_slot.push_back(slots->add(step.cell));
  p->begin.assign(steps.size(), kNone);
  p->entry.assign(steps.size() + 1, 0);
  const sheet::Sheet nothing;
  Compiler::Guards guards;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const model::Step& step = steps[i];
    p->entry[i] = static_cast<std::uint32_t>(p->ops.size());
    const auto general_path = [&] { p->ops.push_back(Op{Code::Yield}); };
    if (step.dynamic_reads) p->dynamic = true;
    if (!step.tree || step.spill || step.shaped || step.dynamic_reads ||
        step.entry != engine_core::entry::Entry::Plain || step.tree->root.has(lowered::kTooDeep)) {
      general_path();
      continue;
    }
    // Compiling recurses once per level: deep formulas stay with the general path.
    if (!step.tree->source || lowered::depth_of(*step.tree->source) > kMaxDepth) {
      general_path();
      continue;
    }
    sheet::Ctx ctx =
        sheet::Ctx::for_cell(nothing, names, step.cell.sheet, value::CellPos{step.cell.col, step.cell.row}, std::nullopt);
    ctx.delta = step.delta;
    const std::size_t general_mark = p->general.size();
    const std::size_t block_mark = p->blocks.size();
    const std::size_t list_mark = p->lists.size();
    Compiler c(*p, *slots, guards, ctx);
    if (c.root(step.tree->root) != Type::Number || c.depth() > kMaxDepth) {
      p->general.resize(general_mark);
      p->blocks.resize(block_mark);
      p->lists.resize(list_mark);
      general_path();
      continue;
    }
    p->begin[i] = static_cast<std::uint32_t>(p->ops.size());
    const std::vector<Op> program = fused(c.code_, p->constants);
    for (Op op : program) {
      if (jumps(op.code)) op.a += p->begin[i];
      p->ops.push_back(op);
    }
    if (!(program.back().flag & Op::kStores) || !may_store(program.back().code))
      p->ops.push_back(Op{Code::Store, 0, p->step_slot[i]});
  }
  p->entry[steps.size()] = static_cast<std::uint32_t>(p->ops.size());
  p->ops.push_back(Op{Code::End});
  p->slots = in_cell_order(*p, *slots);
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
    quirks::AdditiveAccumulator acc;
    each([&](std::uint32_t s) {
      acc.previous = acc.sum;
      acc.last = nums[s];
      acc.sum += acc.last;
      ++count;
    });
    x = acc.finish();
  }
  if (average) {
    if (count == 0) return false;  // #DIV/0!
    x /= static_cast<double>(count);
  }
  return finish(x);
}

// The right operand folded into an operator: the number in its slot (false when the slot
// holds anything else), or its constant.
template <bool Checked>
inline bool folded_operand(const Op& op, const std::uint8_t* tags, const double* nums, double& r) {
  if (!reads_slot(op.code)) {
    r = op.x;
    return true;
  }
  if constexpr (Checked)
    if (tags[op.a] != kNumber) return false;
  r = nums[op.a];
  return true;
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
  // Places the number of the step whose ops ran and moves the stream on to the next step;
  // false when an unchecked stream must stop, having placed a number that is not plain.
  const auto place = [&](std::uint32_t slot, double x) {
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
  for (const Op* op = ops + begin;; ++op) {
    switch (op->code) {
      case Code::Number: st[n++] = op->x; break;
      case Code::Read: {
        if constexpr (Checked)
          if (tags[op->a] != kNumber) return false;
        st[n++] = nums[op->a];
        break;
      }
      case Code::Add:
      case Code::Sub: {
        const double l = st[n - 2], r = st[n - 1];
        double x = op->code == Code::Add ? l + r : l - r;
        if (op->flag & 1) x = quirks::cancel_near_zero(x, l, r);
        if (!finish(x)) return false;
        if (op->flag & Op::kStores) {
          if (!stream) {
            out = x;
            return true;
          }
          if (!place(p.step_slot[stream->step], x)) return false;
          n = 0;
          continue;
        }
        st[n - 2] = x;
        --n;
        break;
      }
      case Code::Mul: {
        double x = st[n - 2] * st[n - 1];
        if (!finish(x)) return false;
        if (op->flag & Op::kStores) {
          if (!stream) {
            out = x;
            return true;
          }
          if (!place(p.step_slot[stream->step], x)) return false;
          n = 0;
          continue;
        }
        st[n - 2] = x;
        --n;
        break;
      }
      case Code::Div: {
        if (st[n - 1] == 0) return false;  // #DIV/0!
        double x = st[n - 2] / st[n - 1];
        if (!finish(x)) return false;
        if (op->flag & Op::kStores) {
          if (!stream) {
            out = x;
            return true;
          }
          if (!place(p.step_slot[stream->step], x)) return false;
          n = 0;
          continue;
        }
        st[n - 2] = x;
        --n;
        break;
      }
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
            if (tags[op->b] != kNumber) return false;
          r = nums[op->b];
        }
        bool b = false;
        if (!compare(op->flag, st[--n], r, b)) return false;
        if (!b) op = ops + op->a - 1;
        break;
      }
      case Code::Jump: op = ops + op->a - 1; break;
      case Code::Sum:
      case Code::Average: {
        if constexpr (Checked)
          if (!bound_as_compiled(p, *op)) return false;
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
        double x = 0;
        if (!range_sum<Checked>(each, tags, nums, op->code == Code::Average, x)) return false;
        st[n++] = x;
        break;
      }
      case Code::SumList:
      case Code::AverageList: {
        if constexpr (Checked)
          if (!bound_as_compiled(p, *op)) return false;
        const std::uint32_t* const list = p.lists.data() + op->a;
        const std::uint32_t count = op->b;
        const auto each = [&](auto&& visit) {
          for (std::uint32_t k = 0; k < count; ++k) visit(list[k]);
        };
        double x = 0;
        if (!range_sum<Checked>(each, tags, nums, op->code == Code::AverageList, x)) return false;
        st[n++] = x;
        break;
      }
      case Code::Mod: {
        if constexpr (Checked)
          if (!bound_as_compiled(p, *op)) return false;
        // MOD(n, d) as the math family computes it: #DIV/0! for d = 0, #NUM! past 2^40 quotients.
        const double num = st[n - 2], d = st[n - 1];
        if (d == 0) return false;
        const double q = num / d;
        if (std::fabs(q) > 1099511627776.0) return false;
        double r = integer_remainder(num, d, q);
        if (r != 0 && (r < 0) != (d < 0)) {
          r += d;
          if (r == d) r = 0;
        }
        if (!finish(r)) return false;
        st[n - 2] = r;
        --n;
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
          if ((!Checked || tags[k] == kNumber) && !(nums[k] < key) && !(nums[k] > key)) break;
        }
        if (row == op->b) return false;  // #N/A
        const std::uint32_t found = p.bases[p.blocks[op->a + 1].base] + row;
        if constexpr (Checked)
          if (tags[found] != kNumber) return false;
        st[n - 1] = nums[found];
        break;
      }
      case Code::General: {
        const auto x = general(*p.general[op->a]);
        if (!x) return false;
        st[n++] = *x;
        break;
      }
      case Code::AddS:
      case Code::SubS:
      case Code::AddK:
      case Code::SubK: {
        double r = 0;
        if (!folded_operand<Checked>(*op, tags, nums, r)) return false;
        const double l = st[n - 1];
        double x = op->code == Code::AddS || op->code == Code::AddK ? l + r : l - r;
        if (op->flag & 1) x = quirks::cancel_near_zero(x, l, r);
        if (!finish(x)) return false;
        if (op->flag & Op::kStores) {
          if (!stream) {
            out = x;
            return true;
          }
          if (!place(p.step_slot[stream->step], x)) return false;
          n = 0;
          continue;
        }
        st[n - 1] = x;
        break;
      }
      case Code::MulS:
      case Code::DivS:
      case Code::MulK:
      case Code::DivK: {
        double r = 0;
        if (!folded_operand<Checked>(*op, tags, nums, r)) return false;
        double x = 0;
        if (op->code == Code::MulS || op->code == Code::MulK) {
          x = st[n - 1] * r;
        } else {
          if (r == 0) return false;  // #DIV/0!
          x = st[n - 1] / r;
        }
        if (!finish(x)) return false;
        if (op->flag & Op::kStores) {
          if (!stream) {
            out = x;
            return true;
          }
          if (!place(p.step_slot[stream->step], x)) return false;
          n = 0;
          continue;
        }
        st[n - 1] = x;
        break;
      }
      case Code::MulAddK: {
        if constexpr (Checked)
          if (tags[op->a] != kNumber) return false;
        double l = nums[op->a] * op->x;
        if (!finish(l)) return false;
        const double r = p.constants[op->b];
        double x = (op->flag & 2) ? l - r : l + r;
        if (op->flag & 1) x = quirks::cancel_near_zero(x, l, r);
        if (!finish(x)) return false;
        if (op->flag & Op::kStores) {
          if (!stream) {
            out = x;
            return true;
          }
          if (!place(p.step_slot[stream->step], x)) return false;
          n = 0;
          continue;
        }
        st[n++] = x;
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
    }
  }
}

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
