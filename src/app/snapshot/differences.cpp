/*
 * Compares two workbook sources by turning each part of them into text and comparing the texts.
 * `differences` first renders each entry of `kSections` for both sides, then has `cells_of` build
 * a sorted map of cell texts per side and looks each key up in the other map. Whatever must not
 * count as a difference is removed while the text is made: link folders, the order of scoped names
 * and hidden rows, the case of cell addresses and the function prefixes in formulas.
 */
#include "app/snapshot/differences.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "engine_core/model/debug_fields.h"
#include "engine_core/reference/books.h"

namespace vantrio::snapshot {
namespace {

using engine_core::merge::Source;

std::string list_of(const std::vector<std::string>& items) {
  return engine_core::debug_text::list(items, [](const std::string& s) { return engine_core::books::quoted(s); });
}

std::string optional_of(const std::optional<std::string>& v) { return v ? "Some(" + engine_core::books::quoted(*v) + ")" : "None"; }

// A name or address from a file, made safe for one line: control characters (and the
// Unicode line and paragraph separators) escaped as the quoted form escapes them.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      // `quoted` gives the escape between two quote marks; the substr drops the first and last
      // character and keeps the escape alone.
      const std::string q = engine_core::books::quoted(text.substr(i, 1));
      out += q.substr(1, q.size() - 2);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      // U+0085 is the two bytes C2 85 in UTF-8. The extra step skips the second byte, which would
      // otherwise be copied as a stray one.
      out += "\\u{85}";
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. The `i + 2` bound is tested first, so a
      // sequence cut off at the end of the text is copied as it stands and nothing is read past
      // the end.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string links_text(const Source& s) {
  std::vector<std::string> cut;
  cut.reserve(s.links.size());
  for (const auto& l : s.links) {
    // Only the part after the last slash is compared, so "a/b/Book.xlsx" and "Book.xlsx" are
    // equal; a link without a slash is kept whole. The list is not sorted, so the order of the
    // links counts.
    const auto slash = l.rfind('/');
    cut.push_back(slash == std::string::npos ? l : l.substr(slash + 1));
  }
  return list_of(cut);
}

std::string names_text(const Source& s) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, formula] : s.defined_names) {
    out += first ? "" : ", ";
    first = false;
    out += engine_core::books::quoted(name) + ": " + engine_core::books::quoted(formula);
  }
  return out + "}";
}

std::string scoped_text(const Source& s) {
  std::vector<std::string> items;
  items.reserve(s.scoped_names.size());
  for (const auto& n : s.scoped_names) items.push_back(fmt::format("{}!{}={}", n.sheet, n.name, n.formula));
  // Sorting both sides makes the order in which the names were read irrelevant. Duplicates stay
  // and still count.
  std::sort(items.begin(), items.end());
  return list_of(items);
}

std::string tables_text(const Source& s) {
  return engine_core::debug_text::list(s.tables, [](const auto& t) { return t.debug(); });
}

std::string hidden_text(const Source& s) {
  std::vector<std::string> items;
  items.reserve(s.hidden_rows.size());
  // A filtered row gets an "f", as in "Sheet1:4f", so a row hidden by hand and the same row hidden
  // by a filter differ. The sort below is by text and puts row 10 before row 9, which does no harm
  // because both sides are sorted alike.
  for (const auto& h : s.hidden_rows) items.push_back(fmt::format("{}:{}{}", h.sheet, h.row, h.filtered ? "f" : ""));
  std::sort(items.begin(), items.end());
  return list_of(items);
}

struct Section {
  std::string_view word;
  std::string (*render)(const Source&);
};

// The order of these entries is the order of the section lines in the result. The lambdas capture
// nothing, which lets them convert to the plain function pointer in `Section`.
constexpr Section kSections[] = {
    {"sheets", [](const Source& s) { return list_of(s.sheets); }},
    {"settings", [](const Source& s) { return s.settings.debug(); }},
    {"active sheet", [](const Source& s) { return optional_of(s.active_sheet); }},
    {"links", links_text},
    {"names", names_text},
    {"scoped names", scoped_text},
    {"tables", tables_text},
    {"hidden rows", hidden_text},
};

// Each search resumes where the last erase took place, because the following text has moved there.
// "_xlfn._xlws.SORT(A1)" becomes "_xlws.SORT(A1)" in the first round and "SORT(A1)" in the second.
std::string without_prefixes(std::string_view text) {
  std::string out(text);
  for (const std::string_view prefix : {std::string_view("_xlfn."), std::string_view("_xlws.")})
    for (auto at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at)) out.erase(at, prefix.size());
  return out;
}

// Changes ASCII letters only and leaves other bytes alone, so UTF-8 text stays intact. Used on
// addresses, it makes "b2" and "B2" one key.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

using CellMap = std::map<std::pair<std::string, std::string>, std::string>;

CellMap cells_of(const Source& s) {
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> entries;
  entries.reserve(s.cells.size());
  for (const auto& c : s.cells) {
    const std::string formula = c.formula ? optional_of(without_prefixes(c.formula->text().view())) : "None";
    const std::string cached = c.cached ? "Some(" + value_text(*c.cached) + ")" : "None";
    entries.push_back({{c.sheet, upper(c.cell)},
                       fmt::format("formula {} cached {} entry {} spill {} error {}", formula, cached,
                                   engine_core::entry::name(c.entry), optional_of(c.spill), optional_of(c.read_error))});
  }
  // Sorted stably by key, so the later of two cells with one key is the one kept.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  CellMap out;
  // The entries arrive in ascending order, so the end of the map is the right hint and no search
  // from the root is needed. insert_or_assign overwrites the text of a repeated key, where a plain
  // insert would keep the first.
  for (auto& e : entries) out.insert_or_assign(out.end(), std::move(e.first), std::move(e.second));
  return out;
}

}  // namespace

std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  const double a = std::fabs(v);
  // Zero is excluded from the small range and takes the fixed form, giving "0.0". The fixed form
  // thus sees only zero and magnitudes from 1e-4 to below 1e16, so its text stays far shorter than
  // the buffer.
  if (a >= 1e16 || (a < 1e-4 && a != 0)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1.5e-05" → "1.5e-5", "1e+16" → "1e16".
    const auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    // The sign has to be read before the next line erases it.
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '+' || exponent.front() == '-') exponent.erase(0, 1);
    // Drops leading zeros but keeps at least one digit: "05" becomes "5" and "16" stays. For zeros
    // alone the search finds nothing, and the minimum with size - 1 spares the last one.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // The shortest fixed form of 3.0 is "3"; the suffix makes it "3.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string value_text(const engine_core::value::Scalar& v) {
  using K = engine_core::value::Scalar::Kind;
  switch (v.kind()) {
    case K::Empty: return "Empty";
    case K::Number: return "Number(" + number_text(v.as<engine_core::value::Scalar::Number>()->value) + ")";
    case K::Text: return "Text(" + engine_core::books::quoted(v.text()) + ")";
    case K::Bool: return std::string("Bool(") + (v.as<engine_core::value::Scalar::Bool>()->value ? "true" : "false") + ")";
    case K::Error: return "Error(" + engine_core::books::quoted(v.text()) + ")";
  }
  return "Empty";
}

std::vector<std::string> differences(const Source& dump, const Source& file) {
  std::vector<std::string> out;
  for (const Section& section : kSections) {
    const std::string a = section.render(dump);
    const std::string b = section.render(file);
    // Equality is decided on the bare texts; quoting is only for the line that is shown.
    if (a != b) out.push_back(fmt::format("{}: dump {}, file {}", section.word, engine_core::books::quoted(a), engine_core::books::quoted(b)));
  }
  const CellMap left = cells_of(dump);
  const CellMap right = cells_of(file);
  for (const auto& [key, text] : left) {
    const auto at = right.find(key);
    // Escaped for display only. The lookup above uses the raw key, so two names that look alike
    // once escaped are still told apart.
    const std::string where = one_line(key.first) + "!" + one_line(key.second);
    if (at == right.end()) out.push_back(fmt::format("{}: dump {}, file has no cell", where, text));
    else if (at->second != text) out.push_back(fmt::format("{}: dump {}, file {}", where, text, at->second));
  }
  // Cells present on both sides were compared in the first pass, so this one reports only keys
  // that the dump lacks and no cell appears twice.
  for (const auto& [key, text] : right)
    if (!left.contains(key))
      out.push_back(fmt::format("{}!{}: dump has no cell, file {}", one_line(key.first), one_line(key.second), text));
  return out;
}

}  // namespace vantrio::snapshot
