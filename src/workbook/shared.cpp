#include "workbook/shared.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"
#include "xlsx/xml.h"

namespace workbook::shared {
namespace {

using engine_core::formula_text::SharedFormula;

struct GroupKey {
  std::string sheet;
  std::uint32_t index = 0;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

struct GroupHash {
  std::size_t operator()(const GroupKey& k) const {
    return std::hash<std::string>{}(k.sheet) * 31 + std::hash<std::uint32_t>{}(k.index);
  }
};

bool is_member(const xlsx::FormulaCell& cell) {
  return cell.kind == xlsx::FormulaKind::SharedFollower && cell.formula.empty();
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> split_ref(std::string_view text) {
  std::size_t letters = 0;
  while (letters < text.size() && engine_core::unicode::is_ascii_letter(static_cast<unsigned char>(text[letters]))) {
    ++letters;
  }
  const auto col = engine_core::reference::col_to_index(text.substr(0, letters));
  const auto row = xlsx::read_unsigned<std::uint32_t>(text.substr(letters));
  if (!col || !row || *row == 0) return std::nullopt;
  return std::make_pair(*col, *row - 1);
}

struct Groups::Impl {
  std::unordered_map<GroupKey, std::shared_ptr<const SharedFormula>, GroupHash> groups;
};

Groups::Groups() : impl_(std::make_unique<Impl>()) {}
Groups::~Groups() = default;

void Groups::add(const xlsx::FormulaCell& cell) {
  if (cell.kind != xlsx::FormulaKind::SharedMaster || !cell.shared_index) return;
  std::shared_ptr<const SharedFormula> master;
  if (const auto at = split_ref(cell.cell)) {
    master = std::make_shared<const SharedFormula>(SharedFormula::make(cell.formula, at->first, at->second));
  }
  impl_->groups.insert_or_assign(GroupKey{cell.sheet, *cell.shared_index}, std::move(master));
}

std::optional<FormulaText> Groups::member_text(const xlsx::FormulaCell& cell, std::uint64_t& orphans) const {
  if (!is_member(cell)) return std::nullopt;
  const auto& groups = impl_->groups;
  const auto group = cell.shared_index ? groups.find(GroupKey{cell.sheet, *cell.shared_index}) : groups.end();
  const auto at = split_ref(cell.cell);
  if (group != groups.end() && group->second && at) return FormulaText(group->second, at->first, at->second);
  ++orphans;
  return std::nullopt;
}

std::vector<FormulaText> formula_texts(std::vector<xlsx::FormulaCell>& cells, std::uint64_t& orphans) {
  Groups groups;
  for (const auto& cell : cells) groups.add(cell);

  std::vector<FormulaText> out;
  out.reserve(cells.size());
  for (auto& cell : cells) {
    if (auto member = groups.member_text(cell, orphans)) {
      out.push_back(std::move(*member));
      continue;
    }
    out.emplace_back(std::move(cell.formula));
    cell.formula.clear();
  }
  return out;
}

std::vector<std::pair<xlsx::FormulaCell, FormulaText>> source_formulas(std::vector<xlsx::FormulaCell> cells,
                                                                       std::uint64_t& orphans) {
  auto texts = formula_texts(cells, orphans);
  std::vector<std::pair<xlsx::FormulaCell, FormulaText>> out;
  out.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (const auto* plain = texts[i].plain()) cells[i].formula = plain->text;  // the cell keeps its text
    out.emplace_back(std::move(cells[i]), std::move(texts[i]));
  }
  return out;
}

}  // namespace workbook::shared
