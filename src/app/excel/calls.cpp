#include "app/excel/calls.h"

#include <charconv>

#include <fmt/format.h>

#include "app/wire/wire.h"
#include "engine_core/reference/books.h"
#include "engine_core/reference/unicode.h"

namespace vantrio::excel {
namespace {

using Failure = tl::unexpected<std::string>;

std::string answered(std::string_view reply) { return fmt::format("Excel answered {}", excel::quoted(reply)); }

// An unsigned decimal number, the whole text; `plus` lets one leading "+" through.
std::optional<std::uint64_t> unsigned_number(std::string_view s, bool plus) {
  if (plus && s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

tl::expected<std::string, std::string> ok_text(tl::expected<std::string, std::string> reply) {
  if (!reply) return reply;
  if (!reply->starts_with("ok=")) return Failure(answered(*reply));
  return reply->substr(3);
}

tl::expected<void, std::string> exactly_ok(const tl::expected<std::string, std::string>& reply) {
  if (!reply) return Failure(reply.error());
  if (*reply != "ok") return Failure(answered(*reply));
  return {};
}

std::optional<std::string> present(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Paths travel as text: what is not UTF-8 in them is replaced.
std::string path_text(const std::filesystem::path& p) { return engine_core::unicode::to_valid_utf8(p.native()); }

constexpr std::string_view kSelectionScript =
    "on run argv\n"
    "\twith timeout of 20 seconds\n"
    "\t\ttell application id \"com.microsoft.Excel\"\n"
    "\t\t\tif not (exists active workbook) then return \"error=No workbook is open in Excel.\"\n"
    "\t\t\tset b to name of active workbook\n"
    "\t\t\tset s to name of active sheet\n"
    "\t\t\tset a to get address of selection\n"
    "\t\t\treturn b & (ASCII character 31) & s & (ASCII character 31) & a\n"
    "\t\tend tell\n"
    "\tend timeout\n"
    "end run";

constexpr std::string_view kOpenScript =
    "on run argv\n"
    "\tset f to POSIX file (item 2 of argv)\n"
    "\twith timeout of 60 seconds\n"
    "\t\ttell application id \"com.microsoft.Excel\"\n"
    "\t\t\topen workbook workbook file name (f as text) update links do not update links\n"
    "\t\t\tset shown to name of active workbook\n"
    "\t\t\tactivate\n"
    "\t\t\tactivate object window 1 of workbook shown\n"
    "\t\t\treturn \"ok\"\n"
    "\t\tend tell\n"
    "\tend timeout\n"
    "end run";

// The first word of `text` (split at white space) that begins with `key`, read as a count.
std::optional<std::uint64_t> count(std::string_view text, std::string_view key) {
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !blank(text[j])) ++j;
    const std::string_view word = text.substr(i, j - i);
    if (!word.empty() && word.starts_with(key)) return unsigned_number(word.substr(key.size()), false);
    i = j;
  }
  return std::nullopt;
}

}  // namespace

std::string quoted(std::string_view text) { return engine_core::books::quoted(text); }

tl::expected<void, std::string> field(std::string_view text, std::string_view what) {
  if (text.find(wire::kField) != std::string_view::npos || text.find(wire::kRecord) != std::string_view::npos)
    return Failure(fmt::format("{} holds a control character", what));
  return {};
}

tl::expected<std::string, std::string> active_book(const Runner& runner) {
  return ok_text(run_script(script("VT_ActiveBook", 0, 30, false), {}, Repeat::while_busy, runner));
}

tl::expected<std::string, std::string> dump(bool full, const Runner& runner) {
  const std::string args[] = {full ? "full" : "formulas"};
  auto folder = ok_text(run_script(script("VT_CheckDump", 1, 300, false), args, Repeat::while_busy, runner));
  // Every run and check reuses the folder: values recorded for an earlier dump must never be
  // taken for this one's, whatever the add-in left behind.
  if (folder && !folder->empty()) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(*folder) / "params.dat", ec);
    std::filesystem::remove(std::filesystem::path(*folder) / "need.dat", ec);
  }
  return folder;
}

tl::expected<void, std::string> record(const std::filesystem::path& need, const Runner& runner) {
  const std::string args[] = {path_text(need)};
  return exactly_ok(run_script(script("VT_CheckRecord", 1, 300, false), args, Repeat::while_busy, runner));
}

tl::expected<void, std::string> formats(const std::filesystem::path& list, const std::filesystem::path& output,
                                        const Runner& runner) {
  const std::string args[] = {path_text(list), path_text(output)};
  return exactly_ok(run_script(script("VT_Formats", 2, 300, false), args, Repeat::while_busy, runner));
}

tl::expected<Outcome, std::string> read_outcome(std::string_view reply) {
  if (!reply.starts_with("ok")) {
    std::string_view rest = reply;
    while (rest.starts_with("ERROR")) rest.remove_prefix(5);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
    return Failure(fmt::format("The run stopped {}", rest));
  }
  Outcome outcome;
  std::string_view searched = reply;
  if (const auto at = reply.find(" why="); at != std::string_view::npos) {
    outcome.why = std::string(reply.substr(at + 5));
    searched = reply.substr(0, at);
  }
  const auto trials = count(searched, "trials=");
  const auto of = count(searched, "of=");
  if (!trials || !of) return Failure(fmt::format("the add-in reported the run as {}", excel::quoted(reply)));
  outcome.trials = *trials;
  outcome.of = *of;
  outcome.cut = count(searched, "cut=");
  return outcome;
}

tl::expected<Outcome, std::string> run_from(const RunFiles& files, const std::filesystem::path& results,
                                            const Runner& runner) {
  const std::string args[] = {path_text(files.prep),    path_text(files.prep_formulas), path_text(files.cells),
                              path_text(files.outputs), path_text(files.samples),       std::to_string(files.rows),
                              std::to_string(files.trials), path_text(results)};
  // Sent once: a time-out may come after Excel started the loop, and a second request would
  // start another loop over the same files.
  const auto reply = run_script(script("VT_RunFrom", 8, 86400, false), args, Repeat::never, runner);
  if (!reply) return Failure(reply.error());
  return read_outcome(*reply);
}

tl::expected<Described, std::string> read_described(std::string_view reply) {
  const auto fields = split(reply, wire::kField);
  if (fields.size() != 8 || fields[0] != "ok")
    return Failure(fmt::format("Excel described the cell as {}", excel::quoted(reply)));
  Described d;
  d.formula = std::string(fields[1]);
  d.has_formula = fields[2] == "1";
  d.number = wire::hex_f64(fields[3]);
  d.text = present(fields[4]);
  d.name = present(fields[5]);
  d.label = present(fields[6]);
  d.other_label = present(fields[7]);
  return d;
}

tl::expected<Described, std::string> describe(std::string_view book, std::string_view sheet, std::string_view cell,
                                              const Runner& runner) {
  for (const auto text : {book, sheet, cell})
    if (auto ok = field(text, "the selection"); !ok) return Failure(ok.error());
  const std::string args[] = {std::string(book), std::string(sheet), std::string(cell)};
  const auto reply = run_script(script("VT_Describe", 3, 30, false), args, Repeat::while_busy, runner);
  if (!reply) return Failure(reply.error());
  return read_described(*reply);
}

tl::expected<std::vector<tl::expected<Described, std::string>>, std::string> describe_many(
    std::string_view book, const std::vector<std::pair<std::string, std::string>>& cells, const Runner& runner) {
  if (auto ok = field(book, "the workbook's name"); !ok) return Failure(ok.error());
  for (const auto& [sheet, cell] : cells) {
    if (auto ok = field(sheet, "the sheet's name"); !ok) return Failure(ok.error());
    if (auto ok = field(cell, "the cell"); !ok) return Failure(ok.error());
  }
  std::vector<tl::expected<Described, std::string>> out;
  if (cells.empty()) return out;
  std::vector<std::string> args;
  args.reserve(1 + 2 * cells.size());
  args.emplace_back(book);
  for (const auto& [sheet, cell] : cells) {
    args.push_back(sheet);
    args.push_back(cell);
  }
  const auto reply = run_script(run_many("VT_Describe", 1, 2, 120), args, Repeat::while_busy, runner);
  if (!reply) return Failure(reply.error());
  const auto pieces = split(*reply, wire::kRecord);
  if (pieces.size() != cells.size())
    return Failure(fmt::format("Excel answered {} of the {} {} calls asked", pieces.size(), cells.size(), "VT_Describe"));
  out.reserve(pieces.size());
  for (const auto piece : pieces) {
    // One cell's refusal is the add-in's sentence, as a single call's would be.
    if (piece.starts_with("error=")) out.push_back(Failure(std::string(piece.substr(6))));
    else out.push_back(read_described(piece));
  }
  return out;
}

tl::expected<Applied, std::string> read_applied(std::string_view reply) {
  const auto fields = split(reply, wire::kField);
  if (!fields[0].starts_with("ok=")) return Failure(answered(reply));
  const auto written = unsigned_number(fields[0].substr(3), true);
  if (!written) return Failure(answered(reply));
  Applied applied{*written, 0};
  if (fields.size() > 1) {
    if (!fields[1].starts_with("uncoloured=")) return Failure(answered(reply));
    const auto uncoloured = unsigned_number(fields[1].substr(11), true);
    if (!uncoloured) return Failure(answered(reply));
    applied.uncoloured = *uncoloured;
  }
  return applied;
}

tl::expected<Applied, std::string> apply(const std::vector<Edit>& edits, const Runner& runner) {
  std::string text;
  for (const auto& e : edits) {
    const std::string where = e.sheet + "!" + e.cell;
    // `what` is checked too: the wire has no escaping, and a separator in it would split the
    // edit or the list where the add-in reads them.
    for (const auto* t : {&e.book, &e.sheet, &e.cell, &e.expected, &e.formula, &e.what})
      if (auto ok = field(*t, where); !ok) return Failure(ok.error());
    for (const auto* t : {&e.book, &e.sheet, &e.cell, &e.expected, &e.formula}) {
      text += *t;
      text += wire::kField;
    }
    text += e.what;
    text += wire::kRecord;
  }
  const std::string args[] = {std::move(text)};
  // Sent once: a time-out may come after Excel wrote the edits, and a second request would
  // write them again or refuse them as changed since they were read.
  const auto reply = run_script(script("VT_Apply", 1, 30, false), args, Repeat::never, runner);
  if (!reply) return Failure(reply.error());
  return read_applied(*reply);
}

tl::expected<void, std::string> goto_cell(std::string_view book, std::string_view sheet, std::string_view cell,
                                          const Runner& runner) {
  if (auto ok = field(book, "the workbook's name"); !ok) return ok;
  if (auto ok = field(sheet, "the sheet's name"); !ok) return ok;
  if (auto ok = field(cell, "the cell"); !ok) return ok;
  const std::string args[] = {std::string(book), std::string(sheet), std::string(cell)};
  return exactly_ok(run_script(script("VT_Goto", 3, 30, true), args, Repeat::while_busy, runner));
}

tl::expected<std::string, std::string> home(const Runner& runner) {
  return ok_text(run_script(script("VT_Home", 0, 30, false), {}, Repeat::while_busy, runner));
}

tl::expected<Selection, std::string> selection(const Runner& runner) {
  const auto reply = run_script(kSelectionScript, {}, Repeat::while_busy, runner);
  if (!reply) return Failure(reply.error());
  const auto fields = split(*reply, wire::kField);
  if (fields.size() != 3) return Failure(fmt::format("Excel described the selection as {}", excel::quoted(*reply)));
  return Selection{std::string(fields[0]), std::string(fields[1]), std::string(fields[2])};
}

tl::expected<void, std::string> open_workbook(const std::filesystem::path& path, const Runner& runner) {
  const std::string args[] = {path_text(path)};
  const auto reply = run_script(kOpenScript, args, Repeat::while_busy, runner);
  if (!reply) return Failure(reply.error());
  return {};
}

}  // namespace vantrio::excel
