#include "app/corr/corr.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/excel/calls.h"
#include "sim/mcfn.h"
#include "wasmapi/assumption.h"
#include "wasmapi/declarations.h"
#include "wasmapi/recorded.h"

namespace vantrio::corr {

tl::expected<void, std::string> corr_regroup(std::string_view book, std::string_view sheet, std::string_view cell,
                                             std::string_view name, std::string_view tag, const excel::Runner& runner) {
  // The cell as Excel has it now.
  const auto described = excel::describe(book, sheet, cell, runner);
  if (!described) return tl::make_unexpected(described.error());
  const std::string& formula = described->formula;

  // It still holds the assumption the model page named.
  const auto declared =
      wasmapi::define::declarations_from({{std::string(sheet), std::string(cell), formula}}, std::string(book));
  const bool holds = !declared.assumptions.empty() &&
                     (declared.assumptions.front().name == name ||
                      (name == fmt::format("{}!{}", sheet, cell) && wasmapi::recorded::reads_values(formula)));
  if (!holds)
    return tl::make_unexpected(
        fmt::format("{}!{} no longer holds the assumption {}. Refresh, then try again.", sheet, cell, name));

  // The tag must read; the formulas below take it as it was typed.
  if (auto parsed = sim::mcfn::parse_tag(tag); !parsed) return tl::make_unexpected(parsed.error());

  // Only the group argument changes where the parameters read cells; otherwise the
  // formula is written again from what it declares.
  std::optional<std::string> rewritten;
  if (wasmapi::define::assumption_has_references(formula)) {
    rewritten = wasmapi::define::assumption_regroup(formula, tag);
  } else if (const auto edit = wasmapi::define::assumption_edit_inner(formula)) {
    const std::optional<double> value =
        std::isfinite(edit->static_value) ? std::optional<double>(edit->static_value) : std::nullopt;
    const std::optional<std::string> given_name = edit->name.empty() ? std::nullopt : std::optional(edit->name);
    auto composed = wasmapi::define::assumption_formula_inner(edit->kind, edit->params, value, given_name,
                                                              std::optional<std::string>(std::string(tag)));
    if (composed) rewritten = std::move(*composed);
  }
  if (!rewritten || rewritten->empty())
    return tl::make_unexpected(fmt::format("{}!{} could not be regrouped", sheet, cell));

  // One edit, expected to find the text just described.
  const excel::Edit edit{std::string(book), std::string(sheet), std::string(cell), formula, *rewritten, "assumption"};
  if (auto applied = excel::apply({edit}, runner); !applied) return tl::make_unexpected(applied.error());
  return {};
}

}  // namespace vantrio::corr
