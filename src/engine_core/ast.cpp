/*
 * Converts error literals to error values and back, gives operators their spelling, and renders an
 * expression tree as one line of nested text. The tables are indexed by the numeric value of an
 * enumerator, so their order must follow the enumerations exactly. The tree text is built by
 * recursion: a node formats its own fields through the small helpers and asks its child
 * expressions for theirs. The function at the end walks the same kind of tree to collect the names
 * of called functions.
 */
#include "engine_core/ast.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "engine_core/unicode.h"

namespace engine_core::ast {

// Matches the whole text without regard to ASCII case: the length of the upper-cased copy selects
// the few literals worth comparing. For example "#n/a" has length 4 and gives Na, while "#REF!A1"
// has length 7, equals none of the three literals there and ends as Other.
std::optional<ErrorValue> parse_error(std::string_view text) {
  // Must come first, because front() further down is undefined on an empty view.
  if (text.empty()) return std::nullopt;
  const std::string upper = unicode::ascii_upper(text);
  switch (upper.size()) {
    case 4:
      if (upper == "#N/A") return ErrorValue::Na;
      break;
    case 5:
      if (upper == "#REF!") return ErrorValue::Ref;
      if (upper == "#NUM!") return ErrorValue::Num;
      break;
    case 6:
      if (upper == "#NULL!") return ErrorValue::Null;
      if (upper == "#NAME?") return ErrorValue::Name;
      if (upper == "#CALC!") return ErrorValue::Calc;
      break;
    case 7:
      if (upper == "#DIV/0!") return ErrorValue::Div0;
      if (upper == "#VALUE!") return ErrorValue::Value;
      if (upper == "#SPILL!") return ErrorValue::Spill;
      break;
    default: break;
  }
  // Whatever else starts with '#' is still an error, even a lone "#". "#ERROR!", the text
  // error_text gives for the catch-all, also lands here and so reads back as Other.
  if (text.front() == '#') return ErrorValue::Other;
  return std::nullopt;
}

// The index is not checked, so a new enumerator needs its entry here and in kErrorNames at the
// same position. The returned view points at a string literal and stays valid.
std::string_view error_text(ErrorValue e) {
  static constexpr std::array<std::string_view, 10> kTexts{"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",  "#NAME?",
                                                           "#NUM!",  "#N/A",    "#SPILL!", "#CALC!", "#ERROR!"};
  return kTexts[static_cast<std::size_t>(e)];
}

// Shares its order with kBinNames: position 7 is "<>" here and "Ne" there.
std::string_view op_text(BinOp op) {
  static constexpr std::array<std::string_view, 12> kTexts{"+", "-",  "*", "/",  "^", "&",
                                                           "=", "<>", "<", "<=", ">", ">="};
  return kTexts[static_cast<std::size_t>(op)];
}

std::string_view op_text(UnOp op) { return op == UnOp::Neg ? "-" : "+"; }

namespace {

constexpr std::array<std::string_view, 10> kErrorNames{"Null", "Div0", "Value", "Ref",  "Name",
                                                       "Num",  "Na",   "Spill", "Calc", "Other"};
constexpr std::array<std::string_view, 12> kBinNames{"Add", "Sub", "Mul", "Div", "Pow", "Concat",
                                                     "Eq",  "Ne",  "Lt",  "Le",  "Gt",  "Ge"};
// Indexed by TableItem::Kind.
constexpr std::array<std::string_view, 7> kItemNames{"All",     "Data",   "Headers", "Totals",
                                                     "ThisRow", "Column", "Columns"};

// Wrapping a present string in Some keeps an empty one distinct from an absent one.
std::string opt_text(const std::optional<std::string>& s) {
  return s ? fmt::format("Some({})", books::quoted(*s)) : std::string("None");
}

// A reference without a name must hold a key, since the key is dereferenced unchecked.
std::string sheet_debug(const std::optional<reference::SheetRef>& s) {
  if (!s) return "None";
  if (const auto* n = s->name()) return fmt::format("Some(Named({}))", books::quoted(*n));
  return fmt::format("Some(Key({}))", s->sheet_key()->debug());
}

std::string cell_debug(const reference::CellRef& c) {
  return fmt::format("CellRef {{ sheet: {}, col: {}, row: {}, abs_col: {}, abs_row: {} }}", sheet_debug(c.sheet), c.col,
                     c.row, c.abs_col, c.abs_row);
}

// Without a format argument to_chars writes the shortest text that reads back as the same double,
// independent of locale: 1.0 gives "1", 100000 gives "1e+05". That never needs more than 24
// characters, so the buffer cannot overflow and the error code is not examined.
std::string number_debug(double v) {
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), res.ptr);
}

std::string list_debug(const std::vector<Expr>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += list[i].debug();
  }
  return out + "]";
}

// A source that is not a workbook must be an index, which is dereferenced unchecked.
std::string source_debug(const xref::XSource& s) {
  if (const auto* w = s.workbook())
    return fmt::format("Workbook {{ dir: {}, file: {} }}", opt_text(w->dir), books::quoted(w->file));
  return fmt::format("Index({})", s.index()->number);
}

}  // namespace

// The formula 1+2 gives "Binary(Add, Number(1), Number(2))". Call depth grows with the nesting of
// the expression.
std::string Expr::debug() const {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        // The tests must be `if constexpr`: the lambda is instantiated for each node type, and a
        // branch may name members that only its own type has.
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
            // Each item adds a non-empty name, so non-empty text means a separator is due.
            if (!items.empty()) items += ", ";
            items += kItemNames[static_cast<std::size_t>(it.kind)];
            if (it.kind == TableItem::Kind::Column) items += fmt::format("({})", books::quoted(it.first));
            if (it.kind == TableItem::Kind::Columns)
              items += fmt::format("({}, {})", books::quoted(it.first), books::quoted(it.second));
          }
          return fmt::format("Structured(TableRef {{ table: {}, items: [{}] }})", opt_text(n.ref.table), items);
        } else if constexpr (std::is_same_v<T, External>) {
          return fmt::format("External {{ source: {}, sheet: {}, inner: {} }}", source_debug(n.source),
                             opt_text(n.sheet), n.inner->debug());
        } else if constexpr (std::is_same_v<T, Span3D>) {
          return fmt::format("Span3D {{ first: {}, last: {}, inner: {} }}", books::quoted(n.first),
                             books::quoted(n.last), n.inner->debug());
        } else if constexpr (std::is_same_v<T, Group>) {
          // Parentheses stay visible: (1) prints as "Group(Number(1))", not "Number(1)".
          return fmt::format("Group({})", n.inner->debug());
        } else if constexpr (std::is_same_v<T, Unary>) {
          return fmt::format("Unary({}, {})", n.op == UnOp::Neg ? "Neg" : "Plus", n.operand->debug());
        } else if constexpr (std::is_same_v<T, Binary>) {
          return fmt::format("Binary({}, {}, {})", kBinNames[static_cast<std::size_t>(n.op)], n.left->debug(),
                             n.right->debug());
        } else if constexpr (std::is_same_v<T, Percent>) {
          return fmt::format("Percent({})", n.operand->debug());
        } else if constexpr (std::is_same_v<T, Call>) {
          return fmt::format("Call {{ name: {}, args: {} }}", books::quoted(n.name), list_debug(n.args));
        } else if constexpr (std::is_same_v<T, Apply>) {
          return fmt::format("Apply {{ callee: {}, args: {} }}", n.callee->debug(), list_debug(n.args));
        } else if constexpr (std::is_same_v<T, Array>) {
          // The outer bracket opened here is closed by the "]" in the format string below, so
          // {1,2;3} gives "Array([[Number(1), Number(2)], [Number(3)]])".
          std::string rows = "[";
          for (std::size_t i = 0; i < n.rows.size(); ++i) {
            if (i) rows += ", ";
            rows += list_debug(n.rows[i]);
          }
          return fmt::format("Array({}])", rows);
        } else {
          // Reached by any node type without a branch above, so a newly added one would print as
          // "Missing" too.
          return "Missing";
        }
      },
      node);
}

}  // namespace engine_core::ast

namespace engine_core::parser {

// Names are kept as the nodes store them, in walk order and with duplicates: a function called
// twice is listed twice. An Apply node has a callee expression instead of a name and adds nothing
// itself.
std::vector<std::string> called_functions(const ast::Expr& e) {
  std::vector<std::string> names;
  e.walk([&](const ast::Expr& n) {
    if (const auto* c = n.as<ast::Call>()) names.push_back(c->name);
  });
  return names;
}

}  // namespace engine_core::parser
