#include "calc/functions/database/database.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "calc/eval/functions.h"
#include "calc/functions/criteria.h"
#include "calc/functions/stats.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"
#include "engine_core/reference/unicode.h"

namespace calc::database {

namespace {

using functions::Grid;
using value::ErrorValue;
using value::Operand;
using value::Value;

Value value_error() { return Value::error(ErrorValue::Value); }

// A header as text: a text as it is, a number in the General format, a logical TRUE or
// FALSE. Headers are matched by these texts, so a criteria header 1 names a database header
// 1 and the text "true" a header TRUE. Other values name nothing.
std::optional<std::string> header_text(const Value& header) {
  if (const auto* t = header.as<value::Text>()) return std::string(t->view());
  if (header.kind() != Value::Kind::Number && header.kind() != Value::Kind::Logical) return std::nullopt;
  const auto text = coerce::value_to_text(header);
  if (!text) return std::nullopt;
  return std::string(text->view());
}

// The headers a grid's first row holds, as texts, by column; other values name nothing.
using Headers = std::vector<std::pair<std::uint64_t, std::string>>;
Headers headers_of(const Grid& g) {
  Headers out;
  g.visit_held([&](std::uint64_t position, const Value& v) {
    if (position >= g.columns) return value::Flow::Stop;
    if (auto text = header_text(v)) out.emplace_back(position, std::move(*text));
    return value::Flow::Continue;
  });
  return out;
}

// The first column whose header's text is the text, ASCII letters compared without regard to
// case (same byte length).
std::optional<std::uint64_t> column_named(const Headers& headers, std::string_view text) {
  for (const auto& [column, header] : headers)
    if (engine_core::unicode::ascii_iequal(header, text)) return column;
  return std::nullopt;
}

// A text field names a header; a number, or a logical taken as 1 or 0, is the column's
// position (truncated).
std::optional<std::uint64_t> field_column(const Grid& db, const Headers& headers, const Value& field) {
  if (const auto* t = field.as<value::Text>()) return column_named(headers, t->view());
  double x = 0;
  if (const auto* n = field.as<double>()) {
    x = *n;
  } else if (const auto* b = field.as<bool>()) {
    x = *b ? 1 : 0;
  } else {
    return std::nullopt;
  }
  if (x >= 1 && std::trunc(x) <= static_cast<double>(db.columns)) return static_cast<std::uint64_t>(x) - 1;
  return std::nullopt;
}

struct Condition {
  std::uint64_t column;  // in the database
  const Value* cell;     // the criteria cell
};

// The criteria rows as lists of conditions; a row without any condition accepts every record.
struct Selection {
  std::vector<std::vector<Condition>> rows;
  bool accepts_all = false;
  bool date1904 = false;  // the workbook's date system, for dates written in criteria

  bool accepts(const Grid& db, std::uint64_t record) const {
    if (accepts_all) return true;
    for (const auto& row : rows) {
      bool all = true;
      for (const Condition& c : row) {
        if (!criteria::matches_database_criterion(db.at(record * db.columns + c.column), *c.cell, date1904)) {
          all = false;
          break;
        }
      }
      if (all) return true;
    }
    return false;
  }
  // Whether a record of empty values is selected.
  bool accepts_empty() const {
    if (accepts_all) return true;
    static const Value kEmpty;
    for (const auto& row : rows) {
      bool all = true;
      for (const Condition& c : row)
        if (!criteria::matches_database_criterion(kEmpty, *c.cell, date1904)) all = false;
      if (all) return true;
    }
    return false;
  }
};

// A criteria cell that sets no condition: empty, or an empty text.
bool no_condition(const Value& cell) {
  const auto* t = cell.as<value::Text>();
  return cell.is_empty_kind() || (t && t->view().empty());
}

std::optional<Selection> selection(const Headers& db_headers, const Grid& crit) {
  // A criteria column whose header names no database column (an error or an empty header
  // included): with no condition under it, it filters nothing; a condition under it is one
  // no record can meet. Only the criteria's held cells are looked at: a row holding nothing
  // sets no condition.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mapped;  // criteria column → database column
  for (const auto& [column, text] : headers_of(crit))
    if (const auto named = column_named(db_headers, text)) mapped.emplace_back(column, *named);
  const auto mapped_to = [&](std::uint64_t column) -> std::optional<std::uint64_t> {
    const auto it = std::lower_bound(mapped.begin(), mapped.end(), column,
                                     [](const auto& m, std::uint64_t c) { return m.first < c; });
    if (it == mapped.end() || it->first != column) return std::nullopt;
    return it->second;
  };
  Selection s;
  std::uint64_t rows_told = 0;  // criteria rows under the headers told by the grid
  std::optional<std::uint64_t> current;
  std::vector<Condition> row;
  bool unmeetable = false;
  const auto finish_row = [&] {
    if (!current) return;
    ++rows_told;
    if (!unmeetable) {
      if (row.empty()) s.accepts_all = true;
      s.rows.push_back(std::move(row));
    }
    row.clear();
    unmeetable = false;
  };
  crit.visit_held([&](std::uint64_t position, const Value& cell) {
    const std::uint64_t r = position / crit.columns;
    if (r == 0) return value::Flow::Continue;
    if (r != current) {
      finish_row();
      current = r;
    }
    if (no_condition(cell)) return value::Flow::Continue;
    if (const auto column = mapped_to(position % crit.columns))
      row.push_back({*column, &cell});
    else
      unmeetable = true;
    return value::Flow::Continue;
  });
  finish_row();
  // A criteria row the grid did not tell holds nothing (past the sheet's written part, or
  // empty cells of a large area), and an empty row accepts all.
  if (rows_told < crit.rows - 1) s.accepts_all = true;
  return s;
}

Value aggregate(std::string_view name, std::span<const Value> collected, std::uint64_t empty_records) {
  if (name == "DGET") {
    const std::uint64_t total = collected.size() + empty_records;
    if (total == 0) return value_error();
    if (total > 1) return Value::error(ErrorValue::Num);
    return collected.empty() ? Value() : collected.front();
  }
  if (name == "DCOUNT" || name == "DCOUNTA") {
    double n = 0;
    for (const Value& v : collected)
      if (name == "DCOUNT" ? v.kind() == Value::Kind::Number : !v.is_empty_kind()) ++n;
    return Value::number(n);
  }
  std::vector<double> xs;
  for (const Value& v : collected) {
    if (v.is_error()) return v;
    if (const auto* x = v.as<double>()) xs.push_back(*x);
  }
  const double n = static_cast<double>(xs.size());
  double sum = -0.0;
  for (double x : xs) sum += x;
  if (name == "DSUM") return stats::number_result(sum);
  if (name == "DPRODUCT" || name == "DMAX" || name == "DMIN") {
    if (xs.empty()) return Value::number(0);
    double acc = name == "DPRODUCT" ? 1 : xs.front();
    for (double x : xs) acc = name == "DPRODUCT" ? acc * x : name == "DMAX" ? std::fmax(acc, x) : std::fmin(acc, x);
    return stats::number_result(acc);
  }
  if (name == "DAVERAGE") return xs.empty() ? Value::error(ErrorValue::Div0) : stats::number_result(sum / n);
  const bool sample = name == "DVAR" || name == "DSTDEV";
  const bool root = name == "DSTDEV" || name == "DSTDEVP";
  if (!sample && name != "DVARP" && name != "DSTDEVP") return value_error();
  if (xs.size() < (sample ? 2u : 1u)) return Value::error(ErrorValue::Div0);
  const double mean = sum / n;
  double ss = -0.0;
  for (double x : xs) ss += (x - mean) * (x - mean);
  const double var = ss / (sample ? n - 1 : n);
  return stats::number_result(root ? std::sqrt(var) : var);
}

}  // namespace

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value>,
               const sheet::Ctx& ctx) {
  if (operands.size() < 3) return value_error();
  const Grid db = functions::grid(operands[0], ctx, functions::Sparse::Allowed);
  const Value field = functions::scalar(operands[1], ctx);
  const Grid crit = functions::grid(operands[2], ctx, functions::Sparse::Allowed);
  if (db.rows < 2 || crit.rows < 2 || crit.columns == 0) return value_error();
  const Headers headers = headers_of(db);
  const auto column = field_column(db, headers, field);
  if (!column) return value_error();
  auto chosen = selection(headers, crit);
  if (!chosen) return value_error();
  chosen->date1904 = ctx.date1904;
  // Records the grid does not tell are empty: whether they are selected is decided once.
  std::uint64_t held_records = 0;
  std::vector<Value> collected;
  db.visit_held_rows([&](std::uint64_t r) {
    if (r == 0) return value::Flow::Continue;
    ++held_records;
    if (chosen->accepts(db, r)) collected.push_back(db.at(r * db.columns + *column));
    return value::Flow::Continue;
  });
  const std::uint64_t empty_records = db.rows - 1 - held_records;
  return aggregate(name, collected, empty_records > 0 && chosen->accepts_empty() ? empty_records : 0);
}

}  // namespace calc::database
