#include "calc/functions/criteria.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "calc/eval/routes.h"
#include "calc/value/coerce.h"
#include "calc/value/date_parse.h"
#include "calc/eval/eval_operator.h"
#include "calc/value/quirks.h"
#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"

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
  if (res.ec == std::errc::result_out_of_range)
    x = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  else if (res.ec != std::errc() || res.ptr != s.data() + s.size())
    return std::nullopt;
  return sign(x);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // The last character as `next` reads it: a lead byte with the continuation bytes it
    // takes, or else the last byte alone (a stray continuation byte is no white space).
    std::size_t pos = s.size() - 1;
    while (pos > 0 && s.size() - pos < 4 && uc::is_continuation(s[pos])) --pos;
    std::size_t p = pos;
    const char32_t c = uc::next(s, p);
    if (p != s.size() || !uc::is_white_space(c)) break;
    s = s.substr(0, pos);
  }
  return s;
}

bool is_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

bool unit_eq(std::uint32_t a, std::uint32_t b) {
  return a == b || (!is_surrogate(a) && !is_surrogate(b) && fold_eq(a, b));
}

// The UTF-16 units of a text, into a per-thread buffer that keeps its storage.
const std::u16string& utf16_units(std::string_view text) {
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

}  // namespace

void compile_into(std::string_view text, Pattern& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = uc::next(text, pos);
    if (c == '*') {
      out.push_back({Wild::Tag::Run, 0});
    } else if (c == '?') {
      out.push_back({Wild::Tag::One, 0});
    } else if (c == '~') {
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
}

namespace {

// A criterion that views its text and pattern instead of owning them, as the range
// operations read it for one call: reading and testing it allocate nothing. The value it was
// read from and the pattern it points to must outlive it.
struct View {
  Value value;            // the number, logical, error or empty kind; unused for a text
  std::string_view text;  // the text of a text criterion
  bool is_text = false;
  const Pattern* pattern = nullptr;
  bool or_equal = false;
  bool negate = false;
  bool bare = false;
  Ordering ordering = Ordering::None;

  Class kind() const { return is_text ? Class::Text : class_of(value); }
  bool passes(const Value& v) const;
  bool equals(const Value& v) const;
  // A value of the criterion's own kind against the criterion's value.
  std::weak_ordering order(const Value& v) const {
    if (is_text) return eval_operator::compare_texts(v.as<value::Text>()->view(), text);
    return eval_operator::compare(v, value);
  }
};

bool View::equals(const Value& v) const {
  if (const auto* t = v.as<value::Text>()) {
    if (const auto* n = value.as<double>()) {
      const auto read = coerce::text_to_number_at(t->view(), {});
      return read && *read == *n;
    }
  }
  if (const auto* e = v.as<ExcelError>()) {
    if (is_text) return uc::ascii_iequal(e->text(), text);
    if (const auto* ce = value.as<ExcelError>()) return e->kind == ce->kind;
  }
  if (class_of(v) != kind()) return false;
  return order(v) == std::weak_ordering::equivalent;
}

bool View::passes(const Value& v) const {
  if (ordering == Ordering::None && is_text && text.empty()) {
    if (negate) return !v.is_empty_kind();
    if (!bare) return v.is_empty_kind();
    const auto* vt = v.as<value::Text>();
    return v.is_empty_kind() || (vt && vt->view().empty());
  }
  if (pattern) {
    const auto* vt = v.as<value::Text>();
    if (!vt) return negate;
    return glob_match(*pattern, vt->view()) != negate;
  }
  if (!is_text && value.is_empty_kind()) return false;
  if (negate) return class_of(v) != kind() || !equals(v);
  if (ordering == Ordering::None) return equals(v);
  if (kind() == Class::Error || class_of(v) != kind()) return false;
  const auto o = order(v);
  if (o == std::weak_ordering::equivalent) return or_equal;
  return (o == std::weak_ordering::greater) == (ordering == Ordering::Greater);
}

// The criterion the argument's one value gives. A wildcard text compiles into `pattern`; the
// criterion's text views `v`. Dates and times written in the criterion read in the workbook's
// date system (never by the clock: a criterion does not change from run to run).
View read(const Value& v, Pattern& pattern, bool date1904) {
  View c;
  const auto* t = v.as<value::Text>();
  if (!t) {
    c.value = v;
    c.bare = true;
    return c;
  }
  std::string_view s = uc::trim(t->view());
  bool equality = true;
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
  if (!equality && rest.empty()) {
    // A comparison operator with nothing to compare against (">", "<=") matches nothing at
    // all: no number, no text, not even an empty text. The empty value passes nothing.
    c.value = Value::empty();
    return c;
  }

  // A number: a trailing percent sign divides by 100; dollar signs anywhere are dropped.
  std::string_view num = rest;
  bool percent = false;
  if (num.ends_with('%')) {
    num.remove_suffix(1);
    num = trim_end(num);
    percent = true;
  }
  if (num.find('$') != std::string_view::npos) {
    thread_local std::string without_dollars;  // keeps its storage; nothing here calls back
    without_dollars.clear();
    for (char ch : num)
      if (ch != '$') without_dollars.push_back(ch);
    num = without_dollars;
  }
  if (const auto x = read_decimal(uc::trim(num)); x && std::isfinite(*x)) {
    c.value = Value::number(percent ? *x / 100 : *x);
    return c;
  }
  // A date or time (">=2024-07-01", "<1/15/2024 12:00") compares as its serial number.
  if (const auto serial = date_parse::parse_text_us_in(rest, date_parse::DateSettings{std::nullopt, date1904})) {
    c.value = Value::number(*serial);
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
  c.is_text = true;
  c.text = rest;
  if (equality && rest.find_first_of("*?~") != std::string_view::npos) {
    compile_into(rest, pattern);
    c.pattern = &pattern;
  }
  return c;
}

View view_of(const Criterion& c) {
  View w;
  if (const auto* t = c.value.as<value::Text>()) {
    w.is_text = true;
    w.text = t->view();
  } else {
    w.value = c.value;
  }
  if (c.pattern) w.pattern = &*c.pattern;
  w.or_equal = c.or_equal, w.negate = c.negate, w.bare = c.bare, w.ordering = c.ordering;
  return w;
}

// The storage of one range operation: the match marks and a compiled pattern. A call borrows
// the thread's own, which keeps its capacity from call to call. Nothing here evaluates a
// formula, but a call that ever ran inside another gets storage of its own rather than
// overwriting what the outer call is still using.
class Scratch {
 public:
  Scratch() : own_(depth()++ > 0) {}
  ~Scratch() { --depth(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // A cell a range holds: its position in the ranges' shape, the pair it belongs to, and
  // whether that pair's criterion passes it.
  struct Seen {
    std::uint64_t position = 0;
    std::uint32_t pair = 0;
    bool passes = false;
  };
  std::vector<std::uint8_t>& marks() { return store().marks; }
  std::vector<std::uint64_t>& held() { return store().held; }
  std::vector<Seen>& seen() { return store().seen; }
  std::vector<std::uint8_t>& empty_passes() { return store().empty_passes; }
  Pattern& pattern() { return store().pattern; }

 private:
  struct Store {
    std::vector<std::uint8_t> marks;
    std::vector<std::uint64_t> held;
    std::vector<Seen> seen;
    std::vector<std::uint8_t> empty_passes;
    Pattern pattern;
  };
  static int& depth() {
    thread_local int d = 0;
    return d;
  }
  static Store& pooled() {
    thread_local Store s;
    return s;
  }
  Store& store() { return own_ ? local_ : pooled(); }

  bool own_;
  Store local_;
};

// The conditional aggregates by function name, fed one number at a time in read order.
class Fold {
 public:
  explicit Fold(std::string_view name) : kind_(kind_of(name)) {}
  void add(double x) {
    sum_.add(x);
    best_ = count_ == 0 ? x : kind_ == Kind::Max ? std::fmax(best_, x) : std::fmin(best_, x);
    ++count_;
  }
  Value finish() const {
    switch (kind_) {
      case Kind::Sum: return number_result(sum_.finish());
      case Kind::Average:
        if (count_ == 0) return Value::error(ErrorValue::Div0);
        return number_result(sum_.finish() / static_cast<double>(count_));
      case Kind::Max:
      case Kind::Min: return count_ == 0 ? Value::number(0) : number_result(best_);
      case Kind::None: break;
    }
    return value_error();
  }

 private:
  enum class Kind : std::uint8_t { Sum, Average, Max, Min, None };
  static Kind kind_of(std::string_view name) {
    if (name == "SUMIF" || name == "SUMIFS") return Kind::Sum;
    if (name == "AVERAGEIF" || name == "AVERAGEIFS") return Kind::Average;
    if (name == "MAXIFS") return Kind::Max;
    if (name == "MINIFS") return Kind::Min;
    return Kind::None;
  }

  Kind kind_;
  quirks::AdditiveAccumulator sum_;
  double best_ = 0;
  std::uint64_t count_ = 0;
};

// Rows and columns of an area, counted from its top-left cell.
struct Extent {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::uint64_t size() const { return rows * cols; }
};

Extent shape_of(const Area& a) { return {a.rows(), a.columns()}; }

// The cells an area holds, in reading order, each with its row-major position in the area;
// the runs of cells holding nothing are passed over (the store tells them without reading
// them), so that a range as large as the grid costs what its sheet holds. A cell told on its
// own may still be empty.
template <class F>
bool visit_held(const value::Sheets& cells, const Area& a, F&& f) {
  std::uint64_t position = 0;
  return cells.visit_held(a, [&](const value::CellId&, const Value& v, std::uint64_t count) {
    const std::uint64_t at = position;
    position += count;
    return count == 1 ? f(at, v) : Flow::Continue;
  });
}

const Area& area_of(const Operand& range) { return range.as<Operand::Reference>()->area; }

bool same_shape(const Area& a, const Area& b) { return a.rows() == b.rows() && a.columns() == b.columns(); }

// Whether the arguments are (range, criterion) pairs whose ranges are references of one shape.
bool valid_pairs(std::span<const Operand> pairs) {
  if (pairs.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    if (!pairs[i].as<Operand::Reference>()) return false;
    if (!same_shape(area_of(pairs[i]), area_of(pairs[0]))) return false;
  }
  return true;
}

// Which positions of the ranges' shape every (range, criterion) pair matches, told for the
// positions where some range holds a cell (`held`, ascending); at every other position each
// range reads empty, so those positions all match or all fail (`rest`).
struct Matches {
  Extent shape;
  std::span<const std::uint64_t> held;
  std::span<const std::uint8_t> marks;  // per position of `held`
  bool rest = true;

  std::uint64_t count() const {
    const auto marked = static_cast<std::uint64_t>(std::count(marks.begin(), marks.end(), std::uint8_t{1}));
    return marked + (rest ? shape.size() - held.size() : 0);
  }
  // Answers for ascending positions, each in constant time on average.
  class Cursor {
   public:
    explicit Cursor(const Matches& m) : m_(m) {}
    bool at(std::uint64_t position) {
      while (k_ < m_.held.size() && m_.held[k_] < position) ++k_;
      return k_ < m_.held.size() && m_.held[k_] == position ? m_.marks[k_] != 0 : m_.rest;
    }

   private:
    const Matches& m_;
    std::size_t k_ = 0;
  };
};

// The criterion argument's one value. An empty cell given as the criterion is the number 0,
// as Excel reads it (COUNTIF(range, C1) with C1 empty counts the zeros); only an empty value
// that comes from no cell keeps the rule that it passes nothing.
Value criterion_argument(const Operand& argument, const sheet::Ctx& ctx) {
  Value v = functions::scalar(argument, ctx);
  const bool from_cell = argument.as<Operand::Reference>() != nullptr || argument.as<Operand::Union>() != nullptr;
  return from_cell && v.is_empty_kind() ? Value::number(0) : v;
}

// The pairs must be valid and at least one. Each criterion is read, then its range, pair by
// pair; only the cells the ranges hold are looked at.
Matches match(std::span<const Operand> pairs, const sheet::Ctx& ctx, Scratch& scratch) {
  const value::Sheets& cells = functions::cells_of(ctx);
  Matches m;
  m.shape = shape_of(area_of(pairs[0]));
  auto& seen = scratch.seen();
  seen.clear();
  // Per pair, whether its criterion passes an empty cell; how many pairs fail one.
  auto& empty_passes = scratch.empty_passes();
  empty_passes.clear();
  std::size_t failing_empty = 0;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const Value argument = criterion_argument(pairs[i + 1], ctx);
    const View crit = read(argument, scratch.pattern(), ctx.date1904);
    const auto pair = static_cast<std::uint32_t>(i / 2);
    visit_held(cells, area_of(pairs[i]), [&](std::uint64_t position, const Value& v) {
      seen.push_back({position, pair, crit.passes(v)});
      return Flow::Continue;
    });
    const bool passes = crit.passes(Value::empty());
    empty_passes.push_back(passes ? 1 : 0);
    if (!passes) ++failing_empty;
  }
  m.rest = failing_empty == 0;
  // Each range's cells come in ascending positions already: with one pair nothing moves.
  if (pairs.size() > 2)
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  auto& held = scratch.held();
  auto& marks = scratch.marks();
  held.clear();
  marks.clear();
  for (std::size_t k = 0; k < seen.size();) {
    const std::uint64_t position = seen[k].position;
    bool passes = true;
    std::size_t present_failing_empty = 0;  // pairs here whose criterion fails an empty cell
    for (; k < seen.size() && seen[k].position == position; ++k) {
      passes = passes && seen[k].passes;
      if (!empty_passes[seen[k].pair]) ++present_failing_empty;
    }
    // A pair that holds no cell here reads empty: it passes when its criterion passes empties.
    held.push_back(position);
    marks.push_back(passes && present_failing_empty == failing_empty ? 1 : 0);
  }
  m.held = held;
  m.marks = marks;
  return m;
}

// The name's fold of the numbers of `values` at the positions every pair matches; the first
// error at such a position is the result. The pairs must be valid and at least one.
Value fold_matching(std::string_view name, const Area& values, std::span<const Operand> pairs, const sheet::Ctx& ctx) {
  const value::Sheets& cells = functions::cells_of(ctx);
  Fold fold(name);
  std::optional<Value> error;
  const auto take = [&](const Value& v) {
    if (const auto* n = v.as<double>()) {
      fold.add(*n);
    } else if (v.is_error()) {
      error = v;
      return Flow::Stop;
    }
    return Flow::Continue;
  };
  Scratch scratch;
  if (pairs.size() == 2 && area_of(pairs[0]) == values) {
    // One criterion on the values themselves: a single pass, no marks.
    const Value argument = criterion_argument(pairs[1], ctx);
    const View crit = read(argument, scratch.pattern(), ctx.date1904);
    visit_held(cells, values, [&](std::uint64_t, const Value& v) { return crit.passes(v) ? take(v) : Flow::Continue; });
  } else {
    const Matches m = match(pairs, ctx, scratch);
    Matches::Cursor matched(m);
    visit_held(cells, values,
               [&](std::uint64_t position, const Value& v) { return matched.at(position) ? take(v) : Flow::Continue; });
  }
  return error ? *error : fold.finish();
}

}  // namespace

// ---- Reading a criterion ----

Criterion criterion(const Value& v, bool date1904) {
  Pattern pattern;
  const View w = read(v, pattern, date1904);
  Criterion c;
  c.value = w.is_text ? Value::text(w.text) : w.value;
  if (w.pattern) c.pattern = std::move(pattern);
  c.or_equal = w.or_equal, c.negate = w.negate, c.bare = w.bare, c.ordering = w.ordering;
  return c;
}

// ---- Testing a value ----

bool Criterion::equals(const Value& v) const { return view_of(*this).equals(v); }

bool Criterion::passes(const Value& v) const { return view_of(*this).passes(v); }

// ---- Wildcards and case ----

Pattern compile_wild(std::string_view text) {
  Pattern out;
  compile_into(text, out);
  return out;
}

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
  return p == np;
}

bool fold_eq(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) return uc::ascii_lower(static_cast<char>(a)) == uc::ascii_lower(static_cast<char>(b));
  return uc::full_upper(a) == uc::full_upper(b);
}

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
  Area placed = range->area;
  if (args.size() >= 3) {
    const auto* sum_range = args[2].as<Operand::Reference>();
    if (!sum_range) return value_error();
    placed = value_range_read(range->area, sum_range->area);
  }
  return fold_matching(name, placed, args.first(2), ctx);
}

value::Area value_range_read(const value::Area& criteria_range, const value::Area& value_range) {
  // What would lie beyond the grid does not exist.
  namespace grid = engine_core::reference;
  Area placed = value_range;
  placed.last_col = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{value_range.first_col} + criteria_range.columns() - 1, grid::kLastCol));
  placed.last_row = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{value_range.first_row} + criteria_range.rows() - 1, grid::kLastRow));
  return placed;
}

functions::Read<std::vector<std::size_t>> ifs_matches(std::span<const Operand> args, const sheet::Ctx& ctx) {
  std::vector<std::size_t> out;
  if (args.empty()) return out;
  // Every range is checked before any cell is read.
  if (!valid_pairs(args)) return tl::make_unexpected(ExcelError::of(ErrorValue::Value));
  Scratch scratch;
  const Matches m = match(args, ctx, scratch);
  if (!m.rest) {
    for (std::size_t k = 0; k < m.held.size(); ++k)
      if (m.marks[k]) out.push_back(static_cast<std::size_t>(m.held[k]));
    return out;
  }
  Matches::Cursor matched(m);
  for (std::uint64_t position = 0; position < m.shape.size(); ++position)
    if (matched.at(position)) out.push_back(static_cast<std::size_t>(position));
  return out;
}

functions::Read<std::uint64_t> ifs_count(std::span<const Operand> args, const sheet::Ctx& ctx) {
  if (args.empty()) return 0;
  if (!valid_pairs(args)) return tl::make_unexpected(ExcelError::of(ErrorValue::Value));
  Scratch scratch;
  return match(args, ctx, scratch).count();
}

Value ifs_aggregate(std::string_view name, std::span<const Operand> args, const sheet::Ctx& ctx) {
  if (args.empty()) return value_error();
  const auto* range = args[0].as<Operand::Reference>();
  if (!range) return value_error();
  const auto pairs = args.subspan(1);
  if (!valid_pairs(pairs)) return value_error();
  if (pairs.empty()) return Fold(name).finish();  // no criteria: no position matches
  if (!same_shape(area_of(pairs[0]), range->area)) return value_error();
  return fold_matching(name, range->area, pairs, ctx);
}

Value aggregate(std::string_view name, std::span<const double> numbers) {
  Fold fold(name);
  for (double x : numbers) fold.add(x);
  return fold.finish();
}

bool matches_database_criterion(const Value& v, const Value& criteria_cell, bool date1904) {
  Scratch scratch;
  View c = read(criteria_cell, scratch.pattern(), date1904);
  if (c.is_text) {
    const std::string_view trimmed = uc::trim(criteria_cell.as<value::Text>()->view());
    const bool operator_first = trimmed.starts_with('>') || trimmed.starts_with('<') || trimmed.starts_with('=');
    if (!operator_first) {
      Pattern& p = scratch.pattern();
      compile_into(c.text, p);
      p.push_back({Wild::Tag::Run, 0});
      c.pattern = &p;
    }
  }
  return c.passes(v);
}

}  // namespace calc::criteria
