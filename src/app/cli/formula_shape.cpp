#include "app/cli/formula_shape.h"

#include <cstdint>

#include "sim/formula_scan.h"

namespace vantrio::cli {
namespace {

using sim::formula_scan::past_brackets;
using sim::formula_scan::past_quoted;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// What may stand just before a reference for its row to be left out of the pattern: the start
// of a formula, an operator, a separator, an opening parenthesis or brace, the "!" after a
// sheet, a space.
bool opens_reference(char c) {
  switch (c) {
    case '=': case '+': case '-': case '*': case '/': case '^': case '&': case '<': case '>':
    case ',': case ';': case ':': case '(': case '{': case '!': case ' ':
      return true;
    default:
      return false;
  }
}

// What may follow it: an operator, a separator, a closing parenthesis or brace, the end. Not a
// space (a word before a space and "(" may be a function's name), not "(" (a function's name,
// LOG10), "!" (a sheet's name), "[" (a table's), "#" (a spill), nor any character of a longer
// word.
bool closes_reference(char c) {
  switch (c) {
    case '=': case '+': case '-': case '*': case '/': case '^': case '&': case '<': case '>':
    case ',': case ';': case ':': case ')': case '}': case '%':
      return true;
    default:
      return false;
  }
}

// Where the row digits of a reference starting at `i` begin and end ("$A$12": letters, then
// digits), when the word there is a reference whose row may be left out.
bool row_at(std::string_view s, std::size_t i, std::size_t& first, std::size_t& last) {
  constexpr std::uint32_t kRows = 1'048'576;
  std::size_t j = i;
  if (j < s.size() && s[j] == '$') ++j;
  const std::size_t letters = j;
  while (j < s.size() && ascii_letter(s[j])) ++j;
  if (j == letters || j - letters > 3) return false;
  if (j < s.size() && s[j] == '$') ++j;
  first = j;
  std::uint32_t row = 0;
  while (j < s.size() && ascii_digit(s[j]) && j - first < 8) row = row * 10 + static_cast<std::uint32_t>(s[j++] - '0');
  last = j;
  if (last == first || s[first] == '0' || row > kRows) return false;
  return last == s.size() || closes_reference(s[last]);
}

}  // namespace

bool mentions_own_functions(std::string_view formula) {
  for (std::size_t i = 0; i + 2 < formula.size(); ++i) {
    if ((formula[i] == 'M' || formula[i] == 'm') && (formula[i + 1] == 'C' || formula[i + 1] == 'c') &&
        formula[i + 2] == '_')
      return true;
  }
  return false;
}

void row_pattern(std::string_view formula, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < formula.size();) {
    const char c = formula[i];
    if (c == '"' || c == '\'' || c == '[') {
      const std::size_t end = c == '[' ? past_brackets(formula, i) : past_quoted(formula, i);
      out.append(formula.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t first = 0, last = 0;
    if ((i == 0 || opens_reference(formula[i - 1])) && row_at(formula, i, first, last)) {
      out.append(formula.substr(i, first - i));
      out.push_back('1');
      i = last;
      continue;
    }
    out.push_back(c);
    ++i;
  }
}

}  // namespace vantrio::cli
