// The import plan of a Crystal Ball report; see importplan.h.

#include "wasmapi/importplan.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "engine_core/reference/unicode.h"
#include "sim/mcfn.h"
#include "sim/schema.h"
#include "wasmapi/assumption.h"

namespace wasmapi::importplan {

namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string count(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// A reported statistic with two decimals, or its text as it stands when it is no number.
std::string two_decimals(std::string_view text) {
  const std::string_view t = trim(text);
  double x = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(x)) return std::string(text);
  return fmt::format("{:.2f}", x);
}

}  // namespace

Definitions defined() {
  Definitions d;
  d.assumption_static = [](std::string_view formula) { return define::assumption_static(formula); };
  // An import writes no correlation group: the report's correlations are not read.
  d.assumption_formula = [](std::string_view kind, std::string_view params, std::optional<double> shown,
                            const std::optional<std::string>& name) {
    return define::assumption_formula_inner(kind, params, shown, name, std::nullopt);
  };
  return d;
}

tl::expected<Plan, std::string> plan(const workbook::cbreport::Spec& report, const Describe& describe,
                                     const Definitions& definitions) {
  std::vector<std::string> problems;
  std::unordered_map<std::string, Cell> cells;
  const auto check = [&](const std::string& sheet, const std::string& cell, bool assumption) {
    const std::string key = fmt::format("{}!{}", sheet, cell);
    auto described = describe(sheet, cell);
    if (!described) {
      problems.push_back(fmt::format("{}: {}", key, described.error()));
      return;
    }
    const Cell& c = *described;
    if (assumption) {
      if (c.has_formula && !definitions.assumption_static(c.formula))
        problems.push_back(fmt::format("{} holds a formula ({})", key, c.formula));
    } else if (!c.has_formula && !c.number) {
      if (c.text && !c.text->empty())
        problems.push_back(fmt::format("{} holds text (\"{}\"), not a computed number", key, *c.text));
      else
        problems.push_back(fmt::format("{} is empty, so there is no forecast to wrap", key));
    }
    cells[key] = c;
  };
  for (const auto& a : report.assumptions) check(a.sheet, a.cell, true);
  for (const auto& f : report.forecasts) check(f.sheet, f.cell, false);
  for (const auto& a : report.assumptions)
    if (engine_core::unicode::char_count(a.name) > 255)
      problems.push_back(fmt::format("the assumption at {}!{} has a name longer than 255 characters", a.sheet, a.cell));
  for (const auto& f : report.forecasts)
    if (engine_core::unicode::char_count(f.name) > 255)
      problems.push_back(fmt::format("the forecast at {}!{} has a name longer than 255 characters", f.sheet, f.cell));
  if (!problems.empty())
    return tl::unexpected(fmt::format(
        "Nothing was imported. The report's cells do not match this workbook: {}. The workbook has probably changed "
        "since the report was made (rows inserted or moved), or this is not the workbook it came from. An assumption "
        "replaces its cell's contents, so it is never written over a formula.",
        fmt::join(problems, "; ")));

  Plan out;
  for (const auto& a : report.assumptions) {
    const Cell& c = cells.at(fmt::format("{}!{}", a.sheet, a.cell));
    std::optional<double> shown = c.number;
    if (!shown && c.has_formula) shown = definitions.assumption_static(c.formula);
    const std::optional<std::string> name = a.name.empty() ? std::nullopt : std::optional<std::string>(a.name);
    if (!sim::schema::schema(a.kind)) {
      out.refused.push_back(fmt::format("{}!{}: {} is not a distribution Vantrio can write; define this assumption by hand",
                                        a.sheet, a.cell, a.kind));
      continue;
    }
    auto formula = definitions.assumption_formula(a.kind, a.params, shown, name);
    if (!formula) {
      out.refused.push_back(fmt::format("{}!{}: {}", a.sheet, a.cell, formula.error()));
      continue;
    }
    out.writes.push_back(Write{a.sheet, a.cell, c.formula, std::move(*formula), "assumption"});
  }
  for (const auto& f : report.forecasts) {
    const Cell& c = cells.at(fmt::format("{}!{}", f.sheet, f.cell));
    const std::optional<std::string> wrapped = sim::mcfn::forecast_text(c.formula);
    std::string inner = wrapped ? fmt::format("={}", *wrapped) : c.formula;
    if (!c.has_formula && (inner.empty() || inner.front() != '=')) inner = "=" + inner;
    const std::string name = f.name.empty() ? fmt::format("{}!{}", f.sheet, f.cell) : f.name;
    out.writes.push_back(Write{f.sheet, f.cell, c.formula, sim::mcfn::render_output(inner, name), "forecast"});
  }
  return out;
}

std::vector<std::string> leftovers(const workbook::cbreport::Spec& report, const std::vector<Declared>& existing,
                                   std::string_view book) {
  std::vector<std::string> out;
  for (const Declared& d : existing) {
    if (!engine_core::unicode::ascii_iequal(d.workbook, book)) continue;
    const bool reported = std::any_of(report.assumptions.begin(), report.assumptions.end(),
                                      [&](const auto& a) { return a.sheet == d.sheet && a.cell == d.cell; });
    if (!reported) out.push_back(d.name.empty() ? fmt::format("{}!{}", d.sheet, d.cell) : d.name);
  }
  return out;
}

std::pair<std::string, bool> summary(const workbook::cbreport::Spec& report, const std::vector<std::string>& refused,
                                     const std::optional<std::vector<std::string>>& leftovers) {
  const std::size_t r = refused.size();
  const std::size_t a = report.assumptions.size() - std::min(r, report.assumptions.size());
  std::string refusal;
  if (r > 0)
    refusal = fmt::format(" {} could not be written and {} still ordinary numbers \u2014 {}.", r, r == 1 ? "is" : "are",
                          fmt::join(refused, "; "));
  std::string left;
  if (!leftovers) {
    left = " This workbook could not be checked for other assumptions; Check lists every assumption it will simulate.";
  } else if (const std::size_t n = leftovers->size(); n > 0) {
    const std::vector<std::string> first(leftovers->begin(), leftovers->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 8)));
    left = fmt::format(
        " {} already in this workbook {} not in this report and {} left as {}: {}{}. Clear any that should not be "
        "simulated.",
        count(n, "assumption", "assumptions"), n == 1 ? "is" : "are", n == 1 ? "was" : "were",
        n == 1 ? "it is" : "they are", fmt::join(first, ", "), n > 8 ? fmt::format(", and {} more", n - 8) : "");
  }
  std::string correlation;
  if (report.correlations > 0)
    correlation = fmt::format(" The report lists {}, which Import does not read: define {} with Define Correlation.",
                              count(report.correlations, "correlation", "correlations"),
                              report.correlations == 1 ? "it" : "them");
  std::string reference;
  if (report.reference)
    reference = fmt::format(" Crystal Ball reported mean {}, sd {}.", two_decimals(report.reference->mean),
                            two_decimals(report.reference->std_dev));
  const std::string text = fmt::format("Imported {} and {}.{}{}{}{} Save the workbook to keep them.",
                                       count(a, "assumption", "assumptions"),
                                       count(report.forecasts.size(), "forecast", "forecasts"), refusal, left, correlation,
                                       reference);
  return {text, r == 0 && leftovers && leftovers->empty()};
}

}  // namespace wasmapi::importplan
