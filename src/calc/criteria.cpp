/*
 * Decides which cells satisfy a spreadsheet criterion such as ">=5" or "a*", and sums, averages or
 * picks extremes over the cells that do. `criterion` parses the criterion value once into an
 * operator, a typed value and perhaps a wildcard pattern; `passes` then tests each cell against
 * that result. The range functions read cells into flat lists, select by position and hand the
 * numbers to `aggregate`, which picks the operation by function name. Wildcards are matched on
 * UTF-16 units, held in a buffer that each thread reuses.
 */
#include "calc/criteria.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "calc/coerce.h"
#include "calc/eval_operator.h"
#include "engine_core/reference.h"
#include "engine_core/unicode.h"

namespace calc::criteria {

using value::Area;
using value::ErrorValue;
using value::ExcelError;
using value::Flow;

namespace {

namespace uc = engine_core::unicode;

// The kinds criteria tell apart: the two empty kinds are one.
enum class Class : std::uint8_t { Empty, Number, Text, Logical, Error };

Class class_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return Class::Empty;
    case Value::Kind::Number: return Class::Number;
    case Value::Kind::Text: return Class::Text;
    case Value::Kind::Logical: return Class::Logical;
    case Value::Kind::Error: return Class::Error;
  }
  return Class::Empty;
}

Value value_error() { return Value::error(ErrorValue::Value); }

// A decimal floating-point number filling the whole text: optional sign, digits with an
// optional point, optional exponent, or the words inf, infinity and nan (any case).
std::optional<double> read_decimal(std::string_view s) {
  bool negative = false;
  // `from_chars` takes a leading minus but no plus, so either sign is removed here and put back by
  // `sign`. A second sign is then no digit and fails the grammar.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto sign = [&](double x) { return negative ? -x : x; };
  if (uc::ascii_iequal(s, "inf") || uc::ascii_iequal(s, "infinity"))
    return sign(std::numeric_limits<double>::infinity());
  if (uc::ascii_iequal(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // The grammar is checked here; from_chars would also take what is not a plain decimal.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && uc::is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && uc::is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    const std::size_t start = i;
    while (i < s.size() && uc::is_ascii_digit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double x = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
  // On a range error `from_chars` leaves `x` unset, so the exponent's sign picks the result:
  // "1e-400" gives 0 and "1e400" infinity, which `criterion` then refuses as a number.
  if (res.ec == std::errc::result_out_of_range)
    x = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  else if (res.ec != std::errc() || res.ptr != s.data() + s.size())
    return std::nullopt;
  return sign(x);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Steps back over UTF-8 continuation bytes to the lead byte, so that a white-space character
    // of several bytes is decoded and removed whole.
    std::size_t pos = s.size() - 1;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    std::size_t p = pos;
    if (!uc::is_white_space(uc::next(s, p))) break;
    s = s.substr(0, pos);
  }
  return s;
}

bool is_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Half of a surrogate pair has no case of its own, so surrogates match by exact value, while other
// units may differ in case.
bool unit_eq(std::uint32_t a, std::uint32_t b) {
  return a == b || (!is_surrogate(a) && !is_surrogate(b) && fold_eq(a, b));
}

// The UTF-16 units of a text, into a per-thread buffer that keeps its storage.
const std::u16string& utf16_units(std::string_view text) {
  // The returned reference points into this buffer, so the next call on the same thread overwrites
  // the text a caller still holds.
  thread_local std::u16string buf;
  buf.clear();
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = uc::next(text, pos);
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      buf.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      buf.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      buf.push_back(static_cast<char16_t>(c));
    }
  }
  return buf;
}

// Splits characters the same way as `utf16_units`, so pattern and text line up unit by unit.
// U+1F600 becomes D83D and DE00, and a "?" covers just one of the two.
void push_literal(Pattern& out, char32_t c) {
  if (c >= 0x10000) {
    const char32_t v = c - 0x10000;
    out.push_back({Wild::Tag::Literal, static_cast<std::uint32_t>(0xD800 + (v >> 10))});
    out.push_back({Wild::Tag::Literal, static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF))});
  } else {
    out.push_back({Wild::Tag::Literal, static_cast<std::uint32_t>(c)});
  }
}

// A number that is not finite is #NUM!; a subnormal number or −0 is 0.
Value number_result(double x) {
  if (!std::isfinite(x)) return Value::error(ErrorValue::Num, value::kNotFinite);
  if (x == 0 || std::fpclassify(x) == FP_SUBNORMAL) return Value::number(0);
  return Value::number(x);
}

// The values of an area, in read order, into `out`.
void read_area(const value::Sheets& cells, const Area& area, std::vector<Value>& out) {
  out.clear();
  // Room for what a sheet plausibly holds, not for every cell of a whole-grid reference.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(area.size(), std::uint64_t{1} << 16)));
  cells.visit(area, [&](const Value& v) {
    out.push_back(v);
    return Flow::Continue;
  });
}

}  // namespace

// ---- Reading a criterion ----

Criterion criterion(const Value& v) {
  Criterion c;
  const auto* t = v.as<value::Text>();
  // A value that is not text has no operator to parse and is kept with its own type.
  if (!t) {
    c.value = v;
    c.bare = true;
    return c;
  }
  std::string_view s = uc::trim(t->view());
  bool equality = true;
  // The two-character operators are tried first; otherwise ">=5" would be taken as ">" followed by
  // the text "=5". "<>" leaves `equality` true, so wildcards work in negated criteria too.
  if (s.starts_with(">=")) {
    c.ordering = Ordering::Greater, c.or_equal = true, equality = false;
    s.remove_prefix(2);
  } else if (s.starts_with("<=")) {
    c.ordering = Ordering::Less, c.or_equal = true, equality = false;
    s.remove_prefix(2);
  } else if (s.starts_with("<>")) {
    c.negate = true;
    s.remove_prefix(2);
  } else if (s.starts_with("<")) {
    c.ordering = Ordering::Less, equality = false;
    s.remove_prefix(1);
  } else if (s.starts_with(">")) {
    c.ordering = Ordering::Greater, equality = false;
    s.remove_prefix(1);
  } else if (s.starts_with("=")) {
    s.remove_prefix(1);
  } else {
    c.bare = true;
  }
  const std::string_view rest = uc::trim(s);

  // A number: a trailing percent sign divides by 100; dollar signs anywhere are dropped.
  std::string_view num = rest;
  bool percent = false;
  if (num.ends_with('%')) {
    num.remove_suffix(1);
    num = trim_end(num);
    percent = true;
  }
  std::string without_dollars;
  without_dollars.reserve(num.size());
  for (char ch : num)
    if (ch != '$') without_dollars.push_back(ch);
  // The typed readings are tried in the order number, logical, error, and what is left is text.
  // ">= $5%" drops the percent sign and the dollar, reads 5 and stores 0.05 with Greater and
  // `or_equal`. Words such as "inf" and "nan" are read but not finite, so they go on to the later
  // readings.
  if (const auto x = read_decimal(uc::trim(without_dollars)); x && std::isfinite(*x)) {
    c.value = Value::number(percent ? *x / 100 : *x);
    return c;
  }
  if (uc::ascii_iequal(rest, "true") || uc::ascii_iequal(rest, "false")) {
    c.value = Value::logical(uc::ascii_iequal(rest, "true"));
    return c;
  }
  if (const auto kind = engine_core::ast::parse_error(rest)) {
    c.value = Value::error(*kind);
    return c;
  }
  c.value = Value::text(rest);
  // A lone "~" also calls for a pattern, since it may escape a wildcard. After "<" or ">" these
  // characters stay ordinary text: ">a*" compares with the two-character text "a*".
  if (equality && rest.find_first_of("*?~") != std::string_view::npos) c.pattern = compile_wild(rest);
  return c;
}

// ---- Testing a value ----

bool Criterion::equals(const Value& v) const {
  // A text cell can equal a numeric criterion when its text reads as that number, so the text "5"
  // matches the criterion 5. This has to come before the class comparison below, which would
  // reject the pair.
  if (const auto* t = v.as<value::Text>()) {
    if (const auto* n = value.as<double>()) {
      const auto read = coerce::text_to_number_at(t->view(), {});
      return read && *read == *n;
    }
  }
  // An error cell matches a text criterion by its spelling, ASCII case aside, and an error
  // criterion by kind.
  if (const auto* e = v.as<ExcelError>()) {
    if (const auto* t = value.as<value::Text>()) return uc::ascii_iequal(e->text(), t->view());
    if (const auto* ce = value.as<ExcelError>()) return e->kind == ce->kind;
  }
  if (class_of(v) != class_of(value)) return false;
  return eval_operator::compare(v, value) == std::weak_ordering::equivalent;
}

bool Criterion::passes(const Value& v) const {
  const auto* ct = value.as<value::Text>();
  // An empty criterion text has three meanings. "<>" passes whatever is not of an empty kind,
  // including a cell holding empty text; "=" passes the empty kinds alone; a bare empty text
  // passes the empty kinds and empty text. With "<" or ">" the test falls through to the ordered
  // comparison.
  if (ordering == Ordering::None && ct && ct->view().empty()) {
    if (negate) return !v.is_empty_kind();
    if (!bare) return v.is_empty_kind();
    const auto* vt = v.as<value::Text>();
    return v.is_empty_kind() || (vt && vt->view().empty());
  }
  if (pattern) {
    const auto* vt = v.as<value::Text>();
    // Patterns match text alone, so the number 5 fails "a*" and passes "<>a*".
    if (!vt) return negate;
    return glob_match(*pattern, vt->view()) != negate;
  }
  // A criterion that is itself an empty value passes nothing, not even empty cells.
  if (value.is_empty_kind()) return false;
  // The class is compared before `equals` can convert text to a number. The text "5" therefore
  // passes "<>5" although it also passes "5".
  if (negate) return class_of(v) != class_of(value) || !equals(v);
  if (ordering == Ordering::None) return equals(v);
  // Ordered tests compare within one class and convert nothing: the text "7" fails ">5". Error
  // criteria have no order.
  if (value.is_error() || class_of(v) != class_of(value)) return false;
  const auto o = eval_operator::compare(v, value);
  if (o == std::weak_ordering::equivalent) return or_equal;
  return (o == std::weak_ordering::greater) == (ordering == Ordering::Greater);
}

// ---- Wildcards and case ----

Pattern compile_wild(std::string_view text) {
  Pattern out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = uc::next(text, pos);
    if (c == '*') {
      out.push_back({Wild::Tag::Run, 0});
    } else if (c == '?') {
      out.push_back({Wild::Tag::One, 0});
    } else if (c == '~') {
      // A tilde escapes a following "*", "?" or "~" and otherwise stands for itself: "a~*b?"
      // becomes the literals a, * and b, then One. Looking at a single byte is enough because all
      // three are ASCII.
      if (pos < text.size() && (text[pos] == '*' || text[pos] == '?' || text[pos] == '~')) {
        out.push_back({Wild::Tag::Literal, static_cast<std::uint32_t>(text[pos])});
        ++pos;
      } else {
        out.push_back({Wild::Tag::Literal, '~'});
      }
    } else {
      push_literal(out, c);
    }
  }
  return out;
}

// Matches the whole text without recursion, remembering just the latest "*". On a mismatch that
// star takes one more unit and matching resumes behind it. For "a*bc" on "abbc", the star first
// takes nothing, "c" fails on the second b, the star takes the first b, and "bc" then fits.
bool glob_match(const Pattern& pattern, std::string_view text) {
  const std::u16string& units = utf16_units(text);
  const std::size_t np = pattern.size(), nt = units.size();
  std::size_t p = 0, t = 0;
  std::size_t star_p = 0, star_t = 0;
  bool have_star = false;
  while (t < nt) {
    if (p < np) {
      const Wild& w = pattern[p];
      if (w.tag == Wild::Tag::Run) {
        have_star = true, star_p = p, star_t = t;
        ++p;
        continue;
      }
      if (w.tag == Wild::Tag::One || unit_eq(w.unit, units[t])) {
        ++p, ++t;
        continue;
      }
    }
    if (!have_star) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < np && pattern[p].tag == Wild::Tag::Run) ++p;
  // With the text used up, trailing stars match nothing; any other pattern element left over means
  // failure.
  return p == np;
}

bool fold_eq(char32_t a, char32_t b) {
  if (a == b) return true;
  // This shortcut needs both sides to be ASCII; a mixed pair still goes through the full mapping,
  // where the two may share an upper case.
  if (a < 0x80 && b < 0x80) return uc::ascii_lower(static_cast<char>(a)) == uc::ascii_lower(static_cast<char>(b));
  return uc::full_upper(a) == uc::full_upper(b);
}

// Changes case one character at a time and keeps a character whose mapping is longer than one:
// upper-casing "ß" leaves it alone, as "SS" would be two characters.
std::string simple_case(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = uc::next(text, pos);
    if (c < 0x80) {
      out.push_back(upper ? uc::ascii_upper(static_cast<char>(c)) : uc::ascii_lower(static_cast<char>(c)));
      continue;
    }
    const uc::CaseMapping m = upper ? uc::full_upper(c) : uc::full_lower(c);
    if (m.size == 1)
      uc::append(out, m.chars[0]);
    else
      out.append(text.substr(start, pos - start));  // several characters: kept as it was
  }
  return out;
}

// ---- Range operations ----

Value sumif(std::string_view name, std::span<const Operand> args, const sheet::Ctx& ctx) {
  if (args.size() < 2) return value_error();
  const auto* range = args[0].as<Operand::Reference>();
  if (!range) return value_error();
  const Criterion crit = criterion(functions::scalar(args[1], ctx));
  const value::Sheets& cells = functions::cells_of(ctx);
  const Area& a = range->area;
  const auto rows = static_cast<std::size_t>(a.rows()), cols = static_cast<std::size_t>(a.columns());

  std::vector<Value> tested;
  read_area(cells, a, tested);
  std::vector<Value> summed_store;
  // Without a third argument the tested cells are also the ones summed.
  const std::vector<Value>* summed = &tested;
  std::size_t summed_rows = rows, summed_cols = cols;
  if (args.size() >= 3) {
    const auto* sum_range = args[2].as<Operand::Reference>();
    if (!sum_range) return value_error();
    // The first range's size placed at the value range's first cell; what would lie beyond
    // the grid does not exist.
    namespace grid = engine_core::reference;
    const Area& s = sum_range->area;
    Area placed = s;
    // With a tested range of A1:A10 and a value range starting at C5, the cells summed are C5:C14,
    // whatever size the value range was given. The 64-bit minimum cuts the rectangle at the grid's
    // edge.
    placed.last_col = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.first_col + cols - 1, grid::kLastCol));
    placed.last_row = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.first_row + rows - 1, grid::kLastRow));
    summed_rows = static_cast<std::size_t>(placed.rows());
    summed_cols = static_cast<std::size_t>(placed.columns());
    read_area(cells, placed, summed_store);
    summed = &summed_store;
  }

  std::vector<double> numbers;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (r >= summed_rows || c >= summed_cols) continue;
      if (!crit.passes(tested[r * cols + c])) continue;
      // The two lists have separate row widths, because clipping can make the value rectangle
      // narrower than the tested one. Both indexes rely on values arriving row by row, one per
      // cell.
      const Value& v = (*summed)[r * summed_cols + c];
      // Text, logicals and empties in selected cells are ignored. The first selected error in row
      // order becomes the result, while errors beside cells that fail the criterion do not matter.
      if (const auto* n = v.as<double>())
        numbers.push_back(*n);
      else if (v.is_error())
        return v;
    }
  }
  return aggregate(name, numbers);
}

// Returns the ascending positions, counted in visiting order, of the cells that pass every range
// and criterion pair. No pairs give an empty list, and an odd number of arguments gives #VALUE!.
functions::Read<std::vector<std::size_t>> ifs_matches(std::span<const Operand> args, const sheet::Ctx& ctx) {
  std::vector<std::size_t> out;
  if (args.empty()) return out;
  if (args.size() % 2 != 0) return tl::make_unexpected(ExcelError::of(ErrorValue::Value));
  const value::Sheets& cells = functions::cells_of(ctx);
  // Every range is checked before any cell is read.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const auto* r = args[i].as<Operand::Reference>();
    if (!r) return tl::make_unexpected(ExcelError::of(ErrorValue::Value));
    // Comparing each range with the one before it makes all shapes equal. The earlier argument is
    // known to be a reference, since the previous round checked it.
    if (i > 0) {
      const Area& prev = args[i - 2].as<Operand::Reference>()->area;
      if (r->area.rows() != prev.rows() || r->area.columns() != prev.columns())
        return tl::make_unexpected(ExcelError::of(ErrorValue::Value));
    }
  }
  // Every cell starts as a match and each pair can only clear marks, so the criteria combine as a
  // logical AND.
  std::vector<std::uint8_t> marks(static_cast<std::size_t>(args[0].as<Operand::Reference>()->area.size()), 1);
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const Criterion crit = criterion(functions::scalar(args[i + 1], ctx));
    std::size_t k = 0;
    cells.visit(args[i].as<Operand::Reference>()->area, [&](const Value& v) {
      if (k >= marks.size()) return Flow::Stop;
      if (marks[k] && !crit.passes(v)) marks[k] = 0;
      // The position advances for cleared cells too; otherwise later values would be tested
      // against the wrong marks.
      ++k;
      return Flow::Continue;
    });
  }
  for (std::size_t k = 0; k < marks.size(); ++k)
    if (marks[k]) out.push_back(k);
  return out;
}

Value ifs_aggregate(std::string_view name, std::span<const Operand> args, const sheet::Ctx& ctx) {
  if (args.empty()) return value_error();
  const auto* range = args[0].as<Operand::Reference>();
  if (!range) return value_error();
  const auto matches = ifs_matches(args.subspan(1), ctx);
  if (!matches) return Value::error(matches.error());
  if (args.size() >= 2) {
    // `ifs_matches` has succeeded by now, which proves that this argument is a reference. Equal
    // shapes let its positions index the value range directly.
    const Area& first = args[1].as<Operand::Reference>()->area;
    if (first.rows() != range->area.rows() || first.columns() != range->area.columns()) return value_error();
  }
  std::vector<Value> values;
  read_area(functions::cells_of(ctx), range->area, values);
  std::vector<double> numbers;
  for (std::size_t k : *matches) {
    // Positions ascend, so once one lies past the values read, the rest do too.
    if (k >= values.size()) break;
    const Value& v = values[k];
    if (const auto* n = v.as<double>())
      numbers.push_back(*n);
    else if (v.is_error())
      return v;
  }
  return aggregate(name, numbers);
}

// Names are compared exactly, in capitals, and an unlisted one gives #VALUE!. With no numbers
// selected, sums and extremes give 0 while averages give #DIV/0!.
Value aggregate(std::string_view name, std::span<const double> numbers) {
  if (name == "SUMIF" || name == "SUMIFS") return number_result(functions::sum_left_to_right(numbers));
  if (name == "AVERAGEIF" || name == "AVERAGEIFS") {
    if (numbers.empty()) return Value::error(ErrorValue::Div0);
    return number_result(functions::sum_left_to_right(numbers) / static_cast<double>(numbers.size()));
  }
  const bool largest = name == "MAXIFS";
  if (largest || name == "MINIFS") {
    if (numbers.empty()) return Value::number(0);
    double best = numbers.front();
    for (double x : numbers.subspan(1)) best = largest ? std::fmax(best, x) : std::fmin(best, x);
    return number_result(best);
  }
  return value_error();
}

bool matches_database_criterion(const Value& v, const Value& criteria_cell) {
  Criterion c = criterion(criteria_cell);
  if (const auto* t = criteria_cell.as<value::Text>()) {
    const std::string_view trimmed = uc::trim(t->view());
    const bool operator_first = trimmed.starts_with('>') || trimmed.starts_with('<') || trimmed.starts_with('=');
    // Text without a leading operator matches as a prefix: "Sm" gets a trailing Run and accepts
    // "Smith", while "=Sm" needs the whole text. A criterion read as a number, logical or error
    // keeps its ordinary test.
    if (const auto* ct = c.value.as<value::Text>(); ct && !operator_first) {
      Pattern p = compile_wild(ct->view());
      p.push_back({Wild::Tag::Run, 0});
      c.pattern = std::move(p);
    }
  }
  return c.passes(v);
}

}  // namespace calc::criteria
