// The conversion plan, its correlation blocks and its summary; see riskplan_plan.h.

#include "wasmapi/riskplan_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/text/parser.h"
#include "sim/dist.h"
#include "sim/literal_text.h"
#include "sim/mcfn.h"
#include "wasmapi/corrmat.h"
#include "wasmapi/riskplan.h"

namespace wasmapi::riskplan {

namespace ast = engine_core::ast;
using sim::pipeline::literal_text;

tl::expected<Block, std::string> correlation_block(std::string_view sheet, std::string_view matrix,
                                                   const std::vector<Member>& members, const CorrSource* source) {
  if (source == nullptr) return tl::unexpected(std::string("the matrix could not be read"));
  auto read = source->matrix(sheet, matrix);
  if (!read) return tl::unexpected(read.error());
  const std::size_t n = read->rows.size();
  if (n == 0 || std::any_of(read->rows.begin(), read->rows.end(), [&](const auto& r) { return r.size() != n; }))
    return tl::unexpected(fmt::format("{} is not a square range", matrix));
  if (members.empty()) return Block{};
  for (const Member& m : members) {
    // Positions stay numbers until they are known to lie inside the matrix.
    if (m.position > static_cast<double>(n))
      return tl::unexpected(
          fmt::format("{} claims position {} of {}, which has {}", m.label, literal_text(m.position), matrix, n));
    for (const Member& other : members)
      if (other.position == m.position && other.label != m.label)
        return tl::unexpected(fmt::format("{} and {} both claim position {} of {}", m.label, other.label,
                                          literal_text(m.position), matrix));
  }
  if (members.size() == 1) return Block{};

  std::vector<const Member*> sorted;
  for (const Member& m : members) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Member* a, const Member* b) { return a->position < b->position; });
  const std::size_t k = sorted.size();
  corrmat::Coefficients square(k, std::vector<double>(k, 0.0));
  for (std::size_t i = 0; i < k; ++i) square[i][i] = 1;
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = i + 1; j < k; ++j) {
      const auto a = static_cast<std::size_t>(sorted[i]->position);
      const auto b = static_cast<std::size_t>(sorted[j]->position);
      const std::optional<double> cell = read->rows[a - 1][b - 1];
      if (!cell) return tl::unexpected(fmt::format("{} has no number at row {}, column {}", matrix, a, b));
      const double v = *cell;
      if (const std::optional<double> mirror = read->rows[b - 1][a - 1]; mirror && std::fabs(v - *mirror) > 1e-9)
        return tl::unexpected(fmt::format("{} is not symmetric at row {}, column {} ({} against {})", matrix, a, b,
                                          literal_text(v), literal_text(*mirror)));
      if (!std::isfinite(v) || std::fabs(v) >= 1)
        return tl::unexpected(fmt::format("{} holds {} at row {}, column {}; a correlation must be between -1 and 1",
                                          matrix, literal_text(v), a, b));
      square[i][j] = v;
      square[j][i] = v;
    }
  if (const auto verdict = corrmat::verdict(square); verdict.problem) return tl::unexpected(*verdict.problem);
  if (read->column == 0)
    return tl::unexpected(fmt::format(
        "{} starts in column A, leaving no column for the block's headers; move it right by one", matrix));
  const std::string anchor = fmt::format("{}{}", engine_core::reference::index_to_col(read->column - 1),
                                         static_cast<std::uint64_t>(read->row) + n + 2);
  if (const auto cells = corrmat::rectangle(anchor, k))
    for (const std::string& cell : *cells)
      if (!source->empty(read->sheet, cell))
        return tl::unexpected(fmt::format("the block for it needs {} empty cells below {}, and {}!{} is not empty",
                                          (k + 1) * (k + 1), matrix, read->sheet, cell));
  std::string name;
  if (auto parsed = engine_core::parser::parse(matrix); parsed && parsed->is<ast::Name>()) name = std::string(matrix);
  std::vector<corrmat::At> at;
  for (const Member* m : sorted) at.push_back(corrmat::At{"", m->write.sheet, m->write.cell});
  auto formulas = corrmat::block_formulas("", anchor, name, at, square);
  if (!formulas) return tl::unexpected(formulas.error());
  Block block;
  for (const corrmat::Write& w : *formulas) block.writes.push_back(Write{read->sheet, w.address, "", w.text, ""});
  block.description = fmt::format("{} as {} at {}!{} ({} assumptions)", matrix, corrmat::label(name, read->sheet, anchor),
                                  read->sheet, anchor, k);
  return block;
}

namespace {

// The workbook as read, with the cells of blocks already planned counted as taken: two groups
// naming the same range differently would otherwise both plan a block at one anchor.
class Claimed final : public CorrSource {
 public:
  explicit Claimed(const CorrSource& inner) : inner_(inner) {}
  tl::expected<MatrixRead, std::string> matrix(std::string_view sheet, std::string_view text) const override {
    return inner_.matrix(sheet, text);
  }
  bool empty(std::string_view sheet, std::string_view cell) const override {
    return !taken_.contains(key(sheet, cell)) && inner_.empty(sheet, cell);
  }
  void take(const std::vector<Write>& writes) {
    for (const Write& w : writes) taken_.insert(key(w.sheet, w.cell));
  }

 private:
  // Sheets compare without regard to case, as the workbook names them: Sheet1!C3:E5 and
  // sheet1!C3:E5 plan their blocks on one sheet.
  static std::pair<std::string, std::string> key(std::string_view sheet, std::string_view cell) {
    return {engine_core::unicode::upper(sheet), engine_core::unicode::ascii_upper(cell)};
  }
  const CorrSource& inner_;
  std::set<std::pair<std::string, std::string>> taken_;
};

// The formula with its displayed value computed from the workbook's values, or why not.
tl::expected<std::string, std::string> with_workbook_static(const std::string& formula, std::string_view sheet,
                                                            const std::pair<std::string, std::vector<ast::Expr>>& args,
                                                            const ValueReader& values) {
  std::vector<ast::Expr> copied;
  for (const ast::Expr& arg : args.second) {
    const ast::Expr* inner = &arg;
    while (const auto* g = inner->as<ast::Group>()) inner = &g->inner.get();
    const bool reference = inner->is<ast::Cell>() || inner->is<ast::Range>() || inner->is<ast::Name>() ||
                           inner->is<ast::Structured>() || inner->is<ast::External>();
    if (!reference) {
      copied.push_back(arg);
      continue;
    }
    const std::optional<double> x = values ? values(sheet, *inner) : std::nullopt;
    // A non-finite value would be written as a name, never read back as the number.
    if (!x || !std::isfinite(*x))
      return tl::unexpected(fmt::format("Vantrio could not read a number from {} to set the value the cell shows",
                                        arg.formula_text()));
    copied.push_back(ast::Expr(ast::Number{*x}));
  }
  auto dist = sim::mcfn::dist_from_args(args.first, copied);
  if (!dist) return tl::unexpected(dist.error().display());
  const double shown = dist->static_for(std::nullopt);
  std::optional<std::string> rewritten = sim::mcfn::with_static(formula, shown);
  if (!rewritten) return tl::unexpected(std::string("the converted formula lost its static"));
  if (std::optional<std::string> problem = reads_as_assumption(*rewritten)) return tl::unexpected(*problem);
  return *rewritten;
}

struct Group {
  std::string sheet;
  std::string matrix;
  std::vector<Member> members;
};

// The first `most` lines joined by "; ", and how many more there were.
std::string listed(const std::vector<std::string>& lines, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < most; ++i) {
    if (i > 0) out += "; ";
    out += lines[i];
  }
  if (lines.size() > most) out += fmt::format("; and {} more", lines.size() - most);
  return out;
}

}  // namespace

Plan plan(std::span<const Row> rows, const ValueReader& values, const CorrSource* source) {
  Plan out;
  std::vector<Group> groups;
  for (const Row& row : rows) {
    const std::string label = fmt::format("{}!{}", row.sheet, row.cell);
    Translation t = translate(row.formula, label);
    for (const std::string& note : t.notes) out.notes.push_back(fmt::format("{}: {}", label, note));
    std::string what;
    switch (t.kind) {
      case TranslationKind::Untouched: continue;
      case TranslationKind::Result: out.results.push_back(fmt::format("{} ({})", label, t.function)); continue;
      case TranslationKind::Refused:
        out.refused.push_back(fmt::format("{}: {}", label, t.reason.value_or("")));
        continue;
      case TranslationKind::Assumption: what = "assumption"; break;
      case TranslationKind::Forecast: what = "forecast"; break;
      case TranslationKind::Input: break;
    }
    std::string formula = t.formula.value_or("");
    if (t.static_args) {
      auto set = with_workbook_static(formula, row.sheet, *t.static_args, values);
      if (!set) {
        out.refused.push_back(fmt::format("{}: {}", label, set.error()));
        continue;
      }
      formula = std::move(*set);
    }
    Write write{row.sheet, row.cell, row.formula, std::move(formula), std::move(what)};
    if (!t.matrix) {
      out.writes.push_back(std::move(write));
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return g.sheet == row.sheet && g.matrix == t.matrix->first; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{row.sheet, t.matrix->first, {}});
    group->members.push_back(Member{std::move(write), label, t.matrix->second});
  }

  std::optional<Claimed> claimed;
  if (source != nullptr) claimed.emplace(*source);
  for (const Group& g : groups) {
    auto block = correlation_block(g.sheet, g.matrix, g.members, claimed ? &*claimed : nullptr);
    if (!block) {
      for (const Member& m : g.members)
        out.refused.push_back(
            fmt::format("{}: correlated through {} (RiskCorrmat); {}", m.label, g.matrix, block.error()));
      continue;
    }
    const std::size_t first = out.writes.size();
    for (const Member& m : g.members) out.writes.push_back(m.write);
    claimed->take(block->writes);
    out.writes.insert(out.writes.end(), block->writes.begin(), block->writes.end());
    if (out.writes.size() - first > 1) out.together.emplace_back(first, out.writes.size() - first);
    if (block->description) out.matrices.push_back(std::move(*block->description));
  }
  return out;
}

std::pair<std::string, bool> summary(const Plan& plan) {
  std::size_t a = 0, f = 0, i = 0;
  for (const Write& w : plan.writes) {
    if (w.what == "assumption") ++a;
    else if (w.what == "forecast") ++f;
    else if (w.what.empty() && !w.expected.empty()) ++i;
  }
  std::vector<std::string> parts;
  if (a > 0) parts.push_back(fmt::format("{} {}", a, a == 1 ? "assumption" : "assumptions"));
  if (f > 0) parts.push_back(fmt::format("{} {}", f, f == 1 ? "forecast" : "forecasts"));
  if (i > 0) parts.push_back(fmt::format("{} {} unmarked (RiskMakeInput)", i, i == 1 ? "input" : "inputs"));
  std::string text;
  if (parts.empty()) {
    text = "Nothing was converted.";
  } else if (parts.size() == 1) {
    text = fmt::format("Converted {}.", parts[0]);
  } else {
    std::string head;
    for (std::size_t p = 0; p + 1 < parts.size(); ++p) head += (p > 0 ? ", " : "") + parts[p];
    text = fmt::format("Converted {} and {}.", head, parts.back());
  }
  if (const std::size_t n = plan.matrices.size(); n > 0)
    text += fmt::format(" {} {} written as {} of cells below @RISK's: {}.", n,
                        n == 1 ? "correlation matrix" : "correlation matrices", n == 1 ? "a block" : "blocks",
                        listed(plan.matrices, 4));
  if (const std::size_t n = plan.refused.size(); n > 0)
    text += fmt::format(" {} {} could not be converted and {} still @RISK's: {}.", n, n == 1 ? "cell" : "cells",
                        n == 1 ? "is" : "are", listed(plan.refused, 8));
  if (const std::size_t n = plan.results.size(); n > 0)
    text += fmt::format(" {} {} @RISK filled from its results {} left as {} (Vantrio's results are in the report): {}.",
                        n, n == 1 ? "cell" : "cells", n == 1 ? "was" : "were", n == 1 ? "it is" : "they are",
                        listed(plan.results, 8));
  if (!plan.notes.empty()) text += fmt::format(" Also: {}.", listed(plan.notes, 8));
  if (!plan.writes.empty()) text += " Save the workbook to keep them.";
  return {text, plan.refused.empty()};
}

}  // namespace wasmapi::riskplan
