/*
 * Reads A1 text into zero-based column and row numbers held in the reference records, and writes
 * those records back as text. On the way in, the parsers strip an optional "$" and hand the rest
 * to letters_to_col or row_number, which apply the grid limits, so a parsed coordinate is inside
 * the grid. On the way out, CellRef::text joins the quoted sheet, "!" and the address, where rows
 * become one-based again. Text that does not fit gives an empty optional. Delta::rect turns a
 * stored range into a normalised rectangle for a moved cell.
 */
#include "engine_core/reference/reference.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "engine_core/reference/a1.h"
#include "engine_core/reference/unicode.h"

namespace engine_core::reference {

namespace {

// Reads a run of ASCII digits as an unsigned 32-bit number; nothing on overflow or when empty.
std::optional<std::uint32_t> read_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (!unicode::is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps n below 2^32, so the next step cannot overflow 64 bits
    // however long the run is. Leading zeros are accepted: "007" gives 7.
    if (n > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Base 26 without a zero digit: A is 1 and Z is 26, so "AA" is 1 * 26 + 1 = 27, index 26. "XFD" is
// 24 * 676 + 6 * 26 + 4 = 16384, index 16383, the last column; "XFE" fails.
std::optional<std::uint32_t> letters_to_col(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : letters) {
    const auto u = static_cast<unsigned char>(c);
    if (!unicode::is_ascii_letter(u)) return std::nullopt;
    n = n * 26 + static_cast<std::uint32_t>(unicode::ascii_upper(c) - 'A' + 1);
  }
  if (n < 1 || n > kColumns) return std::nullopt;
  return n - 1;
}

std::optional<std::uint32_t> row_number(std::string_view digits) {
  auto n = read_u32(digits);
  // Row "0" is refused here, so the subtraction below cannot wrap; "1048576" gives 1048575.
  if (!n || *n < 1 || *n > kRows) return std::nullopt;
  return *n - 1;
}

// Expects upper-case text, since only capital R and C are matched. The whole text must be
// consumed: "R2C" matches, "R2X" does not, and empty text fails because `any` stays false.
bool is_r1c1_like(std::string_view upper) {
  // R, C, R<n>, C<n>, R<n>C<n>, RC<n>, R<n>C, RC.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < upper.size() && unicode::is_ascii_digit(static_cast<unsigned char>(upper[i]))) ++i;
    return i > start;
  };
  bool any = false;
  if (i < upper.size() && upper[i] == 'R') {
    ++i;
    // The result is ignored because the number after the letter is optional.
    digits();
    any = true;
  }
  if (i < upper.size() && upper[i] == 'C') {
    ++i;
    digits();
    any = true;
  }
  return any && i == upper.size();
}

// Tests the shape only, one to three letters and then digits, without the grid limits. "XFE1" and
// "A0" therefore count too, although parse_a1 refuses them.
bool is_a1_like(std::string_view upper) {
  std::size_t letters = 0;
  while (letters < upper.size() && unicode::is_ascii_letter(static_cast<unsigned char>(upper[letters]))) ++letters;
  if (letters < 1 || letters > 3 || letters == upper.size()) return false;
  for (std::size_t i = letters; i < upper.size(); ++i) {
    if (!unicode::is_ascii_digit(static_cast<unsigned char>(upper[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> col_to_index(std::string_view letters) { return letters_to_col(letters); }

std::string index_to_col(std::uint32_t col) {
  // Seven letters are enough for the largest 32-bit column, so eight places suffice.
  std::array<char, 8> buf{};
  std::size_t len = 0;
  std::uint64_t n = col;
  while (true) {
    buf[len++] = static_cast<char>('A' + n % 26);
    if (n < 26) break;
    // The -1 makes up for the missing zero digit. For 27: 27 % 26 = 1 writes "B", 27 / 26 - 1 = 0
    // writes "A", and reversing gives "AB".
    n = n / 26 - 1;
  }
  std::string out(buf.data(), len);
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<Column> parse_column(std::string_view text) {
  bool abs = false;
  if (!text.empty() && text.front() == '$') {
    abs = true;
    text.remove_prefix(1);
  }
  auto col = letters_to_col(text);
  if (!col) return std::nullopt;
  return Column{*col, abs};
}

std::optional<Row> parse_row(std::string_view text) {
  bool abs = false;
  if (!text.empty() && text.front() == '$') {
    abs = true;
    text.remove_prefix(1);
  }
  auto row = row_number(text);
  if (!row) return std::nullopt;
  return Row{*row, abs};
}

// Both sides must be of the same kind, so "A:3" gives nothing. Corners keep the written order:
// "C:A" starts at column 2 and ends at column 0.
std::optional<RangeRef> whole_range(std::string_view left, std::string_view right) {
  if (auto c1 = parse_column(left)) {
    if (auto c2 = parse_column(right)) {
      // The rows 0 and kLastRow are marked absolute so that Delta::rect leaves them in place; a
      // relative one would leave the grid on a row offset.
      return RangeRef{CellRef{std::nullopt, c1->col, 0, c1->abs, true},
                      CellRef{std::nullopt, c2->col, kLastRow, c2->abs, true}};
    }
  }
  if (auto r1 = parse_row(left)) {
    if (auto r2 = parse_row(right)) {
      return RangeRef{CellRef{std::nullopt, 0, r1->row, true, r1->abs},
                      CellRef{std::nullopt, kLastCol, r2->row, true, r2->abs}};
    }
  }
  return std::nullopt;
}

std::optional<CellRef> parse_a1(std::string_view text) {
  CellRef ref;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '$') {
    ref.abs_col = true;
    ++i;
  }
  const std::size_t letters_start = i;
  while (i < text.size() && unicode::is_ascii_letter(static_cast<unsigned char>(text[i]))) ++i;
  auto col = letters_to_col(text.substr(letters_start, i - letters_start));
  if (!col) return std::nullopt;
  if (i < text.size() && text[i] == '$') {
    ref.abs_row = true;
    ++i;
  }
  // Everything after the letters and the optional "$" must be digits, so trailing text such as "A1
  // " fails here.
  auto row = row_number(text.substr(i));
  if (!row) return std::nullopt;
  ref.col = *col;
  ref.row = *row;
  return ref;
}

std::string quote_sheet_if_needed(std::string_view name) {
  bool plain = !name.empty();
  if (plain) {
    std::size_t pos = 0;
    const char32_t first = unicode::next(name, pos);
    // Only a letter or "_" can start a name in formula text; a digit of any script or "."
    // would be read as the start of a number or rejected.
    plain = first == '_' || unicode::is_alphabetic(first);
    // Starts again from the first character, which passes the wider test as well.
    pos = 0;
    while (plain && pos < name.size()) {
      const char32_t c = unicode::next(name, pos);
      plain = c == '_' || c == '.' || unicode::is_alphabetic(c) || unicode::is_digit_like(c);
    }
  }
  if (plain) {
    // Names that formula text would read as something else: a logical value, an A1 or an
    // R1C1 reference (TRUE!B2 or A1!B2 would not name a sheet).
    const std::string upper = unicode::ascii_upper(name);
    if (upper == "TRUE" || upper == "FALSE" || is_a1_like(upper) || is_r1c1_like(upper)) plain = false;
  }
  if (plain) return std::string(name);
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('\'');
  // Doubling byte by byte is sound in UTF-8, where the apostrophe's byte never occurs inside a
  // longer character. "It's" becomes 'It''s', and an empty name becomes two quotes.
  for (char c : name) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

bool SheetRef::same(const std::optional<SheetRef>& a, const std::optional<SheetRef>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  if (a->is_named() && b->is_named()) return unicode::ascii_iequal(*a->name(), *b->name());
  if (a->is_key() && b->is_key()) return *a->sheet_key() == *b->sheet_key();
  // One side named and the other a key: not the same, even if both would print alike.
  return false;
}

std::string SheetRef::text() const {
  if (const auto* n = name()) return quote_sheet_if_needed(*n);
  // No name means that the variant holds a key, so the pointer is not null.
  const auto& k = *sheet_key();
  if (k.book().empty()) return quote_sheet_if_needed(k.sheet());
  // "[" cannot start a plain name, so this form is always quoted, with one pair of quotes around
  // book and sheet together.
  return quote_sheet_if_needed(fmt::format("[{}]{}", k.book(), k.sheet()));
}

std::string CellRef::address() const {
  // Widened before adding 1 so that the largest 32-bit row does not wrap to 0.
  return fmt::format("{}{}{}{}", abs_col ? "$" : "", index_to_col(col), abs_row ? "$" : "", std::uint64_t{row} + 1);
}

std::string CellRef::text() const {
  if (sheet) return fmt::format("{}!{}", sheet->text(), address());
  return address();
}

std::string RangeRef::text() const { return fmt::format("{}:{}", start.text(), end.address()); }

std::optional<Rect> Delta::rect(const RangeRef& range) const {
  const auto move = [](std::uint32_t v, bool abs, std::int32_t by,
                       std::uint32_t limit) -> std::optional<std::uint32_t> {
    // Signed 64-bit arithmetic lets a negative offset show up as a value below 0 instead of
    // wrapping.
    std::int64_t moved = v;
    if (!abs) moved += by;
    if (moved < 0 || moved > 0xFFFFFFFFLL || moved >= static_cast<std::int64_t>(limit)) return std::nullopt;
    return static_cast<std::uint32_t>(moved);
  };
  auto c1 = move(range.start.col, range.start.abs_col, cols, kColumns);
  auto r1 = move(range.start.row, range.start.abs_row, rows, kRows);
  auto c2 = move(range.end.col, range.end.abs_col, cols, kColumns);
  auto r2 = move(range.end.row, range.end.abs_row, rows, kRows);
  if (!c1 || !r1 || !c2 || !r2) return std::nullopt;
  // Corners may be stored in either order, and a move can make an absolute and a relative one
  // cross: columns $B:B moved by -1 give 1 and 0, hence first 0, last 1.
  return Rect{std::min(*c1, *c2), std::min(*r1, *r2), std::max(*c1, *c2), std::max(*r1, *r2)};
}

}  // namespace engine_core::reference
