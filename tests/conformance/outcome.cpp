// The text form of an outcome: one record per line, fields separated by tabs, with tabs, line
// ends and backslashes in texts escaped.

#include <cstdlib>
#include <string_view>

#include "examine.h"

namespace conformance {
namespace {

// The backslash has to be escaped too: otherwise a text holding a backslash followed by t would
// come back from unescaped() as a tab.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    // Any character other than t, n or r stands for itself, which is also how a doubled backslash
    // becomes one again.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Returns at least one field, even for an empty line, so decode() can look at f[0] unchecked. A
// trailing tab yields a final empty field. The views point into the caller's text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

std::optional<std::size_t> count_of(std::string_view text) {
  // The largest 19-digit number is below 2^64, so the sum cannot overflow a 64-bit size_t; with 20
  // digits it could.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

std::string encode(const Outcome& o) {
  std::string out;
  // A failure is written alone, without counts, and decode() accepts it that way.
  if (o.failure) return "failure\t" + escaped(*o.failure) + "\nend\n";
  out += "counts\t" + std::to_string(o.compared) + "\t" + std::to_string(o.agreed) + "\t" + std::to_string(o.refused) +
         "\t" + std::to_string(o.differing) + "\t" + std::to_string(o.left_out) + "\n";
  // The count comes before the reason here, the reverse of the pair's order; decode() swaps them
  // back.
  for (const auto& [reason, count] : o.reasons) out += "reason\t" + std::to_string(count) + "\t" + escaped(reason) + "\n";
  for (const auto& d : o.differences) out += "difference\t" + escaped(d) + "\n";
  return out + "end\n";
}

std::optional<Outcome> decode(const std::string& text) {
  Outcome o;
  bool counted = false;
  bool ended = false;
  std::string_view rest = text;
  // Reading stops at the end record, and whatever follows it is ignored.
  while (!rest.empty() && !ended) {
    const auto nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;  // cut short
    const auto f = fields(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
    if (f[0] == "end") {
      ended = true;
    } else if (f[0] == "failure" && f.size() == 2) {
      o.failure = unescaped(f[1]);
    } else if (f[0] == "counts" && f.size() == 6) {
      const auto a = count_of(f[1]), b = count_of(f[2]), c = count_of(f[3]), d = count_of(f[4]), e = count_of(f[5]);
      if (!a || !b || !c || !d || !e) return std::nullopt;
      o.compared = *a;
      o.agreed = *b;
      o.refused = *c;
      o.differing = *d;
      o.left_out = *e;
      counted = true;
    } else if (f[0] == "reason" && f.size() == 3) {
      const auto n = count_of(f[1]);
      if (!n) return std::nullopt;
      o.reasons.emplace_back(unescaped(f[2]), *n);
    } else if (f[0] == "difference" && f.size() == 2) {
      o.differences.push_back(unescaped(f[1]));
    } else {
      return std::nullopt;
    }
  }
  // The end record proves that the text is whole. Reasons or differences without counts or a
  // failure do not make an outcome.
  if (!ended || (!counted && !o.failure)) return std::nullopt;
  return o;
}

std::string reason_of(std::string_view refusal) {
  constexpr std::string_view kDepends = "depends on refused cell ";
  if (refusal.starts_with(kDepends)) return "depends on a refused cell";
  return std::string(refusal);
}

}  // namespace conformance
