/*
 * Takes a cell from its description to an applied edit in three steps: describe, plan, apply. The
 * planning works only on what it is given, so a refusal is known before anything is written. An
 * error at one step skips the later ones, and its text travels up unchanged to whoever reports it.
 */
#include "app/clear/clear.h"

#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "wasmapi/assumption.h"
#include "wasmapi/form.h"

namespace vantrio::clear {

tl::expected<excel::Edit, std::string> plan(std::string_view book, std::string_view sheet, std::string_view cell,
                                            const excel::Described& described) {
  // Sixteen hex digits can carry NaN or an infinity; neither may become a literal in the cell.
  std::optional<double> value = described.number;
  if (value && !std::isfinite(*value)) value.reset();
  excel::Edit edit{std::string(book), std::string(sheet), std::string(cell), described.formula, "", ""};
  return std::visit(
      [&](const auto& planned) -> tl::expected<excel::Edit, std::string> {
        using T = std::decay_t<decltype(planned)>;
        if constexpr (std::is_same_v<T, wasmapi::form::ClearRefused>) {
          // A refusal carries only the sentence to show, so the half-filled edit is dropped.
          return tl::make_unexpected(planned.text);
        } else {
          edit.formula = planned.text;
          // Only a formula that stays behind can still count as an assumption, so the other
          // outcomes leave this label empty.
          if constexpr (std::is_same_v<T, wasmapi::form::ClearFormula>) {
            if (wasmapi::define::assumption_static(planned.text)) edit.what = "assumption";
          }
          return edit;
        }
      },
      wasmapi::form::clear_for(described.formula, value));
}

tl::expected<void, std::string> clear(std::string_view book, std::string_view sheet, std::string_view cell,
                                      const excel::Runner& runner) {
  const auto described = excel::describe(book, sheet, cell, runner);
  if (!described) return tl::make_unexpected(described.error());
  const auto edit = plan(book, sheet, cell, *described);
  if (!edit) return tl::make_unexpected(edit.error());
  const auto applied = excel::apply({*edit}, runner);
  if (!applied) return tl::make_unexpected(applied.error());
  return {};
}

void run(shell::Handle& app, std::string book, std::string sheet, std::string cell) {
  // The strings are moved into the closure because it outlives this call; app is held by reference
  // and must outlive the thread.
  dialogs::start_opening(app, kTitle, [&app, book = std::move(book), sheet = std::move(sheet), cell = std::move(cell)] {
    if (const auto cleared = clear(book, sheet, cell); !cleared) app.message(kTitle, cleared.error());
  });
}

}  // namespace vantrio::clear
