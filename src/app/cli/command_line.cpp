// The command-line mode; see command_line.h.

#include "app/cli/command_line.h"

#include <cstdio>

#include <fmt/format.h>

#include "app/cli/verbs.h"
#include "app/convert/convert.h"
#include "app/correlation/correlation.h"
#include "app/import/import.h"
#include "engine_core/reference/unicode.h"

namespace vantrio::cli {

using Failure = tl::unexpected<std::string>;

namespace {

// The flag picks the word before the equals sign, and the summary is flattened so that the answer
// stays one line.
std::string done(bool complete, std::string_view summary) {
  return fmt::format("{}={}\n", complete ? "ok" : "partial", one_line(summary));
}

tl::expected<std::string, std::string> import_verb(const std::string& path) {
  auto bytes = import::read_report(path);
  if (!bytes) return Failure(fmt::format("reading {}: {}", path, bytes.error()));
  // The bytes are moved, not copied, and are not used again here.
  auto prepared = import::prepare(std::move(*bytes));
  if (!prepared) return Failure(prepared.error());
  auto written = import::write(*prepared);
  if (!written) return Failure(written.error());
  // The pair holds the summary first and the completeness flag second, the reverse of the order
  // done takes them in.
  return done(written->second, written->first);
}

tl::expected<std::string, std::string> convert_verb() {
  auto prepared = convert::prepare();
  if (!prepared) return Failure(prepared.error());
  auto written = convert::write(*prepared);
  if (!written) return Failure(written.error());
  return done(written->second, written->first);
}

tl::expected<std::string, std::string> correlation_verb(const std::string& spec) {
  auto written = correlation::run(spec);
  if (!written) return Failure(written.error());
  // There is no completeness flag here, so a success is always "ok".
  return fmt::format("ok={}\n", one_line(*written));
}

// Written by length, because a string_view need not end in a null and may contain one.
void put(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

// Cuts at the first two bars only, so "compare|/a|b|c" gives the verb "compare", the folder "/a"
// and the argument "b|c". Absent parts stay empty.
Request split_request(std::string_view text) {
  Request r;
  const auto first = text.find('|');
  r.verb = std::string(text.substr(0, first));
  if (first == std::string_view::npos) return r;
  const std::string_view rest = text.substr(first + 1);
  const auto second = rest.find('|');
  r.folder = std::string(rest.substr(0, second));
  if (second != std::string_view::npos) r.arg = std::string(rest.substr(second + 1));
  return r;
}

// Replaces byte for byte, so a CR LF pair becomes two spaces and the length stays the same.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string quoted_request(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = engine_core::unicode::next(text, pos);
    const auto byte = static_cast<unsigned char>(text[at]);
    // A genuine U+FFFD takes three bytes in UTF-8, so one that consumed a single byte marks a
    // decoding failure. The byte 0xFF, for example, is shown as \x{ff}.
    if (c == U'\uFFFD' && pos - at == 1) {
      out += fmt::format("\\x{{{:02x}}}", byte);  // not part of valid UTF-8
      continue;
    }
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else out.append(text.substr(at, pos - at));
    }
  }
  out += '"';
  return out;
}

// Verbs match exactly, case included. Import and correlation take the third part of the request,
// so their folder part must be present even if empty, as in "import||path".
tl::expected<std::string, std::string> serve(const Request& request) {
  const std::string& verb = request.verb;
  if (verb == "check") return check_verb(request.folder);
  if (verb == "extract") return extract_verb(request.folder);
  if (verb == "compare") return compare_verb(request.folder, request.arg);
  if (verb == "import") return import_verb(request.arg);
  if (verb == "convert") return convert_verb();
  if (verb == "correlation") return correlation_verb(request.arg);
  return Failure(fmt::format(
      "Vantrio does not understand the request {}: Excel has an older Vantrio add-in loaded. Restart Excel to load "
      "this one.",
      quoted_request(verb)));
}

// Only a missing argument gives exit code 2. A failed request still returns 0 and is told apart by
// the "error=" line on standard output, so callers must read the answer. Arguments after the first
// are ignored.
int main(std::span<const std::string> args) {
  if (args.empty()) {
    put(stderr, "usage: vantrio cli <verb|folder|arg>\n");
    return 2;
  }
  auto answer = serve(split_request(args[0]));
  if (answer) put(stdout, *answer);
  else put(stdout, fmt::format("error={}\n", one_line(answer.error())));
  std::fflush(stdout);
  return 0;
}

}  // namespace vantrio::cli
