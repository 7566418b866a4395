// Formula trees back to text: the canonical text (fewest parentheses) and the display text
// (the parsed shape, every binary operation parenthesised).
#include <fmt/format.h>

#include <cmath>

#include "engine_core/text/ast.h"
#include "engine_core/text/lexer.h"
#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"
#include "engine_core/text/xref.h"

namespace engine_core::ast {

namespace {

int precedence(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Binary:
      switch (std::get<Binary>(e.node).op) {
        case BinOp::Eq:
        case BinOp::Ne:
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        case BinOp::Ge: return 1;
        case BinOp::Concat: return 2;
        case BinOp::Add:
        case BinOp::Sub: return 3;
        case BinOp::Mul:
        case BinOp::Div: return 4;
        case BinOp::Pow: return 5;
      }
      return 1;
    case Expr::Kind::Unary: return 6;
    case Expr::Kind::Percent: return 7;
    default: return 8;
  }
}

void quote_all(std::string_view text, std::string& out) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

bool needs_quotes(std::string_view name) { return reference::quote_sheet_if_needed(name) != name; }

// A prefix text as it stands before "!": bare, or quoted as a whole.
void write_prefix(std::string_view text, bool quote, std::string& out) {
  if (quote) {
    quote_all(text, out);
  } else {
    out.append(text);
  }
  out.push_back('!');
}

bool is_reference(const Expr& e) { return e.is<Cell>() || e.is<Range>(); }

// Whether a written prefix reads as a bracket group and then a sheet prefix: after "Name:"
// that keeps it a reference, where any other text would read as the end of a 3-D span.
bool bracket_then_sheet(std::string_view written) {
  const auto toks = lexer::lex(written);
  return toks && toks->size() == 2 && (*toks)[0].is(lexer::Tok::Kind::Brackets) &&
         (*toks)[1].is(lexer::Tok::Kind::SheetPrefix);
}

// The text a prefix reading gives back for an External with this source, as the sheet the
// parser will end up with (a file prefix without a sheet names the file's stem sheet for a
// cell or a range).
bool reads_back(std::string_view text, const External& x) {
  const auto prefix = xref::parse_prefix(text);
  const auto* book = std::get_if<xref::Prefix::Book>(&prefix.v);
  if (!book || !(book->source == x.source)) return false;
  std::optional<std::string> sheet = book->sheet;
  if (!sheet && !x.inner.empty() && is_reference(*x.inner)) {
    if (const auto* w = x.source.workbook()) sheet = std::string(xref::stem(w->file));
  }
  return sheet == x.sheet;
}

// Writes a column name of a structured reference with the marks that keep it one column
// name: "'" before "'", "[", "]" and "#", and before a leading white-space character, which
// the reader would otherwise trim.
void escape_column(std::string_view name, std::string& out) {
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next(name, pos);
    if (c == '\'' || c == '[' || c == ']' || c == '#' || (first && unicode::is_white_space(c))) out.push_back('\'');
    out.append(name.substr(start, pos - start));
    first = false;
  }
}

void write_item(const TableItem& item, std::string& out) {
  switch (item.kind) {
    case TableItem::Kind::All: out += "[#All]"; break;
    case TableItem::Kind::Data: out += "[#Data]"; break;
    case TableItem::Kind::Headers: out += "[#Headers]"; break;
    case TableItem::Kind::Totals: out += "[#Totals]"; break;
    case TableItem::Kind::ThisRow: out += "[#This Row]"; break;
    case TableItem::Kind::Column:
      out.push_back('[');
      escape_column(item.first, out);
      out.push_back(']');
      break;
    case TableItem::Kind::Columns:
      out.push_back('[');
      escape_column(item.first, out);
      out += "]:[";
      escape_column(item.second, out);
      out.push_back(']');
      break;
  }
}

void write_number(double v, std::string& out) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    out += value::plain_number_text(v);
  }
}

// A function name as it must be written for the reader to give it back: a name that would
// not read as one word before "(" (empty, not starting with a letter, "$" or "_", or TRUE
// and FALSE with arguments) gets the storage prefix "_xlfn.", which the reader removes.
void write_call_name(std::string_view name, bool has_args, bool force_prefix, std::string& out) {
  bool plain = !name.empty() && !force_prefix;
  if (plain) {
    std::size_t pos = 0;
    const char32_t c = unicode::next(name, pos);
    plain = c == '$' || c == '_' || unicode::is_alphabetic(c);
  }
  if (plain && has_args && (unicode::ascii_iequal(name, "TRUE") || unicode::ascii_iequal(name, "FALSE"))) plain = false;
  if (!plain) out += "_xlfn.";
  out.append(name);
}

// Where a node's text begins, when that changes how the reader takes it.
enum class Start : std::uint8_t {
  Any,
  // The right operand of an intersection: the reader only sees the space as an operator
  // before a letter, "$", "'", "_", "(" or an error literal.
  AfterSpace,
  // The right operand of ":" after a bare word: a sheet prefix there would make the word
  // the first sheet of a 3-D span.
  AfterWordColon,
  // The right operand of ":" after a cell address: a cell address there would join it into
  // one range.
  AfterCellColon,
  // The right operand of ":" after a whole number: a row number there ("$2") would make the
  // two a range of whole rows.
  AfterNumberColon,
  // The right operand of ":" after a name behind a sheet or workbook prefix ("Sheet1!SA:",
  // "[B]!SA:"): column letters there would join the name into a whole-column range.
  AfterPrefixedWordColon,
  // The right operand of ":" after anything else.
  AfterColon,
};

// The operand whose text ends a chain of "_RANGE" calls ("a:b:c" ends with c's text).
const Expr& last_of_range_chain(const Expr& e) {
  const Expr* p = &e;
  while (const auto* c = p->as<Call>()) {
    if (c->name != "_RANGE" || c->args.size() != 2) break;
    p = &c->args[1];
  }
  return *p;
}

// Whether the text of `e` ends with a cell address that the reader takes as the start of a
// range when ":" and another address follow.
bool ends_with_cell(const Expr& e) {
  const Expr& last = last_of_range_chain(e);
  if (const auto* x = last.as<External>()) return x->inner->is<Cell>();
  if (const auto* x = last.as<Span3D>()) return x->inner->is<Cell>();
  return last.is<Cell>();
}

// A range over whole columns or whole rows, written "A:C" or "$2:$3" rather than
// "A$1:C$1048576" or "$A$2:$XFD$3". Rows only when the text starts with "$": digits there
// would not read as a reference.
bool write_whole(const Range& r, std::string& out) {
  const auto& a = r.ref.start;
  const auto& b = r.ref.end;
  if (a.sheet || b.sheet) return false;
  if (a.row == 0 && b.row == reference::kLastRow && a.abs_row && b.abs_row) {
    out += a.abs_col ? "$" : "";
    out += reference::index_to_col(a.col);
    out += b.abs_col ? ":$" : ":";
    out += reference::index_to_col(b.col);
    return true;
  }
  if (a.col == 0 && b.col == reference::kLastCol && a.abs_col && b.abs_col && a.abs_row) {
    out += fmt::format("${}:{}{}", std::uint64_t{a.row} + 1, b.abs_row ? "$" : "", std::uint64_t{b.row} + 1);
    return true;
  }
  return false;
}

// Whether the text of `e` ends with a number that reads as a row ("1:$2" is whole rows).
bool ends_with_number(const Expr& e) {
  const auto* n = last_of_range_chain(e).as<Number>();
  return n && std::isfinite(n->value) && n->value >= 1 && std::floor(n->value) == n->value;
}

// Whether the text of `e` ends with a defined name standing alone: a word that the reader
// takes as the first sheet of a 3-D span when ":" and a sheet prefix follow, or as one side
// of a whole-column range when ":" and column letters follow.
bool ends_with_bare_word(const Expr& e) {
  const auto* n = last_of_range_chain(e).as<Name>();
  return n && !n->ref.sheet;
}

// Whether the text of `e` ends with a defined name written after a sheet or workbook prefix.
bool ends_with_prefixed_word(const Expr& e) {
  const Expr& last = last_of_range_chain(e);
  if (const auto* n = last.as<Name>()) return n->ref.sheet.has_value();
  if (const auto* x = last.as<External>()) return !x->inner.empty() && x->inner->is<Name>();
  if (const auto* x = last.as<Span3D>()) return x->inner->is<Name>();
  return false;
}

// Writes a tree as text. The work waits on a list of tasks (a node to write in its place,
// or a piece of text), so that a tree of any depth is written without deep recursion.
class Writer {
 public:
  Writer(bool canonical, std::string& out) : canonical_(canonical), out_(out) {}

  void write(const Expr& root, int place, bool right, Start start) {
    tasks_.push_back(Task{&root, {}, place, right, start});
    while (!tasks_.empty()) {
      const Task t = tasks_.back();
      tasks_.pop_back();
      if (!t.node) {
        out_.append(t.text);
        continue;
      }
      node(*t.node, t.place, t.right, t.start);
    }
  }

 private:
  struct Task {
    const Expr* node;  // null: append `text`
    std::string_view text;
    int place;
    bool right;
    Start start;
  };

  // Tasks run last in, first out: what is to be written later is queued first.
  void later(std::string_view text) { tasks_.push_back(Task{nullptr, text, 0, false, Start::Any}); }
  void later(const Expr& e, int place, bool right = false, Start start = Start::Any) {
    tasks_.push_back(Task{&e, {}, place, right, start});
  }
  // The items of a list with their separators, queued so that they are written in order.
  void later_list(const std::vector<Expr>& items, std::string_view sep) {
    for (std::size_t i = items.size(); i-- > 0;) {
      later(items[i], 0);
      if (i) later(sep);
    }
  }

  // Writes what a node starts with now and queues the rest.
  void node(const Expr& e, int place, bool right, Start start) {
    const int own = precedence(e);
    if (canonical_ && (own < place || (own == place && right))) {
      out_.push_back('(');
      later(")");
      start = Start::Any;
    }
    switch (e.kind()) {
      case Expr::Kind::Binary: {
        const auto& b = std::get<Binary>(e.node);
        if (!canonical_) {
          out_.push_back('(');
          later(")");
        }
        later(*b.right, own, true);
        later(op_text(b.op));
        later(*b.left, own, false, canonical_ ? start : Start::Any);
        return;
      }
      case Expr::Kind::Unary: {
        const auto& u = std::get<Unary>(e.node);
        out_.append(op_text(u.op));
        later(*u.operand, 6);
        return;
      }
      case Expr::Kind::Percent:
        later("%");
        later(*std::get<Percent>(e.node).operand, 7, false, start);
        return;
      case Expr::Kind::Group:
        out_.push_back('(');
        later(")");
        later(*std::get<Group>(e.node).inner, 0);
        return;
      case Expr::Kind::Call: call(std::get<Call>(e.node), start, false); return;
      case Expr::Kind::Apply: {
        const auto& a = std::get<Apply>(e.node);
        later(")");
        later_list(a.args, ",");
        later("(");
        if (const auto* c = a.callee->as<Call>()) {
          call(*c, start, true);
        } else {
          later(*a.callee, 8, false, start);
        }
        return;
      }
      case Expr::Kind::Array: {
        const auto& rows = std::get<Array>(e.node).rows;
        out_.push_back('{');
        later("}");
        for (std::size_t i = rows.size(); i-- > 0;) {
          later_list(rows[i], ",");
          if (i) later(";");
        }
        return;
      }
      case Expr::Kind::External: external(std::get<External>(e.node), start); return;
      case Expr::Kind::Span3D: {
        const auto& s = std::get<Span3D>(e.node);
        if (start == Start::AfterWordColon) {
          s.fmt_spelled(out_);
        } else {
          s.fmt(out_);
        }
        return;
      }
      case Expr::Kind::Range:
        if (start == Start::AfterCellColon && write_whole(std::get<Range>(e.node), out_)) return;
        leaf(e);
        return;
      default: leaf(e); return;
    }
  }

  // `callee`: the call is applied to arguments, where "TRUE()(1)" would not read back.
  void call(const Call& c, Start start, bool callee) {
    if (c.name == "_RANGE" && c.args.size() == 2) {
      const Start next = ends_with_bare_word(c.args[0])     ? Start::AfterWordColon
                         : ends_with_prefixed_word(c.args[0]) ? Start::AfterPrefixedWordColon
                         : ends_with_cell(c.args[0])        ? Start::AfterCellColon
                         : ends_with_number(c.args[0])      ? Start::AfterNumberColon
                                                            : Start::AfterColon;
      later(c.args[1], 8, false, next);
      later(":");
      later(c.args[0], 8, false, start);
      return;
    }
    if (c.name == "_INTERSECT" && c.args.size() == 2) {
      later(c.args[1], 8, false, Start::AfterSpace);
      later(" ");
      later(c.args[0], 8, false, start);
      return;
    }
    if (c.name != "_UNION") {
      // After "Name:" (or "Sheet1!Name:") a name that reads as column letters would join the
      // name into a whole-column range ("O:AOC(1)"); after "A1:" a name that reads as a cell
      // address would join the two into a range ("A1:B2(1)"); after "1:" a row number would
      // make whole rows ("1:$2(1)").
      const bool after_word = start == Start::AfterWordColon || start == Start::AfterPrefixedWordColon;
      // And the reader takes ":" as the range operator only before a word, not before the
      // literals TRUE and FALSE ("1:FALSE()").
      const bool after_colon = after_word || start == Start::AfterCellColon ||
                               start == Start::AfterNumberColon || start == Start::AfterColon;
      const bool joins =
          (after_colon && (unicode::ascii_iequal(c.name, "TRUE") || unicode::ascii_iequal(c.name, "FALSE"))) ||
          (after_word && (reference::parse_column(c.name) || reference::parse_row(c.name))) ||
          (start == Start::AfterCellColon && reference::parse_a1(c.name)) ||
          (start == Start::AfterNumberColon && reference::parse_row(c.name));
      write_call_name(c.name, !c.args.empty() || callee, joins, out_);
    }
    out_.push_back('(');
    later(")");
    later_list(c.args, ",");
  }

  void external(const External& x, Start start) {
    const std::size_t at = out_.size();
    x.fmt(out_);
    if (start == Start::AfterSpace && out_.size() > at && out_[at] == '[') {
      // "[Book]Sheet!" after a space would not read as an intersection: quote the prefix.
      out_.resize(at);
      x.fmt_quoted(out_);
    } else if (start == Start::AfterWordColon && out_.size() > at &&
               (out_[at] == '\'' || (out_[at] == '[' && !written_as_bracket_then_sheet(x)))) {
      // A quoted prefix after "Name:", or a bracket group with no sheet after it ("[0]!"),
      // would read as a 3-D span: write the bracket group and a sheet prefix apart when that
      // reads back the same.
      out_.resize(at);
      x.fmt_bracketed(out_);
    }
  }

  static bool written_as_bracket_then_sheet(const External& x) {
    bool quote = false;
    const std::string prefix = x.prefix_text(quote);
    return quote || bracket_then_sheet(prefix + "!");
  }

  void leaf(const Expr& e) {
    switch (e.kind()) {
      case Expr::Kind::Number: write_number(std::get<Number>(e.node).value, out_); return;
      case Expr::Kind::Text: {
        out_.push_back('"');
        for (char c : std::get<Text>(e.node).value) {
          if (c == '"') out_.push_back('"');
          out_.push_back(c);
        }
        out_.push_back('"');
        return;
      }
      case Expr::Kind::Bool: out_ += std::get<Bool>(e.node).value ? "TRUE" : "FALSE"; return;
      case Expr::Kind::Error: out_.append(error_text(std::get<Error>(e.node).value)); return;
      case Expr::Kind::Cell: out_ += std::get<Cell>(e.node).ref.text(); return;
      case Expr::Kind::Range: out_ += std::get<Range>(e.node).ref.text(); return;
      case Expr::Kind::Name: std::get<Name>(e.node).ref.fmt(out_); return;
      case Expr::Kind::Structured: std::get<Structured>(e.node).ref.fmt(out_); return;
      default: return;  // Missing: an omitted argument writes nothing
    }
  }

  bool canonical_;
  std::string& out_;
  std::vector<Task> tasks_;
};

}  // namespace

void NameRef::fmt(std::string& out) const {
  if (sheet) {
    out += reference::quote_sheet_if_needed(*sheet);
    out.push_back('!');
  }
  out += name;
}

void TableRef::fmt(std::string& out) const {
  if (table) out += *table;
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    write_item(items[i], out);
  }
  out.push_back(']');
}

std::string External::prefix_text(bool& quote) const {
  std::string text;
  quote = false;
  if (const auto* index = source.index()) {
    text.push_back('[');
    text += std::to_string(index->number);
    text.push_back(']');
    if (sheet) {
      text += *sheet;
      quote = needs_quotes(*sheet);
    }
    return text;
  }
  const auto& book = *source.workbook();
  const std::string dir = book.dir.value_or("");
  quote = !dir.empty() || needs_quotes(book.file) || (sheet && needs_quotes(*sheet));
  if (sheet) {
    text = dir + "[" + book.file + "]" + *sheet;
    // A sheet holding "]" or a file name holding brackets can make that text read as
    // another split; the bare file form and the sheet-less bracket form read back exactly
    // in the cases where the first does not.
    if (reads_back(text, *this)) return text;
    for (std::string other : {dir + book.file, dir + "[" + book.file + "]"}) {
      if (reads_back(other, *this)) return other;
    }
    return text;
  }
  text = dir + book.file;
  if (!reads_back(text, *this)) {
    std::string bracketed = dir + "[" + book.file + "]";
    if (reads_back(bracketed, *this)) return bracketed;
  }
  return text;
}

void External::fmt(std::string& out) const {
  bool quote = false;
  const std::string prefix = prefix_text(quote);
  write_prefix(prefix, quote, out);
  inner->fmt(out);
}

void External::fmt_quoted(std::string& out) const {
  bool quote = false;
  const std::string prefix = prefix_text(quote);
  write_prefix(prefix, true, out);
  inner->fmt(out);
}

void External::fmt_bracketed(std::string& out) const {
  // Candidates: the prefix split after one of its "]" into a bracket group and a sheet
  // (quoted on its own if need be), the whole prefix unquoted, and the prefix without its
  // sheet split the same way (a file prefix without a sheet names the file's stem sheet). The
  // first that reads as a bracket group and a sheet prefix naming this workbook and sheet is
  // written.
  std::vector<std::string> candidates;
  std::string bare;
  if (!(source.workbook() && source.workbook()->dir)) {
    bare.push_back('[');
    if (const auto* index = source.index()) {
      bare += std::to_string(index->number);
    } else {
      bare += source.workbook()->file;
    }
    bare += "]";
  }
  const auto split = [&candidates](const std::string& whole) {
    for (std::size_t k = whole.find(']'); k != std::string::npos; k = whole.find(']', k + 1))
      candidates.push_back(whole.substr(0, k + 1) + reference::quote_sheet_if_needed(whole.substr(k + 1)) + "!");
  };
  if (!bare.empty()) split(sheet ? bare + *sheet : bare);
  bool quote = false;
  candidates.push_back(prefix_text(quote) + "!");
  if (!bare.empty() && sheet) split(bare);
  for (const auto& written : candidates) {
    const auto toks = lexer::lex(written);
    if (bracket_then_sheet(written) && reads_back((*toks)[0].text + (*toks)[1].text, *this)) {
      out += written;
      inner->fmt(out);
      return;
    }
  }
  fmt(out);
}

namespace {

// Whether `first` reads as one word that is not a cell address, so that it can start a
// span written as word, ":" and sheet prefix.
bool spells_span_start(std::string_view first) {
  const auto toks = lexer::lex(first);
  return toks && toks->size() == 1 && (*toks)[0].is(lexer::Tok::Kind::Word) && (*toks)[0].text == first &&
         !reference::parse_a1(first);
}

}  // namespace

void Span3D::fmt(std::string& out) const {
  const std::string both = first + ":" + last;
  const auto prefix = xref::parse_prefix(both);
  const auto* span = std::get_if<xref::Prefix::Span>(&prefix.v);
  if ((span && span->first == first && span->last == last) || !spells_span_start(first)) {
    write_prefix(reference::quote_sheet_if_needed(both), false, out);
    inner->fmt(out);
    return;
  }
  // Only a span written as word, ":" and sheet prefix ("Jan:'x.csv'!A1") can hold a last
  // sheet that the quoted whole would read as something else; write it that way again.
  fmt_spelled(out);
}

void Span3D::fmt_spelled(std::string& out) const {
  if (!spells_span_start(first)) {
    fmt(out);
    return;
  }
  out += first;
  out.push_back(':');
  write_prefix(last, true, out);
  inner->fmt(out);
}

void Expr::fmt(std::string& out) const { Writer(false, out).write(*this, 0, false, Start::Any); }

std::string Expr::display() const {
  std::string out;
  fmt(out);
  return out;
}

void Expr::render(int precedence, bool right, std::string& out) const {
  Writer(true, out).write(*this, precedence, right, Start::Any);
}

std::string Expr::render(int precedence, bool right) const {
  std::string out;
  render(precedence, right, out);
  return out;
}

std::string Expr::formula_text() const { return render(0, false); }

}  // namespace engine_core::ast
