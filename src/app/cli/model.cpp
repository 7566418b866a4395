#include "app/cli/model.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "app/cli/dumpfiles.h"
#include "app/cli/formula_shape.h"
#include "app/corrmat/corrmat.h"
#include "app/files/files.h"
#include "app/wire/wire.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/text/parser.h"
#include "wasmapi/corrmat.h"
#include "wasmapi/declared_entry.h"
#include "wasmapi/define.h"
#include "wasmapi/groups.h"
#include "wasmapi/recorded.h"

namespace vantrio::cli {

std::string Model::label(std::string_view workbook, std::string_view sheet, std::string_view cell) const {
  if (books.size() > 1) return fmt::format("[{}]{}!{}", workbook, sheet, cell);
  return fmt::format("{}!{}", sheet, cell);
}

tl::expected<std::variant<Model, Need>, std::string> read_model(const std::filesystem::path& folder,
                                                                std::string_view formulas,
                                                                const wasmapi::settings::RunSettings& settings) {
  Model m;
  m.settings = settings;
  // 1. The correlation blocks; a missing file means none.
  std::vector<wasmapi::corrmat::Block> blocks;
  if (const auto text = files::read(folder / "corrmat.dat")) blocks = corrmat::blocks(*text);

  // 2.–5. Every formula cell, classified, in one pass over the text. A formula that names none
  // of Vantrio's functions declares nothing: it matters only whether it reads, which one parse
  // of its pattern tells for all its copies down the model. Any other is parsed once: its tree
  // serves the classification and the windows' declarations alike.
  std::vector<FormulaRow> pending;
  // The windows' declarations of the cells that are not pending, one list per workbook.
  std::vector<wasmapi::define::DeclarationsOut> declared_by_book;
  std::string book_name;
  const auto refuse = [&m](const FormulaRow& r, std::string message) {
    m.refusals.push_back({std::string(r.workbook), std::string(r.sheet), std::string(r.cell), std::move(message)});
  };
  // The parser's own reason goes with the refusal: "nests more than 16384 levels deep" tells the user what to
  // change where the bare sentence does not.
  const auto unreadable = [](const engine_core::parser::ParseError& error) {
    return fmt::format("Vantrio cannot read this formula: {}", error.message);
  };
  // Whether each pattern reads (no reason) or why not; bounded, so that a model of ever new
  // patterns only parses.
  constexpr std::size_t kPatterns = 1 << 14;
  std::unordered_map<std::string, std::optional<std::string>> reads;
  std::string pattern;
  for (const auto& fields : wire::records(formulas)) {
    if (fields.size() < 4) return tl::make_unexpected(std::string("the add-in sent a malformed model"));
    const FormulaRow r{fields[0], fields[1], fields[2], fields[3]};
    auto book = std::find(m.books.begin(), m.books.end(), r.workbook);
    if (book == m.books.end()) {
      m.books.emplace_back(r.workbook);
      declared_by_book.emplace_back();
      book = m.books.end() - 1;
    }
    if (!mentions_own_functions(r.formula)) {
      row_pattern(r.formula, pattern);
      auto known = reads.find(pattern);
      if (known == reads.end()) {
        const auto parsed = engine_core::parser::parse(r.formula);
        std::optional<std::string> refusal;
        if (!parsed) refusal = unreadable(parsed.error());
        if (reads.size() >= kPatterns) {
          if (refusal) refuse(r, std::move(*refusal));
          continue;
        }
        known = reads.emplace(pattern, std::move(refusal)).first;
      }
      if (known->second) refuse(r, *known->second);
      continue;
    }
    const auto tree = engine_core::parser::parse(r.formula);
    if (!tree) {
      refuse(r, unreadable(tree.error()));
      continue;
    }
    if (wasmapi::recorded::reads_values(*tree)) {
      pending.push_back(r);
      continue;
    }
    const auto declared = sim::mcfn::declared(*tree);
    if (declared && std::holds_alternative<sim::mcfn::Plain>(*declared)) continue;
    if (!declared) {
      refuse(r, declared.error().display());
    } else if (const auto* f = std::get_if<sim::mcfn::Forecast>(&*declared)) {
      m.forecasts.push_back({r.workbook, r.sheet, r.cell, r.formula, f->name});
    } else if (const auto* a = std::get_if<sim::mcfn::Assumption>(&*declared)) {
      m.assumptions.push_back({r.workbook, r.sheet, r.cell, r.formula, a->declaration, false});
    } else if (std::holds_alternative<sim::mcfn::Pending>(*declared)) {
      pending.push_back(r);
      continue;
    }
    book_name.assign(r.workbook);
    wasmapi::define::add_declared(declared_by_book[static_cast<std::size_t>(book - m.books.begin())], book_name,
                                  r.sheet, r.cell, *tree, declared);
  }

  // 6. Pending cells take the values Excel recorded, or ask for them.
  struct Outcome {
    FormulaRow row;
    tl::expected<sim::mcfn::Declaration, std::string> read;
  };
  std::vector<Outcome> outcomes;
  if (!pending.empty()) {
    const auto text = files::read(folder / "params.dat");
    if (!text || !engine_core::unicode::is_valid_utf8(*text)) {
      const auto need = folder / "need.dat";
      if (auto wrote = files::replace(need, need_text(pending)); !wrote)
        return tl::make_unexpected(fmt::format("Vantrio could not write need.dat: {}", wrote.error()));
      return Need{need.string()};
    }
    const auto recorded = params(*text);
    if (!recorded) return tl::make_unexpected(recorded.error());
    for (const auto& r : pending) {
      const auto found = recorded->find(CellKey(r.workbook, r.sheet, r.cell));
      auto read = found == recorded->end()
                      ? tl::expected<sim::mcfn::Declaration, std::string>(
                            tl::unexpect, std::string("Excel did not evaluate its parameters"))
                      : wasmapi::recorded::read_recorded(r.formula, found->second);
      if (read) m.assumptions.push_back({r.workbook, r.sheet, r.cell, r.formula, *read, true});
      else refuse(r, read.error());
      outcomes.push_back({r, std::move(read)});
    }
  }

  // 7. The declarations for the windows: each workbook's in the order of books, without the
  // pending cells' addresses, then the pending cells'.
  std::unordered_set<std::string> pending_cells;
  const auto key = [](std::string_view workbook, std::string_view sheet, std::string_view cell) {
    return fmt::format("{}\x1f{}\x1f{}", workbook, sheet, cell);
  };
  for (const auto& p : pending) pending_cells.insert(key(p.workbook, p.sheet, p.cell));
  const auto is_pending = [&](const wasmapi::define::DeclarationOut& d) {
    return !pending_cells.empty() && pending_cells.contains(key(d.workbook, d.sheet, d.cell));
  };
  for (auto& out : declared_by_book) {
    std::erase_if(out.assumptions, is_pending);
    std::erase_if(out.forecasts, is_pending);
    for (auto& a : out.assumptions) m.declarations.assumptions.push_back(std::move(a));
    for (auto& f : out.forecasts) m.declarations.forecasts.push_back(std::move(f));
    for (auto& u : out.unreadable) m.declarations.unreadable.push_back(std::move(u));
  }
  for (const auto& o : outcomes) {
    const FormulaRow& row = o.row;
    wasmapi::define::DeclarationOut d;
    d.workbook = row.workbook;
    d.sheet = row.sheet;
    d.cell = row.cell;
    if (o.read) {
      d.name = o.read->name.empty() ? fmt::format("{}!{}", row.sheet, row.cell) : o.read->name;
      d.summary = wasmapi::define::summary_text(o.read->dist);
      d.group = o.read->correlation_group;
      d.group_rho = o.read->group_rho;
      auto [kind, text] = wasmapi::define::kind_params(o.read->dist);
      d.kind = std::move(kind);
      d.params = std::move(text);
    } else {
      d.name = fmt::format("{}!{}", row.sheet, row.cell);
      d.summary = fmt::format("Invalid declaration: {}", o.read.error());
    }
    m.declarations.assumptions.push_back(std::move(d));
  }

  // 8. What blocks any run.
  if (m.assumptions.empty()) m.problems.emplace_back("No open workbook declares an assumption (MC_* formulas).");
  if (m.forecasts.empty()) m.problems.emplace_back("No open workbook declares a forecast (MC_OUTPUT formulas).");

  // 9.–13. Correlation: the groups named in the declarations, then the matrices of the blocks.
  std::vector<wasmapi::groups::Member> members;
  members.reserve(m.assumptions.size());
  for (const auto& a : m.assumptions)
    members.push_back({a.declaration.group_rho, m.label(a.workbook, a.sheet, a.cell), std::string(a.workbook),
                       std::string(a.sheet), std::string(a.cell), a.declaration.correlation_group});
  std::vector<wasmapi::corrmat::Matrix> read_matrices;
  for (const auto& block : blocks) {
    auto read = wasmapi::corrmat::read(block);
    if (read) {
      read_matrices.push_back(std::move(*read));
      continue;
    }
    auto& r = read.error();
    m.matrices.push_back({r.name, r.book, r.sheet, r.cell, {}, {}, r.message, std::move(r.nearest)});
    m.matrix_refusals.push_back({r.book, r.sheet, r.cell, wasmapi::corrmat::label(r.name, r.sheet, r.cell), r.message});
  }
  auto composed = wasmapi::groups::compose(members, settings.group_rho, read_matrices);
  m.groups = std::move(composed.sets);
  for (auto& matrix : read_matrices) {
    wasmapi::published::MatrixOut out{matrix.name, matrix.book, matrix.sheet, matrix.cell, {}, matrix.coefficients, {}, {}};
    for (const auto& at : matrix.members) {
      const auto& entries = m.declarations.assumptions;
      const auto entry = std::find_if(entries.begin(), entries.end(), [&](const wasmapi::define::DeclarationOut& d) {
        return at.same(d.workbook, d.sheet, d.cell);
      });
      out.members.push_back({at.book, at.sheet, at.cell,
                             entry != entries.end() ? entry->name : fmt::format("{}!{}", at.sheet, at.cell)});
    }
    const auto refused = std::find_if(
        composed.matrices_refused.begin(), composed.matrices_refused.end(), [&](const wasmapi::corrmat::Refused& r) {
          return r.book == matrix.book && r.sheet == matrix.sheet && r.cell == matrix.cell;
        });
    if (refused != composed.matrices_refused.end()) out.problem = refused->message;
    m.matrices.push_back(std::move(out));
  }
  for (auto& r : composed.matrices_refused)
    m.matrix_refusals.push_back(
        {r.book, r.sheet, r.cell, wasmapi::corrmat::label(r.name, r.sheet, r.cell), std::move(r.message)});
  for (const auto& g : composed.groups_refused)
    m.problems.push_back(fmt::format("Correlation group {}: {}", g.group, g.message));
  return m;
}

}  // namespace vantrio::cli
