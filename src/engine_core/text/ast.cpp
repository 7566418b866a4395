/*
 * Gives formula trees their copying, rewriting, comparing, destroying and printing in forms that
 * cope with deep nesting, along with the spellings of errors and operators. Two ways of listing
 * children drive this: `owned_children` covers everything a node owns and serves destruction,
 * while `Expr::children` leaves out the inner trees of External and Span3D and serves walking,
 * rewriting and comparing. Copying a nesting node is a rewrite without a rewriter:
 * `transform_erased` takes nodes apart with `children` and puts them together with `rebuilt`, so
 * those two must agree on child order. Comparison recurses down to a fixed depth and then goes on
 * from a work list.
 */
#include "engine_core/text/ast.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

#include "engine_core/reference/unicode.h"

namespace engine_core::ast {

std::optional<ErrorValue> parse_error(std::string_view text) {
  // The test for "#" further down reads the first character, which an empty text does not have.
  if (text.empty()) return std::nullopt;
  // Compared in place: reading a criterion or a cell text builds no upper-case copy.
  static constexpr std::pair<std::string_view, ErrorValue> kLiterals[] = {
      {"#N/A", ErrorValue::Na},      {"#REF!", ErrorValue::Ref},     {"#NUM!", ErrorValue::Num},
      {"#NULL!", ErrorValue::Null},  {"#NAME?", ErrorValue::Name},   {"#CALC!", ErrorValue::Calc},
      {"#DIV/0!", ErrorValue::Div0}, {"#VALUE!", ErrorValue::Value}, {"#SPILL!", ErrorValue::Spill},
  };
  // The whole text must match a literal: "#n/a" gives Na, but "#N/A" with a trailing space matches
  // nothing here and ends up as Other.
  for (const auto& [literal, kind] : kLiterals)
    if (unicode::ascii_iequal(text, literal)) return kind;
  // "#ERROR!" is not in the table and lands here, so the text `error_text` writes for Other reads
  // back as Other.
  if (text.front() == '#') return ErrorValue::Other;
  return std::nullopt;
}

std::string_view error_text(ErrorValue e) {
  // Indexed by the numeric value of ErrorValue, so the entries must stay in enumerator order: Div0
  // is 1 and finds "#DIV/0!". A new enumerator needs its text at the same position, since the
  // lookup has no bounds check.
  static constexpr std::array<std::string_view, 10> kTexts{"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",  "#NAME?",
                                                           "#NUM!",  "#N/A",    "#SPILL!", "#CALC!", "#ERROR!"};
  return kTexts[static_cast<std::size_t>(e)];
}

std::string_view op_text(BinOp op) {
  // In the order of BinOp, which is the index: Concat is 5 and gives "&", Ge is 11 and gives ">=".
  static constexpr std::array<std::string_view, 12> kTexts{"+", "-",  "*", "/",  "^", "&",
                                                           "=", "<>", "<", "<=", ">", ">="};
  return kTexts[static_cast<std::size_t>(op)];
}

std::string_view op_text(UnOp op) { return op == UnOp::Neg ? "-" : "+"; }

namespace {

// This table and the two after it are indexed by enum value (ErrorValue, BinOp, TableItem::Kind)
// and must follow any change to the order of those enums.
constexpr std::array<std::string_view, 10> kErrorNames{"Null", "Div0", "Value", "Ref",  "Name",
                                                       "Num",  "Na",   "Spill", "Calc", "Other"};
constexpr std::array<std::string_view, 12> kBinNames{"Add", "Sub", "Mul", "Div", "Pow", "Concat",
                                                     "Eq",  "Ne",  "Lt",  "Le",  "Gt",  "Ge"};
constexpr std::array<std::string_view, 7> kItemNames{"All",     "Data",   "Headers", "Totals",
                                                     "ThisRow", "Column", "Columns"};

// Keeps an absent text apart from an empty one: the first writes None, the second Some with an
// empty quoted text.
std::string opt_text(const std::optional<std::string>& s) {
  return s ? fmt::format("Some({})", books::quoted(*s)) : std::string("None");
}

std::string sheet_debug(const std::optional<reference::SheetRef>& s) {
  if (!s) return "None";
  if (const auto* n = s->name()) return fmt::format("Some(Named({}))", books::quoted(*n));
  // Reached when the sheet has no name; the key is then dereferenced without a test, so a SheetRef
  // must hold one or the other.
  return fmt::format("Some(Key({}))", s->sheet_key()->debug());
}

std::string cell_debug(const reference::CellRef& c) {
  return fmt::format("CellRef {{ sheet: {}, col: {}, row: {}, abs_col: {}, abs_row: {} }}", sheet_debug(c.sheet), c.col,
                     c.row, c.abs_col, c.abs_row);
}

std::string number_debug(double v) {
  std::array<char, 64> buf{};
  // Without a format or precision, to_chars writes the shortest text that reads back to the same
  // double, with an exponent where that is shorter: 0.1 gives "0.1", 1e20 gives "1e+20". The
  // longest such text is far below 64 characters.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), res.ptr);
}

std::string source_debug(const xref::XSource& s) {
  if (const auto* w = s.workbook())
    return fmt::format("Workbook {{ dir: {}, file: {} }}", opt_text(w->dir), books::quoted(w->file));
  return fmt::format("Index({})", s.index()->number);
}

// Calls `box` on every boxed child and `list` on every list of children that `e` owns
// (the inner trees of External and Span3D included); `E` is Expr or const Expr.
template <class E, class BoxF, class ListF>
void owned_children(E& e, BoxF&& box, ListF&& list) {
  switch (e.kind()) {
    case Expr::Kind::External: box(std::get<External>(e.node).inner); break;
    case Expr::Kind::Span3D: box(std::get<Span3D>(e.node).inner); break;
    case Expr::Kind::Group: box(std::get<Group>(e.node).inner); break;
    case Expr::Kind::Unary: box(std::get<Unary>(e.node).operand); break;
    case Expr::Kind::Percent: box(std::get<Percent>(e.node).operand); break;
    case Expr::Kind::Binary:
      box(std::get<Binary>(e.node).left);
      box(std::get<Binary>(e.node).right);
      break;
    case Expr::Kind::Call: list(std::get<Call>(e.node).args); break;
    case Expr::Kind::Apply:
      box(std::get<Apply>(e.node).callee);
      list(std::get<Apply>(e.node).args);
      break;
    case Expr::Kind::Array:
      for (auto& row : std::get<Array>(e.node).rows) list(row);
      break;
    // The remaining kinds own no Expr. A new kind that does must be added above, or its subtree is
    // destroyed by plain recursion.
    default: break;
  }
}

// Moves the children of `e` onto `out`, leaving `e` without children.
void take_children(Expr& e, std::vector<Expr>& out) {
  owned_children(
      e,
      [&](Box<Expr>& b) {
        // A box whose child was already moved out is empty, and `take` would dereference null.
        if (!b.empty()) out.push_back(std::move(b).take());
      },
      [&](std::vector<Expr>& l) {
        for (auto& x : l) out.push_back(std::move(x));
        // Moving the elements out leaves their shells in the vector; clearing it is what makes the
        // node count as childless.
        l.clear();
      });
}

// Counts what is still there: a moved-from box or an emptied list is no child. An Array does count
// as soon as one of its rows has an element.
bool has_children(const Expr& e) {
  bool found = false;
  owned_children(
      e, [&](const Box<Expr>& b) { found = found || !b.empty(); },
      [&](const std::vector<Expr>& l) { found = found || !l.empty(); });
  return found;
}

// Whether some child of `e` has children of its own: only then can destruction nest.
bool has_grandchildren(const Expr& e) {
  bool found = false;
  // The box is tested before it is dereferenced because the destructor also runs on moved-from
  // nodes, whose boxes are null.
  owned_children(
      e, [&](const Box<Expr>& b) { found = found || (!b.empty() && has_children(*b)); },
      [&](const std::vector<Expr>& l) {
        for (const auto& x : l) found = found || has_children(x);
      });
  return found;
}

// Nodes whose children the traversals enter (the inner trees of External and Span3D are
// copied with their node).
bool nests(const Expr& e) {
  // Depends on the kind alone, so a Call without arguments nests too; it is then rebuilt from zero
  // children. The kinds listed here must be the ones `Expr::children` and `rebuilt` handle.
  switch (e.kind()) {
    case Expr::Kind::Group:
    case Expr::Kind::Unary:
    case Expr::Kind::Binary:
    case Expr::Kind::Percent:
    case Expr::Kind::Call:
    case Expr::Kind::Apply:
    case Expr::Kind::Array: return true;
    default: return false;
  }
}

}  // namespace

// Appends without clearing `out`, which `walk_at` relies on to use one vector as its stack. The
// pointers lead into this tree and hold as long as it is neither changed nor destroyed.
void Expr::children(std::vector<const Expr*>& out) const {
  const Expr& e = *this;
  switch (e.kind()) {
    case Expr::Kind::Group: out.push_back(&*std::get<Group>(e.node).inner); break;
    case Expr::Kind::Unary: out.push_back(&*std::get<Unary>(e.node).operand); break;
    case Expr::Kind::Percent: out.push_back(&*std::get<Percent>(e.node).operand); break;
    case Expr::Kind::Binary:
      out.push_back(&*std::get<Binary>(e.node).left);
      out.push_back(&*std::get<Binary>(e.node).right);
      break;
    case Expr::Kind::Call:
      for (const auto& a : std::get<Call>(e.node).args) out.push_back(&a);
      break;
    case Expr::Kind::Apply:
      out.push_back(&*std::get<Apply>(e.node).callee);
      for (const auto& a : std::get<Apply>(e.node).args) out.push_back(&a);
      break;
    case Expr::Kind::Array:
      for (const auto& row : std::get<Array>(e.node).rows) {
        for (const auto& x : row) out.push_back(&x);
      }
      break;
    default: break;
  }
}

namespace {

// `e` rebuilt around `children` (as many as it has, in walk order).
Expr rebuilt(const Expr& e, std::vector<Expr>::iterator children) {
  // Moves the next child out and steps on, so the order of the calls below decides which child
  // goes where. The caller must supply as many children as `Expr::children` lists for `e`.
  const auto next = [&] { return std::move(*children++); };
  const auto list = [&](std::size_t n) {
    std::vector<Expr> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(next());
    return out;
  };
  switch (e.kind()) {
    case Expr::Kind::Group: return Group{next()};
    case Expr::Kind::Unary: return Unary{std::get<Unary>(e.node).op, next()};
    case Expr::Kind::Percent: return Percent{next()};
    case Expr::Kind::Binary: {
      Expr left = next();
      Expr right = next();
      return Binary{std::get<Binary>(e.node).op, std::move(left), std::move(right)};
    }
    case Expr::Kind::Call: {
      const auto& c = std::get<Call>(e.node);
      return Call{c.name, list(c.args.size())};
    }
    case Expr::Kind::Apply: {
      // The callee comes first, as in `Expr::children`; with two arguments, three results are used
      // up.
      Expr callee = next();
      return Apply{std::move(callee), list(std::get<Apply>(e.node).args.size())};
    }
    case Expr::Kind::Array: {
      Array out;
      // Row lengths come from the original node, because the children arrive as one flat run: for
      // two rows of three, the first three form row one and the next three row two.
      for (const auto& row : std::get<Array>(e.node).rows) out.rows.push_back(list(row.size()));
      return out;
    }
    // Copies a kind that does not nest. The copy constructor assigns such a node directly, so this
    // does not lead back into `rebuilt` for the same node.
    default: return e;
  }
}

}  // namespace

Expr::Expr(const Expr& other) : node(Missing{}) {
  // Copying the variant of a nesting node would copy its boxes and lists, and through them call
  // this constructor again for each level. Such nodes go through the work list instead; for the
  // others a plain variant copy is enough.
  if (!nests(other)) {
    node = other.node;
    return;
  }
  *this = other.transform_erased(nullptr, nullptr);
}

// With a null `call` nothing is offered and the result is a deep copy; `rewriter` is then unused.
// The tasks point into this tree, so a rewriter must not change it during the run.
Expr Expr::transform_erased(void* rewriter, std::optional<Expr> (*call)(void*, const Expr&)) const {
  // Pre-order: a node is offered to the rewriter before its children; a node that is not
  // replaced is rebuilt once its children's results are on `results`.
  struct Task {
    const Expr* node;
    std::size_t children;  // SIZE_MAX: still to be offered; otherwise: rebuild from that many results
  };
  constexpr std::size_t kOffer = static_cast<std::size_t>(-1);
  std::vector<Task> tasks{{this, kOffer}};
  std::vector<Expr> results;
  std::vector<const Expr*> children;
  while (!tasks.empty()) {
    const Task t = tasks.back();
    tasks.pop_back();
    if (t.children != kOffer) {
      // A node's children are the last results, in walk order. For 1+2*3 the results grow to 1, 2,
      // 3; the product takes the last two and leaves 1, 2*3; the sum then takes both.
      const auto first = results.end() - static_cast<std::ptrdiff_t>(t.children);
      Expr node = rebuilt(*t.node, first);
      // The moved-out children must go before the node is added, so that it stands in their place
      // when its parent collects results.
      results.erase(first, results.end());
      results.push_back(std::move(node));
      continue;
    }
    if (call) {
      if (std::optional<Expr> replacement = call(rewriter, *t.node)) {
        results.push_back(std::move(*replacement));
        continue;
      }
    }
    // Copied whole, including the inner tree of an External or Span3D, which the rewriter is never
    // offered.
    if (!nests(*t.node)) {
      results.push_back(*t.node);
      continue;
    }
    children.clear();
    t.node->children(children);
    // Pushed beneath the children, so it comes up again once all of them have left their results.
    tasks.push_back(Task{t.node, children.size()});
    // Pushed in reverse, so the first child is on top and results pile up in walk order, as
    // `rebuilt` expects.
    for (auto it = children.rbegin(); it != children.rend(); ++it) tasks.push_back(Task{*it, kOffer});
  }
  return std::move(results.back());
}

Expr::~Expr() {
  // Without grandchildren, the members' own destructors go one level down and stop, so small nodes
  // need no allocation. This also ends the destructor calls of nodes emptied in the loop below.
  if (!has_grandchildren(*this)) return;
  std::vector<Expr> pending;
  take_children(*this, pending);
  while (!pending.empty()) {
    // The node hands its children to `pending` before it dies at the end of the pass, so its
    // destructor finds nothing to descend into. In a long chain such as 1+2+3+4, `pending` never
    // holds more than two nodes.
    Expr e = std::move(pending.back());
    pending.pop_back();
    take_children(e, pending);
  }
}

namespace {

// Equal apart from their children (whose number and arrangement must match).
bool shallow_equal(const Expr& a, const Expr& b) {
  // The cases below read `b` as the kind of `a`, which this test guarantees.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Expr::Kind::External: {
      const auto& x = std::get<External>(a.node);
      const auto& y = std::get<External>(b.node);
      // The inner tree is compared in full here, since `Expr::children` does not list it and no
      // caller would get to it. Span3D does the same.
      return x.source == y.source && x.sheet == y.sheet && *x.inner == *y.inner;
    }
    case Expr::Kind::Span3D: {
      const auto& x = std::get<Span3D>(a.node);
      const auto& y = std::get<Span3D>(b.node);
      return x.first == y.first && x.last == y.last && *x.inner == *y.inner;
    }
    case Expr::Kind::Group:
    case Expr::Kind::Percent: return true;
    case Expr::Kind::Unary: return std::get<Unary>(a.node).op == std::get<Unary>(b.node).op;
    case Expr::Kind::Binary: return std::get<Binary>(a.node).op == std::get<Binary>(b.node).op;
    case Expr::Kind::Call: {
      const auto& x = std::get<Call>(a.node);
      const auto& y = std::get<Call>(b.node);
      // Names compare byte for byte, so "SUM" and "sum" differ. The count must match because the
      // callers go through both lists with one index.
      return x.name == y.name && x.args.size() == y.args.size();
    }
    case Expr::Kind::Apply: return std::get<Apply>(a.node).args.size() == std::get<Apply>(b.node).args.size();
    case Expr::Kind::Array: {
      const auto& x = std::get<Array>(a.node).rows;
      const auto& y = std::get<Array>(b.node).rows;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Comparing the total number of elements would not do: rows of two and one hold as many as
        // rows of one and two, but are a different array.
        if (x[i].size() != y[i].size()) return false;
      }
      return true;
    }
    default: return a.node == b.node;
  }
}

// Compares with a work list: for subtrees deeper than ordinary formulas go.
bool equal_deep(const Expr& a, const Expr& b) {
  std::vector<std::pair<const Expr*, const Expr*>> pending{{&a, &b}};
  std::vector<const Expr*> xs;
  std::vector<const Expr*> ys;
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (!shallow_equal(*x, *y)) return false;
    xs.clear();
    ys.clear();
    x->children(xs);
    y->children(ys);
    // Equal kinds and counts were established by `shallow_equal`, so `ys` is as long as `xs`; that
    // check has to stay ahead of this loop.
    for (std::size_t i = 0; i < xs.size(); ++i) pending.emplace_back(xs[i], ys[i]);
  }
  return true;
}

bool equal_at(const Expr& a, const Expr& b, unsigned depth) {
  // Bounds the recursion: depths 0 to 255 use the stack without allocating, and a subtree at depth
  // 256 is handed over whole.
  if (depth >= Expr::kShallow) return equal_deep(a, b);
  // Must precede the switch, which reads `b` as the kind of `a` and indexes its lists by the sizes
  // of those in `a`.
  if (!shallow_equal(a, b)) return false;
  const auto lists = [&](const std::vector<Expr>& x, const std::vector<Expr>& y) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!equal_at(x[i], y[i], depth + 1)) return false;
    }
    return true;
  };
  switch (a.kind()) {
    case Expr::Kind::Group: return equal_at(*std::get<Group>(a.node).inner, *std::get<Group>(b.node).inner, depth + 1);
    case Expr::Kind::Unary:
      return equal_at(*std::get<Unary>(a.node).operand, *std::get<Unary>(b.node).operand, depth + 1);
    case Expr::Kind::Percent:
      return equal_at(*std::get<Percent>(a.node).operand, *std::get<Percent>(b.node).operand, depth + 1);
    case Expr::Kind::Binary: {
      const auto& x = std::get<Binary>(a.node);
      const auto& y = std::get<Binary>(b.node);
      return equal_at(*x.left, *y.left, depth + 1) && equal_at(*x.right, *y.right, depth + 1);
    }
    case Expr::Kind::Call: return lists(std::get<Call>(a.node).args, std::get<Call>(b.node).args);
    case Expr::Kind::Apply: {
      const auto& x = std::get<Apply>(a.node);
      const auto& y = std::get<Apply>(b.node);
      return equal_at(*x.callee, *y.callee, depth + 1) && lists(x.args, y.args);
    }
    case Expr::Kind::Array: {
      const auto& x = std::get<Array>(a.node).rows;
      const auto& y = std::get<Array>(b.node).rows;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!lists(x[i], y[i])) return false;
      }
      return true;
    }
    // Leaves, External and Span3D were compared completely by `shallow_equal`.
    default: return true;
  }
}

}  // namespace

bool operator==(const Expr& a, const Expr& b) { return equal_at(a, b, 0); }

namespace {

// The diagnostic text of a node without children the traversals enter.
std::string leaf_debug(const Expr& e) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Number>) {
          return fmt::format("Number({})", number_debug(n.value));
        } else if constexpr (std::is_same_v<T, Text>) {
          return fmt::format("Text({})", books::quoted(n.value));
        } else if constexpr (std::is_same_v<T, Bool>) {
          return fmt::format("Bool({})", n.value);
        } else if constexpr (std::is_same_v<T, Error>) {
          return fmt::format("Error({})", kErrorNames[static_cast<std::size_t>(n.value)]);
        } else if constexpr (std::is_same_v<T, Cell>) {
          return fmt::format("Cell({})", cell_debug(n.ref));
        } else if constexpr (std::is_same_v<T, Range>) {
          return fmt::format("Range(RangeRef {{ start: {}, end: {} }})", cell_debug(n.ref.start),
                             cell_debug(n.ref.end));
        } else if constexpr (std::is_same_v<T, Name>) {
          return fmt::format("Name(NameRef {{ sheet: {}, name: {} }})", opt_text(n.ref.sheet),
                             books::quoted(n.ref.name));
        } else if constexpr (std::is_same_v<T, Structured>) {
          std::string items;
          for (const auto& it : n.ref.items) {
            if (!items.empty()) items += ", ";
            items += kItemNames[static_cast<std::size_t>(it.kind)];
            // Column and Columns carry names in brackets; the other item kinds write their bare
            // name, as in "Headers".
            if (it.kind == TableItem::Kind::Column) items += fmt::format("({})", books::quoted(it.first));
            if (it.kind == TableItem::Kind::Columns)
              items += fmt::format("({}, {})", books::quoted(it.first), books::quoted(it.second));
          }
          return fmt::format("Structured(TableRef {{ table: {}, items: [{}] }})", opt_text(n.ref.table), items);
        } else if constexpr (std::is_same_v<T, External>) {
          // The inner tree is written by a fresh `debug` call with its own work list, so the stack
          // grows with External and Span3D nodes inside each other, not with the depth of the tree
          // inside them.
          return fmt::format("External {{ source: {}, sheet: {}, inner: {} }}", source_debug(n.source),
                             opt_text(n.sheet), n.inner->debug());
        } else if constexpr (std::is_same_v<T, Span3D>) {
          return fmt::format("Span3D {{ first: {}, last: {}, inner: {} }}", books::quoted(n.first),
                             books::quoted(n.last), n.inner->debug());
        } else if constexpr (std::is_same_v<T, Missing>) {
          return "Missing";
        } else {
          // Covers the nesting kinds, which `Expr::debug` writes itself and does not pass on; the
          // branch lets the visitor compile for them.
          return {};
        }
      },
      e.node);
}

}  // namespace

// Written from a work list (a node to write, or a piece of text), so that a tree of any
// depth is written without deep recursion.
std::string Expr::debug() const {
  struct Task {
    const Expr* node;  // null: append `text`
    std::string text;
  };
  std::string out;
  std::vector<Task> tasks{{this, {}}};
  // The task list is a stack, so the pieces of a node must be queued from last to first.
  const auto later = [&](std::string text) { tasks.push_back(Task{nullptr, std::move(text)}); };
  const auto one_child = [&](std::string_view head, const Expr& child) {
    // The head can go straight to `out` because this node's turn is now; the closing bracket waits
    // beneath the child.
    out += head;
    later(")");
    tasks.push_back(Task{&child, {}});
  };
  const auto later_list = [&](const std::vector<Expr>& items) {
    // For items a and b this queues "]", b, ", ", a, "[", which come off as "[a, b]". An empty
    // list gives "[]".
    later("]");
    for (std::size_t i = items.size(); i-- > 0;) {
      tasks.push_back(Task{&items[i], {}});
      if (i) later(", ");
    }
    later("[");
  };
  while (!tasks.empty()) {
    // Taken out before the pop, because the pushes below may reallocate the vector.
    Task t = std::move(tasks.back());
    tasks.pop_back();
    if (!t.node) {
      out += t.text;
      continue;
    }
    const Expr& e = *t.node;
    switch (e.kind()) {
      case Kind::Group: one_child("Group(", *std::get<Group>(e.node).inner); break;
      case Kind::Unary: {
        const auto& u = std::get<Unary>(e.node);
        one_child(u.op == UnOp::Neg ? "Unary(Neg, " : "Unary(Plus, ", *u.operand);
        break;
      }
      case Kind::Binary: {
        const auto& b = std::get<Binary>(e.node);
        // For 1+2 this leads to "Binary(Add, Number(1), Number(2))": the head now, then left,
        // separator, right and bracket from the stack.
        out += fmt::format("Binary({}, ", kBinNames[static_cast<std::size_t>(b.op)]);
        later(")");
        tasks.push_back(Task{&*b.right, {}});
        later(", ");
        tasks.push_back(Task{&*b.left, {}});
        break;
      }
      case Kind::Percent: one_child("Percent(", *std::get<Percent>(e.node).operand); break;
      case Kind::Call: {
        const auto& c = std::get<Call>(e.node);
        out += fmt::format("Call {{ name: {}, args: ", books::quoted(c.name));
        later(" }");
        later_list(c.args);
        break;
      }
      case Kind::Apply: {
        const auto& a = std::get<Apply>(e.node);
        out += "Apply { callee: ";
        // Queued backwards: the end, the argument list, its label and finally the callee, which is
        // written next.
        later(" }");
        later_list(a.args);
        later(", args: ");
        tasks.push_back(Task{&*a.callee, {}});
        break;
      }
      case Kind::Array: {
        const auto& rows = std::get<Array>(e.node).rows;
        out += "Array([";
        later("])");
        // Each row is queued as a complete block, last row first, with the separator on top of it.
        // Rows 1, 2 and 3 give "Array([[Number(1), Number(2)], [Number(3)]])".
        for (std::size_t i = rows.size(); i-- > 0;) {
          later_list(rows[i]);
          if (i) later(", ");
        }
        break;
      }
      default: out += leaf_debug(e); break;
    }
  }
  return out;
}

}  // namespace engine_core::ast

namespace engine_core::parser {

std::vector<std::string> called_functions(const ast::Expr& e) {
  std::vector<std::string> names;
  // An outer call is listed before those in its arguments: SUM(ABS(1),MAX(2)) gives SUM, ABS, MAX.
  // An Apply adds no name itself, though calls in its callee and arguments count; calls inside
  // External and Span3D are not reported.
  e.walk([&](const ast::Expr& n) {
    if (const auto* c = n.as<ast::Call>()) names.push_back(c->name);
  });
  return names;
}

}  // namespace engine_core::parser
