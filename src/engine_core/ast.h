#pragma once
// The formula syntax tree.
//
// A tree is a value: every node owns its children, copies are deep (except resolved sheet
// keys, which are shared handles), and trees are immutable once built. Sharing whole trees
// between the cells of a shared formula is done above this level with
// std::shared_ptr<const Expr>.
//
// Traversals (`walk`, `transform`) enter only Group, Unary, Binary, Percent, Call, Apply and
// Array. The inner trees of External and Span3D belong to another workbook or to a run of
// sheets and are never seen by queries or rewrites written with them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/reference.h"
#include "engine_core/xref.h"

namespace engine_core::ast {

enum class ErrorValue : std::uint8_t { Null, Div0, Value, Ref, Name, Num, Na, Spill, Calc, Other };

// "#N/A" (any ASCII case) and its kin; any other text starting with "#" is `Other`; a text
// not starting with "#" is nothing.
std::optional<ErrorValue> parse_error(std::string_view text);
// The text a kind writes back as ("#ERROR!" for `Other`).
std::string_view error_text(ErrorValue e);

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge };
enum class UnOp : std::uint8_t { Neg, Plus };

std::string_view op_text(BinOp op);
std::string_view op_text(UnOp op);

// A defined-name reference; `sheet` is the qualifier as written (Sheet1!Rate).
struct NameRef {
  std::optional<std::string> sheet;
  std::string name;
  static NameRef from(std::string_view name) { return NameRef{std::nullopt, std::string(name)}; }
  friend bool operator==(const NameRef&, const NameRef&) = default;
};

struct TableItem {
  enum class Kind : std::uint8_t { All, Data, Headers, Totals, ThisRow, Column, Columns };
  Kind kind = Kind::All;
  std::string first;   // Column: the column name; Columns: the first column
  std::string second;  // Columns: the last column
  friend bool operator==(const TableItem&, const TableItem&) = default;

  static TableItem column(std::string name) { return TableItem{Kind::Column, std::move(name), {}}; }
  static TableItem columns(std::string first, std::string last) {
    return TableItem{Kind::Columns, std::move(first), std::move(last)};
  }
};

struct TableRef {
  std::optional<std::string> table;
  std::vector<TableItem> items;
  friend bool operator==(const TableRef&, const TableRef&) = default;
};

// An owned, deep-copied child.
template <class T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  const T& get() const { return *p_; }
  // Takes the child out; the box is left empty and may only be destroyed or assigned.
  T take() && { return std::move(*p_); }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

class Expr;

struct Number {
  double value = 0;
  friend bool operator==(const Number&, const Number&) = default;
};
struct Text {
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Bool {
  bool value = false;
  friend bool operator==(const Bool&, const Bool&) = default;
};
struct Error {
  ErrorValue value = ErrorValue::Value;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Cell {
  reference::CellRef ref;
  friend bool operator==(const Cell&, const Cell&) = default;
};
struct Range {
  reference::RangeRef ref;
  friend bool operator==(const Range&, const Range&) = default;
};
struct Name {
  NameRef ref;
  friend bool operator==(const Name&, const Name&) = default;
};
struct Structured {
  TableRef ref;
  friend bool operator==(const Structured&, const Structured&) = default;
};
struct External {
  xref::XSource source;
  std::optional<std::string> sheet;
  Box<Expr> inner;
  friend bool operator==(const External&, const External&) = default;
};
struct Span3D {
  std::string first;
  std::string last;
  Box<Expr> inner;
  friend bool operator==(const Span3D&, const Span3D&) = default;
};
struct Group {
  Box<Expr> inner;
  friend bool operator==(const Group&, const Group&) = default;
};
struct Unary {
  UnOp op;
  Box<Expr> operand;
  friend bool operator==(const Unary&, const Unary&) = default;
};
struct Binary {
  BinOp op;
  Box<Expr> left;
  Box<Expr> right;
  friend bool operator==(const Binary&, const Binary&) = default;
};
struct Percent {
  Box<Expr> operand;
  friend bool operator==(const Percent&, const Percent&) = default;
};
struct Call {
  std::string name;
  std::vector<Expr> args;
  friend bool operator==(const Call&, const Call&);
};
struct Apply {
  Box<Expr> callee;
  std::vector<Expr> args;
  friend bool operator==(const Apply&, const Apply&);
};
struct Array {
  std::vector<std::vector<Expr>> rows;
  friend bool operator==(const Array&, const Array&);
};
struct Missing {
  friend bool operator==(const Missing&, const Missing&) = default;
};

class Expr {
 public:
  // The alternatives in their fixed order; every traversal and the equality follow it.
  using Node = std::variant<Number, Text, Bool, Error, Cell, Range, Name, Structured, External, Span3D, Group, Unary,
                            Binary, Percent, Call, Apply, Array, Missing>;
  enum class Kind : std::uint8_t {
    Number,
    Text,
    Bool,
    Error,
    Cell,
    Range,
    Name,
    Structured,
    External,
    Span3D,
    Group,
    Unary,
    Binary,
    Percent,
    Call,
    Apply,
    Array,
    Missing
  };

  Expr() : node(Missing{}) {}
  template <class T,
            class = std::enable_if_t<std::is_constructible_v<Node, T&&> && !std::is_same_v<std::decay_t<T>, Expr>>>
  Expr(T&& value) : node(std::forward<T>(value)) {}  // NOLINT: implicit on purpose

  Node node;

  Kind kind() const { return static_cast<Kind>(node.index()); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&node);
  }

  // Structural equality: numbers by IEEE comparison (0 equals -0, NaN equals nothing), texts
  // byte for byte, sheets by structural sheet equality.
  friend bool operator==(const Expr& a, const Expr& b) { return a.node == b.node; }

  // Pre-order walk: the visitor sees each reachable node before its children.
  template <class F>
  void walk(F&& visitor) const;

  // Top-down rewrite: `rewriter(node)` returns std::optional<Expr>; a replacement stands as
  // given (its own children are not offered); otherwise the node is rebuilt from its
  // rewritten children.
  template <class F>
  Expr transform(F&& rewriter) const;

  // Diagnostic text: variant names and payloads with field names. Nothing stored reads it.
  std::string debug() const;

  // Convenience constructors.
  static Expr number(double v) { return Number{v}; }
  static Expr text(std::string v) { return Text{std::move(v)}; }
  static Expr boolean(bool v) { return Bool{v}; }
  static Expr error(ErrorValue v) { return Error{v}; }
  static Expr call(std::string name, std::vector<Expr> args) { return Call{std::move(name), std::move(args)}; }
  static Expr binary(BinOp op, Expr l, Expr r) { return Binary{op, std::move(l), std::move(r)}; }
  static Expr unary(UnOp op, Expr e) { return Unary{op, std::move(e)}; }
  static Expr group(Expr e) { return Group{std::move(e)}; }
  static Expr percent(Expr e) { return Percent{std::move(e)}; }
};

inline bool operator==(const Call& a, const Call& b) { return a.name == b.name && a.args == b.args; }
inline bool operator==(const Apply& a, const Apply& b) { return a.callee == b.callee && a.args == b.args; }
inline bool operator==(const Array& a, const Array& b) { return a.rows == b.rows; }

template <class F>
void Expr::walk(F&& visitor) const {
  visitor(*this);
  switch (kind()) {
    case Kind::Group: std::get<Group>(node).inner->walk(visitor); break;
    case Kind::Unary: std::get<Unary>(node).operand->walk(visitor); break;
    case Kind::Percent: std::get<Percent>(node).operand->walk(visitor); break;
    case Kind::Binary: {
      const auto& b = std::get<Binary>(node);
      b.left->walk(visitor);
      b.right->walk(visitor);
      break;
    }
    case Kind::Call:
      for (const auto& a : std::get<Call>(node).args) a.walk(visitor);
      break;
    case Kind::Apply: {
      const auto& ap = std::get<Apply>(node);
      ap.callee->walk(visitor);
      for (const auto& a : ap.args) a.walk(visitor);
      break;
    }
    case Kind::Array:
      for (const auto& row : std::get<Array>(node).rows) {
        for (const auto& e : row) e.walk(visitor);
      }
      break;
    default: break;
  }
}

template <class F>
Expr Expr::transform(F&& rewriter) const {
  if (std::optional<Expr> replacement = rewriter(*this)) return std::move(*replacement);
  const auto args = [&](const std::vector<Expr>& list) {
    std::vector<Expr> out;
    out.reserve(list.size());
    for (const auto& a : list) out.push_back(a.transform(rewriter));
    return out;
  };
  switch (kind()) {
    case Kind::Group: return Group{std::get<Group>(node).inner->transform(rewriter)};
    case Kind::Unary: {
      const auto& u = std::get<Unary>(node);
      return Unary{u.op, u.operand->transform(rewriter)};
    }
    case Kind::Percent: return Percent{std::get<Percent>(node).operand->transform(rewriter)};
    case Kind::Binary: {
      const auto& b = std::get<Binary>(node);
      Expr left = b.left->transform(rewriter);
      Expr right = b.right->transform(rewriter);
      return Binary{b.op, std::move(left), std::move(right)};
    }
    case Kind::Call: {
      const auto& c = std::get<Call>(node);
      return Call{c.name, args(c.args)};
    }
    case Kind::Apply: {
      const auto& ap = std::get<Apply>(node);
      Expr callee = ap.callee->transform(rewriter);
      return Apply{std::move(callee), args(ap.args)};
    }
    case Kind::Array: {
      Array out;
      for (const auto& row : std::get<Array>(node).rows) out.rows.push_back(args(row));
      return out;
    }
    default: return *this;
  }
}

}  // namespace engine_core::ast

namespace engine_core::parser {
// The names of all Call nodes in walk order, as stored, duplicates kept.
std::vector<std::string> called_functions(const ast::Expr& e);
}  // namespace engine_core::parser
