#pragma once
// Skipping the parts of a formula's text whose characters mean nothing to a scan for calls,
// references or separators: texts, quoted sheet names and bracketed parts. The scans that find
// MC_OUTPUT's arguments and a formula's row pattern read formulas without parsing them, and must
// agree on where such a part ends.

#include <cstddef>
#include <string_view>

namespace sim::formula_scan {

// Past a text or a quoted sheet name opening at `i`; a doubled quote stays inside. The end of
// `s` when it never closes.
inline std::size_t past_quoted(std::string_view s, std::size_t i) {
  const char quote = s[i];
  for (++i; i < s.size(); ++i) {
    if (s[i] != quote) continue;
    if (i + 1 < s.size() && s[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return s.size();
}

// Past a bracketed part opening at `i` (a workbook, a structured reference), where an
// apostrophe escapes the next character. The end of `s` when it never closes.
inline std::size_t past_brackets(std::string_view s, std::size_t i) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '\'') {
      ++i;
    } else if (s[i] == '[') {
      ++depth;
    } else if (s[i] == ']' && --depth == 0) {
      return i + 1;
    }
  }
  return s.size();
}

}  // namespace sim::formula_scan
