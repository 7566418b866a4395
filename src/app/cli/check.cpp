/*
 * Turns a run folder's formula list into a published model and a signal to the application. The
 * text is read once and used twice, by the model reading and by the count of risk cells, so both
 * describe the same bytes. An error or a Need returns before anything is published, and the signal
 * goes out only after the publication succeeded.
 */
#include "app/cli/check.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "app/cli/hub.h"
#include "app/files/files.h"
#include "app/prefs/prefs.h"
#include "app/wire/wire.h"
#include "engine_core/reference/unicode.h"
#include "jsonkit/writer.h"
#include "wasmapi/model.h"
#include "wasmapi/riskplan.h"

namespace vantrio::cli {
namespace {

constexpr std::string_view kCannotRead = "Vantrio could not read the model";

// Only the error's text is at hand here, so it is compared whole with the system's wording for the
// two permission errors. With any prefix or path added to it, this would answer false and the
// general sentence would be shown.
bool denied(const std::string& error) {
  const auto text = [](int e) { return std::error_code(e, std::generic_category()).message(); };
  return error == text(EACCES) || error == text(EPERM);
}

std::vector<wasmapi::published::Refusal> refusals_of(const Model& m) {
  std::vector<wasmapi::published::Refusal> out;
  out.reserve(m.refusals.size());
  for (const auto& r : m.refusals) out.push_back({r.workbook, r.sheet, r.cell, r.message});
  return out;
}

}  // namespace

std::uint64_t risk_cells(std::string_view formulas, std::string_view book) {
  using wasmapi::riskplan::TranslationKind;
  std::uint64_t count = 0;
  for (const auto& fields : wire::records(formulas)) {
    // The size test comes first because it guards both index reads, the workbook in field 0 and
    // the formula in field 3.
    if (fields.size() < 4 || fields[0] != book) continue;
    const auto t = wasmapi::riskplan::translate(fields[3], "");
    switch (t.kind) {
      case TranslationKind::Assumption:
      case TranslationKind::Forecast:
      case TranslationKind::Input: ++count; break;
      // For example, two assumptions, one refusal naming a function, one refusal naming none and
      // one result count as 3.
      case TranslationKind::Refused: count += t.function.empty() ? 0 : 1; break;
      case TranslationKind::Result:
      case TranslationKind::Untouched: break;
    }
  }
  return count;
}

tl::expected<std::variant<Checked, Need>, std::string> check(const std::filesystem::path& folder) {
  // 1. The formula list, as UTF-8 text.
  auto text = files::read(folder / "formulas.dat");
  if (!text) {
    if (denied(text.error()))
      return tl::make_unexpected(fmt::format(
          "{}: macOS has not allowed Vantrio to use Excel's files. Quit Vantrio (⌘Q), open it again, and choose Allow "
          "when asked.",
          kCannotRead));
    return tl::make_unexpected(fmt::format("{}: {}", kCannotRead, text.error()));
  }
  if (!engine_core::unicode::is_valid_utf8(*text))
    return tl::make_unexpected(fmt::format("{}: formulas.dat is not UTF-8 text", kCannotRead));

  // 2.–3. The settings, then the model; a need is handed back unpublished.
  const auto settings = prefs::load();
  auto read = read_model(folder, *text, settings);
  if (!read) return tl::make_unexpected(read.error());
  // Tested before the std::get below, which would throw if the reading had ended in a Need.
  if (auto* need = std::get_if<Need>(&*read)) return *need;
  const Model& m = std::get<Model>(*read);

  // 4.–5. The published model check.
  wasmapi::published::ModelOut out;
  out.books = m.books;
  // Has to be set before the risk cells are counted, since records are matched against this name.
  out.book = wasmapi::published::self_of(m.books);
  out.declarations = m.declarations;
  out.matrices = m.matrices;
  const auto refusals = refusals_of(m);
  // The model record has no Excel-mode warnings of its own to add.
  out.status = wasmapi::published::status(refusals, m.matrix_refusals, m.problems, {});
  out.risk_cells = risk_cells(*text, out.book);
  out.checked_ms = now_ms();

  // 6.–7. Written, published, then signalled; a lost signal never fails the check.
  jsonkit::StringSink sink;
  {
    // The inner scope ends the writer before the sink's text is taken.
    jsonkit::Writer w(sink, jsonkit::Style::compact);
    wasmapi::published::write(w, out);
  }
  if (auto published = publish("model.json", sink.text()); !published) return tl::make_unexpected(published.error());
  show("model-checked", "");
  return Checked{};
}

}  // namespace vantrio::cli
