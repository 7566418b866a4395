#include "engine_core/text/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "engine_core/text/lexer.h"
#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"
#include "engine_core/text/xref.h"

namespace engine_core::parser {

using ast::Expr;
using lexer::Tok;
using reference::CellRef;
using reference::RangeRef;
using reference::SheetRef;
using Kind = Tok::Kind;

namespace {

// The reason names the bound, so that the user knows how far a formula may nest.
std::string too_deep_reason() { return fmt::format("formula nests more than {} levels deep", kMaxDepth); }

// ---------------------------------------------------------------------------------------
// Structured references

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t p = pos;
    if (!unicode::is_white_space(unicode::next(s, p))) break;
    pos = p;
  }
  return s.substr(pos);
}

// A "'" stands for the character after it; a "'" at the end is malformed, and so is one
// before the middle of a character: it would join bytes the trimming has already read past
// (the writer, escaping whole characters, could not give back such a name).
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (s[pos] == '\'') {
      ++pos;
      if (pos >= s.size() || unicode::is_continuation(s[pos])) return std::nullopt;
      const std::size_t start = pos;
      unicode::next(s, pos);
      out.append(s.substr(start, pos - start));
      continue;
    }
    out.push_back(s[pos++]);
  }
  return out;
}

std::optional<ast::TableItem> table_item(std::string_view text) {
  using Item = ast::TableItem;
  if (!trim_start(text).empty() && trim_start(text).front() == '#') {
    std::string lower(unicode::trim(text));
    for (char& c : lower) c = unicode::ascii_lower(c);
    if (lower == "#all") return Item{Item::Kind::All, {}, {}};
    if (lower == "#data") return Item{Item::Kind::Data, {}, {}};
    if (lower == "#headers") return Item{Item::Kind::Headers, {}, {}};
    if (lower == "#totals") return Item{Item::Kind::Totals, {}, {}};
    if (lower == "#this row") return Item{Item::Kind::ThisRow, {}, {}};
    return std::nullopt;
  }
  auto name = unescape(unicode::trim(text));
  if (!name) return std::nullopt;
  return Item::column(std::move(*name));
}

// "[a],[b]:[c]" and the like.
bool bracket_list(std::string_view text, std::vector<ast::TableItem>& items) {
  std::string_view s = unicode::trim(text);
  if (s.empty()) return true;
  bool pair_pending = false;
  while (true) {
    if (s.empty() || s.front() != '[') return false;
    std::size_t p = 1;
    while (p < s.size() && s[p] != ']') {
      if (s[p] == '\'') {
        ++p;
        if (p < s.size()) unicode::next(s, p);
        continue;
      }
      ++p;
    }
    if (p >= s.size()) return false;
    auto item = table_item(s.substr(1, p - 1));
    if (!item) return false;
    if (pair_pending) {
      if (item->kind != ast::TableItem::Kind::Column || items.empty() ||
          items.back().kind != ast::TableItem::Kind::Column) {
        return false;
      }
      items.back() = ast::TableItem::columns(std::move(items.back().first), std::move(item->first));
      pair_pending = false;
    } else {
      items.push_back(std::move(*item));
    }
    s = trim_start(s.substr(p + 1));
    if (s.empty()) return true;
    if (s.front() == ',' || s.front() == ':') {
      pair_pending = s.front() == ':';
      s = trim_start(s.substr(1));
      if (s.empty()) return false;
    }
  }
}

std::optional<std::vector<ast::TableItem>> structured_items(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '[' || raw.back() != ']') return std::nullopt;
  std::string_view inside = unicode::trim(raw.substr(1, raw.size() - 2));
  std::vector<ast::TableItem> items;
  if (inside.empty()) return items;
  if (inside.front() == '@') {
    items.push_back(ast::TableItem{ast::TableItem::Kind::ThisRow, {}, {}});
    inside = unicode::trim(inside.substr(1));
    if (inside.empty()) return items;
  }
  // A bracketed list of items, or one item.
  if (inside.front() == '[') {
    if (!bracket_list(inside, items)) return std::nullopt;
    return items;
  }
  auto item = table_item(inside);
  if (!item) return std::nullopt;
  items.push_back(std::move(*item));
  return items;
}

// ---------------------------------------------------------------------------------------
// Intersections and ranges

struct Bounds {
  std::optional<SheetRef> sheet;
  std::uint32_t c1, r1, c2, r2;
};

std::optional<Bounds> bounds(const Expr& e) {
  if (const auto* c = e.as<ast::Cell>()) return Bounds{c->ref.sheet, c->ref.col, c->ref.row, c->ref.col, c->ref.row};
  if (const auto* r = e.as<ast::Range>()) {
    const auto& a = r->ref.start;
    const auto& b = r->ref.end;
    return Bounds{a.sheet, std::min(a.col, b.col), std::min(a.row, b.row), std::max(a.col, b.col),
                  std::max(a.row, b.row)};
  }
  return std::nullopt;
}

// Excel folds the intersection of two literal references into the overlap, written with
// every "$" set; an empty overlap is #NULL!. Anything else stays an "_INTERSECT" call.
Expr intersect(Expr left, Expr right) {
  const auto a = bounds(left);
  const auto b = bounds(right);
  if (!a || !b || !SheetRef::same(a->sheet, b->sheet)) {
    std::vector<Expr> args;
    args.reserve(2);
    args.push_back(std::move(left));
    args.push_back(std::move(right));
    return Expr::call("_INTERSECT", std::move(args));
  }
  const std::uint32_t c1 = std::max(a->c1, b->c1);
  const std::uint32_t r1 = std::max(a->r1, b->r1);
  const std::uint32_t c2 = std::min(a->c2, b->c2);
  const std::uint32_t r2 = std::min(a->r2, b->r2);
  if (c1 > c2 || r1 > r2) return Expr::error(ast::ErrorValue::Null);
  if (c1 == c2 && r1 == r2) return ast::Cell{CellRef{a->sheet, c1, r1, true, true}};
  // The sheet goes on the start only, as a range written in text carries it, so that the
  // folded range reads back from its own text as the same tree.
  return ast::Range{RangeRef{CellRef{a->sheet, c1, r1, true, true}, CellRef{std::nullopt, c2, r2, true, true}}};
}

// The corners of a reference operand, looking through parentheses.
const Expr* corners(const Expr& e, const CellRef*& first, const CellRef*& second) {
  const Expr* p = &e;
  while (const auto* g = p->as<ast::Group>()) p = &*g->inner;
  if (const auto* c = p->as<ast::Cell>()) {
    first = second = &c->ref;
    return p;
  }
  if (const auto* r = p->as<ast::Range>()) {
    first = &r->ref.start;
    second = &r->ref.end;
    return p;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// The parser

enum class Prefix : std::uint8_t { Neg, Plus, Single };

struct Item {
  Expr e;
  std::size_t depth = 1;
};

struct PendingOp {
  ast::BinOp op;
  int level;
  std::size_t pos;
};

struct PendingPrefix {
  Prefix kind;
  std::size_t pos;
};

std::optional<std::pair<ast::BinOp, int>> binary_op(const Tok& t) {
  using ast::BinOp;
  if (t.kind != Kind::Op) return std::nullopt;
  static constexpr std::pair<std::string_view, std::pair<BinOp, int>> kOps[] = {
      {"=", {BinOp::Eq, 0}},  {"<>", {BinOp::Ne, 0}}, {"<", {BinOp::Lt, 0}},     {"<=", {BinOp::Le, 0}},
      {">", {BinOp::Gt, 0}},  {">=", {BinOp::Ge, 0}}, {"&", {BinOp::Concat, 1}}, {"+", {BinOp::Add, 2}},
      {"-", {BinOp::Sub, 2}}, {"*", {BinOp::Mul, 3}}, {"/", {BinOp::Div, 3}},    {"^", {BinOp::Pow, 4}},
  };
  for (const auto& [text, op] : kOps) {
    if (t.op == text) return op;
  }
  return std::nullopt;
}

// The text of a token as one side of a whole-column or whole-row range: a word as written,
// or a whole number from 1 up in its shortest decimal form.
std::optional<std::string> side_text(const Tok& t) {
  if (t.kind == Kind::Word) return t.text;
  if (t.kind == Kind::Number && std::isfinite(t.number) && t.number >= 1 && std::floor(t.number) == t.number) {
    return value::plain_number_text(t.number);
  }
  return std::nullopt;
}

// The grammar is the usual recursive descent (comparison, "&", "+" "-", "*" "/", "^",
// prefix signs and "@", the range, intersection and postfix levels, primaries), but the
// recursion through parentheses, argument lists and array constants is kept on the heap:
// each open construct is a `Frame`, partial results wait on `values_`, pending operators
// on `ops_`. However deep the formula, parsing uses a fixed amount of the thread's stack.
class Parser {
 public:
  explicit Parser(std::vector<Tok> toks) : toks_(std::move(toks)) {}

  tl::expected<Expr, ParseError> run() {
    frames_.push_back(Frame{Frame::Kind::Top, 0, 0, 0, 0, 0, false, {}, {}});
    if (!machine()) return tl::make_unexpected(std::move(error_));
    if (cur_ < toks_.size()) return tl::make_unexpected(ParseError{"trailing tokens after end of formula", cur_});
    return std::move(values_.back().e);
  }

 private:
  // An open construct, and the operand being read inside it.
  struct Frame {
    enum class Kind : std::uint8_t { Top, Group, Call, Apply, Array };
    Kind kind;
    std::size_t pos;                          // the token that opened it ("(", the function name, "{")
    std::size_t values;                       // where its elements start on values_
    std::size_t ops;                          // where its pending operators start on ops_
    std::size_t prefixes;                     // where the current operand's prefixes start on prefixes_
    std::size_t rows;                         // Array: where its row ends start on row_ends_
    bool is_union;                            // Group: a "," made it a union
    std::optional<std::size_t> range_at;      // a ":" waiting for its right operand
    std::optional<std::size_t> intersect_at;  // an intersection waiting for its right operand
  };

  enum class Step : std::uint8_t { Operand, Primary, AfterPrimary, Complete };

  // ---- helpers

  const Tok* peek(std::size_t ahead = 0) const { return cur_ + ahead < toks_.size() ? &toks_[cur_ + ahead] : nullptr; }
  bool at(Kind k, std::size_t ahead = 0) const {
    const Tok* t = peek(ahead);
    return t && t->kind == k;
  }
  bool at_op(std::string_view op) const {
    const Tok* t = peek();
    return t && t->is_op(op);
  }

  bool fail(std::string message, std::size_t pos) {
    error_ = ParseError{std::move(message), pos};
    return false;
  }
  bool fail_here(std::string message) { return fail(std::move(message), std::min(cur_, toks_.size())); }
  bool too_deep(std::size_t pos) { return fail(too_deep_reason(), pos); }

  // Whether a node of subtree depth `depth`, below the constructs and prefixes now open,
  // passes the bound.
  bool deep(std::size_t depth) const { return open_ + depth > kMaxDepth; }

  bool push(Expr e, std::size_t depth, std::size_t pos) {
    if (deep(depth)) return too_deep(pos);
    values_.push_back(Item{std::move(e), depth});
    return true;
  }
  bool push_leaf(Expr e, std::size_t pos) { return push(std::move(e), 1, pos); }

  Item pop() {
    Item it = std::move(values_.back());
    values_.pop_back();
    return it;
  }

  // The values from `first` on, as a list; `depth` becomes the deepest of them.
  std::vector<Expr> take_values(std::size_t first, std::size_t& depth) {
    std::vector<Expr> out;
    out.reserve(values_.size() - first);
    for (std::size_t i = first; i < values_.size(); ++i) {
      depth = std::max(depth, values_[i].depth);
      out.push_back(std::move(values_[i].e));
    }
    values_.resize(first);
    return out;
  }

  // Opens a construct whose node will hold what is read next; its own node stands one
  // level below the constructs already open.
  bool open(Frame::Kind kind, std::size_t pos) {
    if (deep(1)) return too_deep(pos);
    ++open_;
    frames_.push_back(Frame{kind, pos, values_.size(), ops_.size(), prefixes_.size(), row_ends_.size(), false, {}, {}});
    return true;
  }

  Frame close() {
    Frame f = frames_.back();
    frames_.pop_back();
    --open_;
    return f;
  }

  // ---- the machine

  bool machine() {
    Step step = Step::Operand;
    while (true) {
      switch (step) {
        case Step::Operand:
          if (!prefixes()) return false;
          step = Step::Primary;
          break;
        case Step::Primary: {
          bool opened = false;
          if (!primary(opened)) return false;
          step = Step::AfterPrimary;
          if (opened && !first_slot(step)) return false;
          break;
        }
        case Step::AfterPrimary:
          if (!after_primary(step)) return false;
          break;
        case Step::Complete: {
          bool done = false;
          bool opened = false;
          if (!complete(step, done, opened)) return false;
          if (done) return true;
          if (opened && !first_slot(step)) return false;
          break;
        }
      }
    }
  }

  // After a construct opens: an argument list may start with an omitted argument.
  bool first_slot(Step& step) {
    const Frame& f = frames_.back();
    if ((f.kind == Frame::Kind::Call || f.kind == Frame::Kind::Apply) && (at(Kind::Comma) || at(Kind::RParen))) {
      step = Step::Complete;
      return push_leaf(ast::Missing{}, cur_);
    }
    step = Step::Operand;
    return true;
  }

  // Prefix "-", "+" and "@": each applies to all that follows at the prefix level.
  bool prefixes() {
    frames_.back().prefixes = prefixes_.size();
    while (const Tok* t = peek()) {
      Prefix kind;
      if (t->is_op("-")) {
        kind = Prefix::Neg;
      } else if (t->is_op("+")) {
        kind = Prefix::Plus;
      } else if (t->is_op("@")) {
        kind = Prefix::Single;
      } else {
        break;
      }
      if (deep(1)) return too_deep(cur_);
      ++open_;
      prefixes_.push_back(PendingPrefix{kind, cur_});
      ++cur_;
    }
    return true;
  }

  // What follows a primary: more of the range level, the intersection level, the postfix
  // operators, the operand's prefixes, and the binary operators. `step` becomes what is
  // read next: another primary, another operand, or nothing more in this frame.
  bool after_primary(Step& step) {
    Frame& f = frames_.back();
    // The spill operator belongs to the reference it follows: "B2#:D9" and "A1:B2#" are
    // ranges reaching a spill's edge, as Excel reads them, never the spill of a range.
    while (at_op("#")) {
      const std::size_t pos = cur_++;
      if (!wrap_postfix(false, pos)) return false;
    }
    if (f.range_at) {
      const std::size_t pos = *f.range_at;
      f.range_at.reset();
      if (!combine_range(pos)) return false;
    }
    if (at(Kind::Colon) && (at(Kind::Word, 1) || at(Kind::SheetPrefix, 1) || at(Kind::Brackets, 1) ||
                            at(Kind::LParen, 1) || at(Kind::Error, 1))) {
      // An error literal joins too: a reference moved off the grid is written "#REF!", as
      // in "A$1:#REF!", and must still read as a range operation.
      f.range_at = cur_++;
      step = Step::Primary;
      return true;
    }
    if (f.intersect_at) {
      const std::size_t pos = *f.intersect_at;
      f.intersect_at.reset();
      if (!combine_intersection(pos)) return false;
    }
    if (at(Kind::Intersect)) {
      f.intersect_at = cur_++;
      step = Step::Primary;
      return true;
    }
    while (at_op("%") || at_op("#")) {
      const std::size_t pos = cur_++;
      if (!wrap_postfix(toks_[pos].op == "%", pos)) return false;
    }
    while (prefixes_.size() > f.prefixes) {
      const PendingPrefix p = prefixes_.back();
      prefixes_.pop_back();
      --open_;
      if (!apply_prefix(p)) return false;
    }
    if (const Tok* t = peek()) {
      if (const auto op = binary_op(*t)) {
        while (ops_.size() > f.ops && ops_.back().level >= op->second) {
          if (!reduce()) return false;
        }
        ops_.push_back(PendingOp{op->first, op->second, cur_});
        ++cur_;
        step = Step::Operand;
        return true;
      }
    }
    while (ops_.size() > f.ops) {
      if (!reduce()) return false;
    }
    step = Step::Complete;
    return true;
  }

  // The expression of the innermost frame is complete: continue or finish the construct.
  bool complete(Step& step, bool& done, bool& opened) {
    Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::Kind::Top: done = true; return true;
      case Frame::Kind::Group:
        if (at(Kind::Comma)) {
          f.is_union = true;
          ++cur_;
          step = Step::Operand;
          return true;
        }
        if (!at(Kind::RParen)) return fail_here("expected ')'");
        ++cur_;
        {
          const Frame g = close();
          if (g.is_union) {
            if (!make_union(g.values, g.pos)) return false;
            step = Step::AfterPrimary;
            return true;
          }
          if (!wrap(g.pos, [](Expr e) { return Expr::group(std::move(e)); })) return false;
        }
        return applications(step, opened);
      case Frame::Kind::Call:
      case Frame::Kind::Apply:
        if (at(Kind::Comma)) {
          ++cur_;
          if (at(Kind::Comma) || at(Kind::RParen)) return push_leaf(ast::Missing{}, cur_);
          step = Step::Operand;
          return true;
        }
        if (!at(Kind::RParen)) return fail_here("expected ',' or ')' in argument list");
        ++cur_;
        {
          const Frame c = close();
          if (c.kind == Frame::Kind::Call ? !make_call(toks_[c.pos].text, c.values, c.pos)
                                          : !make_apply(c.values, c.pos)) {
            return false;
          }
        }
        return applications(step, opened);
      case Frame::Kind::Array:
        if (at(Kind::Comma)) {
          ++cur_;
          step = Step::Operand;
          return true;
        }
        if (at(Kind::Semicolon)) {
          ++cur_;
          row_ends_.push_back(values_.size() - f.values);
          step = Step::Operand;
          return true;
        }
        if (!at(Kind::RBrace)) return fail_here("expected ',' ';' or '}' in array literal");
        ++cur_;
        {
          const Frame a = close();
          if (!make_array(a.values, a.rows, a.pos)) return false;
        }
        step = Step::AfterPrimary;
        return true;
    }
    return true;
  }

  // After a call or a parenthesised expression, "(" applies it to arguments: F(1)(2).
  bool applications(Step& step, bool& opened) {
    step = Step::AfterPrimary;
    while (at(Kind::LParen)) {
      const std::size_t pos = cur_++;
      // The callee stands one level below the Apply node that will hold it.
      if (deep(values_.back().depth + 1)) return too_deep(pos);
      if (at(Kind::RParen)) {
        ++cur_;
        if (!make_apply(values_.size(), pos)) return false;
        continue;
      }
      if (!open(Frame::Kind::Apply, pos)) return false;
      opened = true;
      return true;
    }
    return true;
  }

  // ---- node building

  bool reduce() {
    const PendingOp op = ops_.back();
    ops_.pop_back();
    Item right = pop();
    Item left = pop();
    const std::size_t depth = std::max(left.depth, right.depth) + 1;
    return push(Expr::binary(op.op, std::move(left.e), std::move(right.e)), depth, op.pos);
  }

  // Wraps the top value in a one-child node made by `make`.
  template <class Make>
  bool wrap(std::size_t pos, Make&& make) {
    Item it = pop();
    return push(make(std::move(it.e)), it.depth + 1, pos);
  }

  static Expr single_call(std::string name, Expr e) {
    std::vector<Expr> args;
    args.push_back(std::move(e));
    return Expr::call(std::move(name), std::move(args));
  }

  bool apply_prefix(PendingPrefix p) {
    return wrap(p.pos, [&](Expr e) {
      switch (p.kind) {
        case Prefix::Neg: return Expr::unary(ast::UnOp::Neg, std::move(e));
        case Prefix::Plus: return Expr::unary(ast::UnOp::Plus, std::move(e));
        case Prefix::Single: break;
      }
      return single_call("SINGLE", std::move(e));
    });
  }

  bool wrap_postfix(bool percent, std::size_t pos) {
    return wrap(
        pos, [&](Expr e) { return percent ? Expr::percent(std::move(e)) : single_call("ANCHORARRAY", std::move(e)); });
  }

  // Combines the two top values with `combine` (the intersection or the range operator); a
  // result that folded into one reference or error is a leaf again.
  template <class Combine>
  bool combine_top(std::size_t pos, Combine&& combine) {
    Item right = pop();
    Item left = pop();
    const std::size_t depth = std::max(left.depth, right.depth) + 1;
    Expr e = combine(std::move(left.e), std::move(right.e));
    const bool call = e.is<ast::Call>();
    return push(std::move(e), call ? depth : 1, pos);
  }
  bool combine_intersection(std::size_t pos) { return combine_top(pos, intersect); }
  bool combine_range(std::size_t pos) { return combine_top(pos, join); }

  bool make_call(std::string_view word, std::size_t first, std::size_t pos) {
    std::string name = normalise_fn(word);
    // The parser's own operator calls cannot be spelled out in a formula: a formula that
    // names one calls a function no workbook has, as it does in Excel.
    if (name == "_RANGE" || name == "_INTERSECT" || name == "_UNION") name = "_XLUDF." + name;
    std::size_t depth = 0;
    std::vector<Expr> args = take_values(first, depth);
    if (name == "LAMBDA") optional_parameters(args);
    return push(Expr::call(std::move(name), std::move(args)), depth + 1, pos);
  }

  // LAMBDA(a, [b], ...) as typed: a parameter in brackets is optional, the name Excel stores
  // as "_xlop.b". Every argument but the body is a parameter.
  static void optional_parameters(std::vector<Expr>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      const auto* s = args[i].as<ast::Structured>();
      if (!s || s->ref.table || s->ref.items.size() != 1 || s->ref.items[0].kind != ast::TableItem::Kind::Column)
        continue;
      // Only a parameter that reads back as one name: brackets around anything else stay as
      // they were written, so the formula's text reads back as the same tree.
      std::string stored = "_xlop." + s->ref.items[0].first;
      const auto toks = lexer::lex(stored);
      if (!toks || toks->size() != 1 || (*toks)[0].kind != Tok::Kind::Word || (*toks)[0].text != stored) continue;
      args[i] = Expr(ast::Name{ast::NameRef::from(std::move(stored))});
    }
  }

  bool make_apply(std::size_t first, std::size_t pos) {
    std::size_t depth = 0;
    std::vector<Expr> args = take_values(first, depth);
    Item callee = pop();
    depth = std::max(depth, callee.depth);
    return push(ast::Apply{std::move(callee.e), std::move(args)}, depth + 1, pos);
  }

  bool make_union(std::size_t first, std::size_t pos) {
    std::size_t depth = 0;
    std::vector<Expr> args = take_values(first, depth);
    return push(Expr::call("_UNION", std::move(args)), depth + 1, pos);
  }

  bool make_array(std::size_t first, std::size_t rows, std::size_t pos) {
    std::vector<std::size_t> ends(row_ends_.begin() + static_cast<std::ptrdiff_t>(rows), row_ends_.end());
    row_ends_.resize(rows);
    std::size_t depth = 0;
    std::vector<Expr> all = take_values(first, depth);
    ends.push_back(all.size());
    ast::Array a;
    std::size_t begin = 0;
    for (std::size_t end : ends) {
      std::vector<Expr> row;
      row.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) row.push_back(std::move(all[i]));
      a.rows.push_back(std::move(row));
      begin = end;
    }
    return push(std::move(a), depth + 1, pos);
  }

  // ---- primaries

  // Reads a primary: pushes its value, or opens the construct it starts (`opened`).
  bool primary(bool& opened) {
    const Tok* t = peek();
    if (!t) return fail("unexpected end of formula", toks_.size());
    switch (t->kind) {
      case Kind::Number: return number_or_rows();
      case Kind::Text:
      case Kind::Error: return literal();
      case Kind::Bool: return boolean();
      case Kind::LParen: opened = true; return open(Frame::Kind::Group, cur_++);
      case Kind::LBrace: opened = true; return open(Frame::Kind::Array, cur_++);
      case Kind::SheetPrefix: return sheet_prefixed();
      case Kind::Brackets: return brackets();
      case Kind::Word:
        if (at(Kind::Colon, 1) && at(Kind::SheetPrefix, 2) && !reference::parse_a1(t->text)) return span3d();
        if (at(Kind::LParen, 1)) return call(opened);
        return word();
      default: return fail_here(fmt::format("unexpected token {}", t->debug()));
    }
  }

  // NAME(args), then any applications of the result.
  bool call(bool& opened) {
    const std::size_t pos = cur_;
    cur_ += 2;
    if (!at(Kind::RParen)) {
      opened = true;
      return open(Frame::Kind::Call, pos);
    }
    ++cur_;
    if (!make_call(toks_[pos].text, values_.size(), pos)) return false;
    Step ignored = Step::AfterPrimary;
    return applications(ignored, opened);
  }

  bool literal() {
    const std::size_t pos = cur_++;
    const Tok& t = toks_[pos];
    return push_leaf(t.kind == Kind::Text ? Expr::text(t.text) : Expr::error(t.error), pos);
  }

  bool number_or_rows() {
    const std::size_t pos = cur_;
    if (auto r = whole_range()) return push_leaf(std::move(*r), pos);
    return push_leaf(Expr::number(toks_[cur_++].number), pos);
  }

  bool boolean() {
    const std::size_t pos = cur_;
    const bool value = toks_[cur_].boolean;
    if (!at(Kind::LParen, 1)) {
      ++cur_;
      return push_leaf(Expr::boolean(value), pos);
    }
    cur_ += 2;
    if (!at(Kind::RParen)) return fail_here("expected ')'");
    ++cur_;
    return push_leaf(Expr::call(value ? "TRUE" : "FALSE", {}), pos);
  }

  // "A:C", "$A:$C", "1:3": three tokens read as one range. A word followed by brackets
  // names a table, so "A:k[x]" is the name A to a table's column, not columns A to K (a
  // sheet prefix before a table is dropped, and "S!A:T!k[x]" must read back as written).
  std::optional<Expr> whole_range() {
    if (!at(Kind::Colon, 1) || !peek(2) || at(Kind::Brackets, 3)) return std::nullopt;
    const auto left = side_text(toks_[cur_]);
    const auto right = side_text(toks_[cur_ + 2]);
    if (!left || !right) return std::nullopt;
    auto r = reference::whole_range(*left, *right);
    if (!r) return std::nullopt;
    cur_ += 3;
    return Expr(ast::Range{std::move(*r)});
  }

  // A cell, a cell range or a whole-column or whole-row range; nothing (cursor unmoved)
  // when the tokens there are none of these.
  std::optional<Expr> plain_reference() {
    if (auto r = whole_range()) return r;
    if (!at(Kind::Word)) return std::nullopt;
    auto start = reference::parse_a1(toks_[cur_].text);
    if (!start) return std::nullopt;
    ++cur_;
    // A spill reference at the end ("A1:B2#") is read apart, so that "#" takes only B2.
    const Tok* after = peek(2);
    if (at(Kind::Colon) && at(Kind::Word, 1) && !(after && after->is_op("#"))) {
      if (auto end = reference::parse_a1(toks_[cur_ + 1].text)) {
        cur_ += 2;
        return Expr(ast::Range{RangeRef{std::move(*start), std::move(*end)}});
      }
    }
    return Expr(ast::Cell{std::move(*start)});
  }

  // The word rules after the 3-D and call tests: a reference, a table reference or a name.
  bool word() {
    const std::size_t pos = cur_;
    if (auto r = plain_reference()) return push_leaf(std::move(*r), pos);
    return table_or_name(std::nullopt, pos);
  }

  // A word followed by brackets is a table reference; a word alone is a defined name.
  bool table_or_name(const std::optional<xref::Prefix>& prefix, std::size_t pos) {
    std::string word = toks_[cur_].text;
    if (at(Kind::Brackets, 1)) {
      cur_ += 2;
      auto items = structured_items(toks_[cur_ - 1].text);
      if (!items) return fail_here(fmt::format("malformed structured reference {}", toks_[cur_ - 1].text));
      return finish_prefixed(prefix, ast::Structured{ast::TableRef{std::move(word), std::move(*items)}}, pos);
    }
    ++cur_;
    return finish_prefixed(prefix, ast::Name{ast::NameRef{std::nullopt, std::move(word)}}, pos);
  }

  bool brackets() {
    const std::size_t pos = cur_;
    if (at(Kind::SheetPrefix, 1)) {
      const std::string text = toks_[cur_].text + toks_[cur_ + 1].text;
      cur_ += 2;
      return prefixed(xref::parse_prefix(text), pos);
    }
    ++cur_;
    auto items = structured_items(toks_[pos].text);
    if (!items) return fail_here(fmt::format("malformed structured reference {}", toks_[pos].text));
    return push_leaf(ast::Structured{ast::TableRef{std::nullopt, std::move(*items)}}, pos);
  }

  bool sheet_prefixed() {
    const std::size_t pos = cur_++;
    return prefixed(xref::parse_prefix(toks_[pos].text), pos);
  }

  // The operand after a prefix: an error literal (the prefix is dropped), a reference, a
  // table reference or a name.
  bool prefixed(const xref::Prefix& prefix, std::size_t pos) {
    if (at(Kind::Error)) return literal();
    if (auto r = plain_reference()) return finish_prefixed(prefix, std::move(*r), pos);
    if (at(Kind::Word)) return table_or_name(prefix, pos);
    return fail_here("expected a name or reference after '!'");
  }

  bool finish_prefixed(const std::optional<xref::Prefix>& prefix, Expr operand, std::size_t pos) {
    if (!prefix) return push_leaf(std::move(operand), pos);
    if (const auto* sheet = std::get_if<xref::Prefix::Sheet>(&prefix->v)) {
      if (auto* c = operand.as<ast::Cell>()) {
        c->ref.sheet = SheetRef::named(sheet->name);
      } else if (auto* r = operand.as<ast::Range>()) {
        r->ref.start.sheet = SheetRef::named(sheet->name);
      } else if (auto* n = operand.as<ast::Name>()) {
        n->ref.sheet = sheet->name;
      }
      return push_leaf(std::move(operand), pos);
    }
    if (const auto* span = std::get_if<xref::Prefix::Span>(&prefix->v)) {
      return push(ast::Span3D{span->first, span->last, std::move(operand)}, 2, pos);
    }
    const auto& book = std::get<xref::Prefix::Book>(prefix->v);
    std::optional<std::string> sheet = book.sheet;
    if (!sheet && (operand.is<ast::Cell>() || operand.is<ast::Range>())) {
      if (const auto* w = book.source.workbook()) sheet = std::string(xref::stem(w->file));
    }
    return push(ast::External{book.source, std::move(sheet), std::move(operand)}, 2, pos);
  }

  bool span3d() {
    const std::size_t pos = cur_;
    std::string first = toks_[cur_].text;
    std::string last = toks_[cur_ + 2].text;
    cur_ += 3;
    auto r = plain_reference();
    if (!r) return fail_here("expected a cell or range after a 3-D sheet span");
    return push(ast::Span3D{std::move(first), std::move(last), std::move(*r)}, 2, pos);
  }

  std::vector<Tok> toks_;
  std::size_t cur_ = 0;
  // Constructs and prefixes now open: the levels above whatever is read next.
  std::size_t open_ = 0;
  std::vector<Frame> frames_;
  std::vector<Item> values_;
  std::vector<PendingOp> ops_;
  std::vector<PendingPrefix> prefixes_;
  // Row ends of the array constants being read (element counts), from each one's `rows`.
  std::vector<std::size_t> row_ends_;
  ParseError error_;
};

}  // namespace

std::string_view strip_fn_prefixes(std::string_view name) {
  while (name.size() >= 6) {
    const std::string_view head = name.substr(0, 6);
    if (head != "_xlfn." && head != "_xlws." && head != "_xlpm.") break;
    name.remove_prefix(6);
  }
  return name;
}

std::string normalise_fn(std::string_view name) { return unicode::ascii_upper(strip_fn_prefixes(name)); }

Expr join(Expr left, Expr right) {
  const CellRef* l1 = nullptr;
  const CellRef* l2 = nullptr;
  const CellRef* r1 = nullptr;
  const CellRef* r2 = nullptr;
  if (!corners(left, l1, l2) || !corners(right, r1, r2) || !SheetRef::same(l1->sheet, r1->sheet)) {
    std::vector<Expr> args;
    args.reserve(2);
    args.push_back(std::move(left));
    args.push_back(std::move(right));
    return Expr::call("_RANGE", std::move(args));
  }
  CellRef start{l1->sheet, std::min({l1->col, l2->col, r1->col, r2->col}),
                std::min({l1->row, l2->row, r1->row, r2->row}), l1->abs_col, l1->abs_row};
  CellRef end{std::nullopt, std::max({l1->col, l2->col, r1->col, r2->col}),
              std::max({l1->row, l2->row, r1->row, r2->row}), r2->abs_col, r2->abs_row};
  return ast::Range{RangeRef{std::move(start), std::move(end)}};
}

tl::expected<Expr, ParseError> parse(std::string_view text) {
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  auto toks = lexer::lex(text);
  if (!toks) return tl::make_unexpected(ParseError{std::move(toks.error().message), toks.error().position});
  return Parser(std::move(*toks)).run();
}

}  // namespace engine_core::parser
