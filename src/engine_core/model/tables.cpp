#include "engine_core/model/tables.h"

#include <algorithm>

#include "engine_core/reference/a1.h"
#include "engine_core/reference/unicode.h"

namespace engine_core::tables {

namespace {

using Kind = ast::TableItem::Kind;

std::string folded(std::string_view name) {
  std::string out(unicode::trim(name));
  for (char& c : out) c = unicode::ascii_lower(c);
  return out;
}

reference::CellRef absolute(const Table& t, std::uint32_t col, std::uint32_t row) {
  return reference::CellRef{reference::SheetRef::named(t.sheet), col, row, true, true};
}

}  // namespace

std::optional<Table> Table::make(std::string name, std::string sheet, std::string_view range,
                                 std::vector<std::string> columns, bool has_headers) {
  const std::size_t colon = range.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto a = a1::parse(range.substr(0, colon));
  const auto b = a1::parse(range.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  Table t;
  t.name = std::move(name);
  t.sheet = std::move(sheet);
  t.columns = std::move(columns);
  t.first_col = std::min(a->first, b->first);
  t.last_col = std::max(a->first, b->first);
  t.first_row = std::min(a->second, b->second);
  t.last_row = std::max(a->second, b->second);
  t.has_headers = has_headers;
  return t;
}

std::vector<Table> from_merged(const std::vector<merge::Table>& tables) {
  std::vector<Table> out;
  out.reserve(tables.size());
  for (const auto& m : tables) {
    auto t = Table::make(m.name, m.sheet, m.range, m.columns, m.has_headers);
    if (!t) continue;
    t->has_totals = m.has_totals;
    out.push_back(std::move(*t));
  }
  return out;
}

std::optional<std::uint32_t> Table::column(std::string_view wanted) const {
  const std::string key = folded(wanted);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (folded(columns[i]) != key) continue;
    const std::uint64_t col = std::uint64_t{first_col} + i;
    if (col > last_col) return std::nullopt;
    return static_cast<std::uint32_t>(col);
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Table::data_rows() const {
  const std::int64_t first = std::int64_t{first_row} + (has_headers ? 1 : 0);
  const std::int64_t last = std::int64_t{last_row} - (has_totals ? 1 : 0);
  if (first > last) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
}

ast::Expr cell(const Table& table, std::uint32_t col, std::uint32_t row) {
  return ast::Cell{absolute(table, col, row)};
}

ast::Expr range(const Table& table, std::uint32_t first_col, std::uint32_t first_row, std::uint32_t last_col,
                std::uint32_t last_row) {
  return ast::Range{reference::RangeRef{absolute(table, first_col, first_row), absolute(table, last_col, last_row)}};
}

std::optional<ast::Expr> resolve(const ast::TableRef& ref, const std::vector<Table>& tables, Place place) {
  const Table* t = nullptr;
  if (ref.table) {
    for (const auto& candidate : tables) {
      if (unicode::ascii_iequal(candidate.name, *ref.table)) {
        t = &candidate;
        break;
      }
    }
  } else {
    t = place.enclosing;
  }
  if (!t) return std::nullopt;

  const auto data = t->data_rows();
  // All columns, or one, over the data rows.
  const auto over_data = [&](std::uint32_t c0, std::uint32_t c1) -> std::optional<ast::Expr> {
    if (!data) return std::nullopt;
    return range(*t, c0, data->first, c1, data->second);
  };
  const auto& items = ref.items;
  if (items.empty()) return over_data(t->first_col, t->last_col);
  if (items.size() == 1) {
    switch (items[0].kind) {
      case Kind::All: return range(*t, t->first_col, t->first_row, t->last_col, t->last_row);
      case Kind::Data: return over_data(t->first_col, t->last_col);
      case Kind::Headers:
        if (!t->has_headers) return std::nullopt;
        return range(*t, t->first_col, t->first_row, t->last_col, t->first_row);
      case Kind::Totals:
        if (!t->has_totals) return std::nullopt;
        return range(*t, t->first_col, t->last_row, t->last_col, t->last_row);
      case Kind::Column: {
        const auto c = t->column(items[0].first);
        if (!c) return std::nullopt;
        return over_data(*c, *c);
      }
      default: return std::nullopt;
    }
  }
  if (items.size() != 2 || items[1].kind != Kind::Column) return std::nullopt;
  const auto c = t->column(items[1].first);
  if (!c) return std::nullopt;
  switch (items[0].kind) {
    case Kind::All: return range(*t, *c, t->first_row, *c, t->last_row);
    case Kind::Data: return over_data(*c, *c);
    case Kind::Headers:
      if (!t->has_headers) return std::nullopt;
      return cell(*t, *c, t->first_row);
    case Kind::Totals:
      if (!t->has_totals) return std::nullopt;
      return cell(*t, *c, t->last_row);
    case Kind::ThisRow:
      // Only a formula cell has a row; a definition's this-row item waits for its place of use.
      if (!place.row) return std::nullopt;
      if (!data || *place.row < data->first || *place.row > data->second)
        return ast::Expr::error(ast::ErrorValue::Value);
      return cell(*t, *c, *place.row);
    default: return std::nullopt;
  }
}

ast::Expr substitute(const ast::Expr& tree, const std::vector<Table>& tables, Place place) {
  return tree.transform([&](const ast::Expr& e) -> std::optional<ast::Expr> {
    const auto* s = e.as<ast::Structured>();
    if (!s) return std::nullopt;
    if (auto resolved = resolve(s->ref, tables, place)) return resolved;
    return e;
  });
}

bool has_structured(const ast::Expr& tree) {
  bool found = false;
  tree.walk([&](const ast::Expr& e) { found |= e.is<ast::Structured>(); });
  return found;
}

}  // namespace engine_core::tables
