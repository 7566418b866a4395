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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/reference/reference.h"
#include "engine_core/text/xref.h"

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
  void fmt(std::string& out) const;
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
  void fmt(std::string& out) const;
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
  T take() && {
    T value = std::move(*p_);
    p_.reset();
    return value;
  }
  bool empty() const { return p_ == nullptr; }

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
  void fmt(std::string& out) const;
  // The same with the whole prefix quoted, which always reads back the same way.
  void fmt_quoted(std::string& out) const;
  // The same with the bracket group outside any quotes ("[Book]'My Sheet'!A1"), where that
  // reads back the same; otherwise as `fmt`.
  void fmt_bracketed(std::string& out) const;
  // The prefix without its "!", and whether it must be quoted.
  std::string prefix_text(bool& quote) const;
  friend bool operator==(const External&, const External&) = default;
};
struct Span3D {
  std::string first;
  std::string last;
  Box<Expr> inner;
  void fmt(std::string& out) const;
  // Written as first sheet, ":" and quoted last sheet ("Jan:'Mar'!A1") when the first sheet
  // reads as a word; otherwise as `fmt`.
  void fmt_spelled(std::string& out) const;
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

  // Copies are deep; a deep tree is copied with a work list, not one stack frame a level.
  Expr(const Expr& other);
  Expr(Expr&&) noexcept = default;
  Expr& operator=(const Expr&) = default;
  Expr& operator=(Expr&&) noexcept = default;
  // Deep trees (long operator chains, nested parentheses) are taken apart with a work list
  // instead of one stack frame per level.
  ~Expr();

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
  friend bool operator==(const Expr& a, const Expr& b);

  // Pre-order walk: the visitor sees each reachable node before its children. Ordinary
  // trees are walked by plain recursion without allocating; below kShallow levels the walk
  // goes on from a work list, so that any tree the parser builds is walked safely.
  template <class F>
  void walk(F&& visitor) const;

  // The children the traversals enter (not the inner trees of External and Span3D),
  // appended in walk order.
  void children(std::vector<const Expr*>& out) const;

  static constexpr unsigned kShallow = 256;

  // Top-down rewrite: `rewriter(node)` returns std::optional<Expr>; a replacement stands as
  // given (its own children are not offered); otherwise the node is rebuilt from its
  // rewritten children.
  template <class F>
  Expr transform(F&& rewriter) const;
  // The rewrite behind `transform`, with the rewriter behind a plain function pointer; it
  // keeps its work on the heap, so any tree the parser builds can be rewritten.
  Expr transform_erased(void* rewriter, std::optional<Expr> (*call)(void*, const Expr&)) const;

 private:
  template <class F>
  void walk_at(F& visitor, unsigned depth) const;

 public:
  // Diagnostic text: variant names and payloads with field names. Nothing stored reads it.
  std::string debug() const;

  // The canonical formula text (no leading "="): the fewest parentheses that read back as
  // the same operator structure.
  std::string formula_text() const;
  // This node's canonical text standing in a place of the given precedence (0 to 8), on the
  // right side of a binary operator or not.
  std::string render(int precedence, bool right) const;
  void render(int precedence, bool right, std::string& out) const;

  // The display text: the parsed shape, every binary operation in its own parentheses.
  void fmt(std::string& out) const;
  std::string display() const;

  // The tree with its relative references moved by `by`; nothing when a moved reference
  // would leave the grid. References inside External and Span3D stay where they are.
  std::optional<Expr> shifted(reference::Delta by) const;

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
  walk_at(visitor, 0);
}

template <class F>
void Expr::walk_at(F& visitor, unsigned depth) const {
  if (depth >= kShallow) {
    // Deeper than ordinary formulas go: the rest of this subtree is walked from a work list.
    std::vector<const Expr*> pending{this};
    while (!pending.empty()) {
      const Expr* e = pending.back();
      pending.pop_back();
      visitor(*e);
      const std::size_t mark = pending.size();
      e->children(pending);
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    }
    return;
  }
  visitor(*this);
  switch (kind()) {
    case Kind::Group: std::get<Group>(node).inner->walk_at(visitor, depth + 1); break;
    case Kind::Unary: std::get<Unary>(node).operand->walk_at(visitor, depth + 1); break;
    case Kind::Percent: std::get<Percent>(node).operand->walk_at(visitor, depth + 1); break;
    case Kind::Binary: {
      const auto& b = std::get<Binary>(node);
      b.left->walk_at(visitor, depth + 1);
      b.right->walk_at(visitor, depth + 1);
      break;
    }
    case Kind::Call:
      for (const auto& a : std::get<Call>(node).args) a.walk_at(visitor, depth + 1);
      break;
    case Kind::Apply: {
      const auto& ap = std::get<Apply>(node);
      ap.callee->walk_at(visitor, depth + 1);
      for (const auto& a : ap.args) a.walk_at(visitor, depth + 1);
      break;
    }
    case Kind::Array:
      for (const auto& row : std::get<Array>(node).rows) {
        for (const auto& e : row) e.walk_at(visitor, depth + 1);
      }
      break;
    default: break;
  }
}

template <class F>
Expr Expr::transform(F&& rewriter) const {
  using Fn = std::remove_reference_t<F>;
  return transform_erased(const_cast<void*>(static_cast<const void*>(std::addressof(rewriter))),
                          [](void* f, const Expr& e) -> std::optional<Expr> { return (*static_cast<Fn*>(f))(e); });
}

}  // namespace engine_core::ast

namespace engine_core::parser {
// The names of all Call nodes in walk order, as stored, duplicates kept.
std::vector<std::string> called_functions(const ast::Expr& e);
}  // namespace engine_core::parser
