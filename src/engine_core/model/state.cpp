#include "engine_core/model/state.h"

#include <fmt/format.h>

#include <algorithm>

namespace engine_core::state {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

const char* plural(std::size_t count) { return count == 1 ? "" : "s"; }

std::string cell_sentence(bool certain) {
  return certain ? "The requested calculation reads this cell."
                 : "Vantrio could not determine whether the requested calculation reads this cell.";
}

std::string workbook_sentence(bool certain) {
  return certain ? "The requested calculation reads this workbook."
                 : "Vantrio could not determine whether the requested calculation reads this workbook.";
}

// At most five lines, one per divergence, each after a line break; then how many more
// cells disagree when the count goes past five.
template <class Line>
std::string divergence_lines(const std::vector<Divergence>& divergences, std::size_t count, Line&& line) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(divergences.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    out += '\n';
    out += line(divergences[i]);
  }
  if (count > 5) out += fmt::format("\n\u2026and {} more", count - 5);
  return out;
}

std::string members(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

// The explanation of the kinds whose explanation is their detail.
bool explained_by_detail(const Blocked::Kind& v) {
  return std::holds_alternative<Blocked::UnlistedSheet>(v) || std::holds_alternative<Blocked::SuppliedTwice>(v) ||
         std::holds_alternative<Blocked::NumberedLink>(v) || std::holds_alternative<Blocked::PendingRecalculation>(v) ||
         std::holds_alternative<Blocked::SameNameWorkbooks>(v) || std::holds_alternative<Blocked::Disagreement>(v) ||
         std::holds_alternative<Blocked::NoForecast>(v) || std::holds_alternative<Blocked::NoAssumptions>(v);
}

}  // namespace

std::string join_and(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items[0];
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  out += " and ";
  out += items.back();
  return out;
}

// ---- Blocked ----------------------------------------------------------------------------------

std::string Blocked::title() const {
  return std::visit(
      Overload{
          [](const UnreadPart& p) { return fmt::format("{} could not be read in {}", p.part, p.workbook); },
          [](const UnreadableWorkbook& p) { return fmt::format("Workbook could not be read: {}", p.workbook); },
          [](const UnreadableCell& p) {
            return fmt::format("{} could not be read at {}!{}", p.formula ? "Formula" : "Cell value", p.sheet, p.cell);
          },
          [](const NotConnected& p) { return fmt::format("{} isn't connected", p.workbook); },
          [](const UnlistedSheet& p) {
            return fmt::format("{} sent cells for a sheet it didn't list: {}", p.workbook, p.sheet);
          },
          [](const SuppliedTwice& p) { return fmt::format("{} was supplied twice", p.workbook); },
          [](const NumberedLink& p) { return fmt::format("{} refers to another workbook by number", p.workbook); },
          [](const Loop& p) {
            return fmt::format("{} refers back to itself", p.members.empty() ? std::string("A cell") : p.members[0]);
          },
          [](const PendingRecalculation&) { return std::string("Excel has formulas waiting to be recalculated"); },
          [](const SameNameWorkbooks& p) { return fmt::format("Two open workbooks are both called {}", p.name); },
          [](const Disagreement& p) {
            return fmt::format("Vantrio and Excel disagree on {} cell{}", p.count, plural(p.count));
          },
          [](const FormulaNotComputable& p) {
            return fmt::format("Vantrio cannot {} the formula at {}!{}", p.unparsable ? "parse" : "evaluate", p.sheet,
                               p.cell);
          },
          [](const InvalidDefinition& p) {
            return std::string(p.error.kind == DefinitionError::Kind::Syntax ? "Invalid Vantrio definition syntax"
                                                                             : "Invalid Vantrio definition parameter");
          },
          [](const NoForecast&) { return std::string("No forecast defined"); },
          [](const NoAssumptions&) { return std::string("No assumptions defined"); },
      },
      v);
}

std::string Blocked::explanation() const {
  if (explained_by_detail(v)) return detail();
  return std::visit(
      Overload{
          [](const UnreadPart& p) { return p.reason; },
          [](const UnreadableWorkbook& p) {
            return fmt::format("{}. The workbook's formulas and Vantrio definitions are unavailable.", p.reason);
          },
          [](const UnreadableCell& p) { return fmt::format("{}.", p.reason); },
          [](const NotConnected& p) {
            return fmt::format("{} reads {}, whose current cell values are unavailable to Vantrio.", p.reader,
                               p.workbook);
          },
          [](const Loop& p) {
            return fmt::format(
                "These formulas refer back to themselves, directly or through other cells: {}. Vantrio cannot "
                "calculate this loop.",
                members(p.members));
          },
          [](const FormulaNotComputable& p) {
            return fmt::format("{} Reported reason: {}.",
                               p.unparsable ? "Vantrio could not interpret the formula's syntax."
                                            : "Vantrio could not calculate a result for this formula.",
                               p.reason);
          },
          [](const InvalidDefinition& p) { return fmt::format("{}!{}: {}", p.sheet, p.cell, p.error.message); },
          [](const auto&) { return std::string(); },
      },
      v);
}

std::string Blocked::detail() const {
  return std::visit(
      Overload{
          [this](const UnreadPart&) {
            return fmt::format(
                "{} Vantrio cannot exclude this missing information from the requested calculation. The run is "
                "blocked.",
                explanation());
          },
          [this](const UnreadableWorkbook& p) {
            return fmt::format("{} {} The run is blocked.", explanation(), workbook_sentence(p.certain));
          },
          [this](const UnreadableCell& p) {
            return fmt::format("{} {} The run is blocked.", explanation(), cell_sentence(p.certain));
          },
          [this](const NotConnected&) {
            return fmt::format("{} No accepted cached value can supply this dependency for the run.", explanation());
          },
          [](const UnlistedSheet& p) {
            return fmt::format(
                "{} cell(s) would have been dropped, and anything reading them would have come out as zero. This is "
                "a defect in Vantrio, not in your model \u2014 please report it.",
                p.count);
          },
          [](const SuppliedTwice&) {
            return std::string(
                "Vantrio received two copies of the same workbook and can't tell which is current. This is a defect "
                "in Vantrio, not in your model \u2014 please report it.");
          },
          [](const NumberedLink&) {
            return std::string(
                "A formula refers to a linked workbook by number, a form Excel is not expected to hand Vantrio. "
                "Vantrio can't tell which workbook the number means, so it refuses rather than guess. Please report "
                "it.");
          },
          [this](const Loop&) {
            return fmt::format("{} The requested calculation depends on this loop, so the run is blocked.",
                               explanation());
          },
          [](const PendingRecalculation&) {
            return std::string(
                "The values on screen may not match the formulas behind them. Vantrio checks its own results against "
                "those values before running, so it needs Excel to be up to date.");
          },
          [](const SameNameWorkbooks& p) {
            return fmt::format(
                "{} open workbooks are named {}, in different folders. Excel's formulas don't record which folder, so "
                "Vantrio can't tell them apart. Close the one you're not using.",
                p.count, p.name);
          },
          [](const Disagreement& p) {
            return "It won't simulate until they agree \u2014 a disagreement here means results could be wrong in "
                   "ways you wouldn't see." +
                   divergence_lines(p.divergences, p.count, [](const Divergence& d) {
                     return fmt::format("{}!{} \u2014 Excel {}, we computed {}", d.sheet, d.cell, d.excel, d.computed);
                   });
          },
          [this](const FormulaNotComputable& p) {
            return fmt::format("{} {} The run is blocked.", explanation(), cell_sentence(p.certain));
          },
          [this](const InvalidDefinition&) { return explanation(); },
          [](const NoForecast&) {
            return std::string("Select the cell whose range of outcomes you want, then press Define Forecast.");
          },
          [](const NoAssumptions&) { return std::string("Every trial would produce the same number."); },
      },
      v);
}

std::optional<Action> Blocked::action() const {
  const auto select = [](const std::string& workbook, const std::string& sheet, const std::string& cell) {
    return std::optional<Action>(Action{Action::Select{workbook, sheet, cell}});
  };
  const auto label = [](const char* text) { return std::optional<Action>(Action{Action::Label{text}}); };
  return std::visit(Overload{
                        [&](const UnreadableCell& p) { return select(p.workbook, p.sheet, p.cell); },
                        [&](const NotConnected&) { return label("Open the workbook and click Vantrio once"); },
                        [&](const SameNameWorkbooks&) { return label("Close the workbook you're not using"); },
                        [&](const Disagreement& p) {
                          if (p.divergences.empty()) return std::optional<Action>();
                          const Divergence& d = p.divergences.front();
                          return select(d.workbook, d.sheet, d.cell);
                        },
                        [&](const FormulaNotComputable& p) { return select(p.workbook, p.sheet, p.cell); },
                        [&](const InvalidDefinition& p) { return select(p.workbook, p.sheet, p.cell); },
                        [](const auto&) { return std::optional<Action>(); },
                    },
                    v);
}

// ---- Warning ------------------------------------------------------------------------------------

std::string Warning::title() const {
  return std::visit(
      Overload{
          [](const CalculationsDiffer& p) {
            return fmt::format("Vantrio calculations differ from Excel in {} cell{}", p.count, plural(p.count));
          },
          [](const DefinitionValuesDiffer& p) {
            return fmt::format("Vantrio definition values differ from Excel in {} cell{}", p.count, plural(p.count));
          },
          [](const CachedValues& p) {
            return fmt::format("{} value{} from {} used as cached", p.count, plural(p.count), p.workbook);
          },
          [](const AssumptionNotRead& p) {
            const std::string who = p.name.empty() ? fmt::format("{} {}!{}", p.workbook, p.sheet, p.cell) : p.name;
            return fmt::format("{} isn't read by the forecast", who);
          },
          [](const PendingRecalculation&) { return std::string("Excel has formulas waiting to be recalculated"); },
          [](const ClosedWorkbooks& p) {
            const bool one = p.workbooks.size() == 1;
            return fmt::format("Open {} if {} define{} assumptions", join_and(p.workbooks), one ? "it" : "they",
                               one ? "s" : "");
          },
          [](const LotusSheets& p) {
            const std::string sheets =
                p.sheets.size() == 1 ? std::string("1 sheet") : fmt::format("{} sheets", p.sheets.size());
            return fmt::format("{} calculated by Lotus 1-2-3 rules, as Excel does", sheets);
          },
      },
      v);
}

std::string Warning::explanation() const {
  return std::visit(
      Overload{
          [](const CalculationsDiffer& p) {
            return "Vantrio calculated a different result from the value Excel reported." +
                   divergence_lines(p.divergences, p.count, [](const Divergence& d) {
                     return fmt::format("{}!{} \u2014 Excel {}, Vantrio {}", d.sheet, d.cell, d.excel, d.computed);
                   });
          },
          [](const DefinitionValuesDiffer& p) {
            return "The fixed value written in an assumption's Vantrio definition differs from the cell value Excel "
                   "reported." +
                   divergence_lines(p.divergences, p.count, [](const Divergence& d) {
                     return fmt::format("{}!{} \u2014 Excel reported {}, definition specifies {}", d.sheet, d.cell,
                                        d.excel, d.computed);
                   });
          },
          [](const CachedValues& p) {
            return fmt::format("{} is not open. Its values are available only from Excel's last calculation.",
                               p.workbook);
          },
          [this](const auto&) { return detail(); },
      },
      v);
}

std::string Warning::detail() const {
  return std::visit(
      Overload{
          [this](const CalculationsDiffer&) {
            return explanation() + "\nThe run can continue using Vantrio's calculations.";
          },
          [this](const DefinitionValuesDiffer&) {
            return explanation() +
                   "\nThe run can continue. Vantrio uses the definition's fixed value for the initial calculation and "
                   "samples its distribution during trials.";
          },
          [](const CachedValues& p) {
            return fmt::format(
                "{} is not open. The run can continue using the values Excel last calculated for it, held constant "
                "across every trial.",
                p.workbook);
          },
          [](const AssumptionNotRead& p) {
            return fmt::format("{} {}!{} is defined but does not affect this result.", p.workbook, p.sheet, p.cell);
          },
          [](const PendingRecalculation&) {
            return std::string(
                "Excel reports pending calculation somewhere among the open workbooks. Run validates this model's "
                "stored values directly; if they disagree, it will report the differences as a warning.");
          },
          [](const ClosedWorkbooks&) {
            return std::string(
                "Assumptions are only found in workbooks that are open. Values from a closed workbook are used "
                "exactly as Excel last computed them, so an assumption defined in one would be missing from this run "
                "\u2014 and the result would look more certain than it is.");
          },
          [](const LotusSheets& p) {
            return fmt::format(
                "Vantrio inferred Lotus 1-2-3 compatibility (\"transition formula evaluation\") from Excel's stored "
                "values for {}. Vantrio uses those rules on these sheets, where text counts as 0 in arithmetic.",
                join_and(p.sheets));
          },
      },
      v);
}

}  // namespace engine_core::state
