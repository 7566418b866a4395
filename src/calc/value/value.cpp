#include "calc/value/value.h"

#include <algorithm>

#include "engine_core/reference/unicode.h"

namespace calc::value {

namespace {

const Value& empty_value() {
  static const Value kEmpty;
  return kEmpty;
}

Value wrong_shape(std::uint8_t detail) { return Value::error(ErrorValue::Value, detail); }

}  // namespace

Text::Text() {
  // One shared empty string per thread keeps default texts from allocating.
  thread_local const std::shared_ptr<const std::string> kEmptyText = std::make_shared<const std::string>();
  p_ = kEmptyText;
}

Value Value::from_scalar(const engine_core::value::Scalar& s) {
  using S = engine_core::value::Scalar;
  switch (s.kind()) {
    case S::Kind::Empty: return empty();
    case S::Kind::Number: return number(s.as<S::Number>()->value);
    case S::Kind::Text: return text(std::string(s.as<S::Text>()->value));
    case S::Kind::Bool: return logical(s.as<S::Bool>()->value);
    case S::Kind::Error:
      return error(engine_core::ast::parse_error(s.as<S::Error>()->text).value_or(ErrorValue::Other));
  }
  return empty();
}

Array Array::make(std::size_t rows, std::size_t columns, std::vector<Value> values) {
  Array a;
  a.values = std::make_shared<const std::vector<Value>>(std::move(values));
  a.rows = rows;
  a.columns = columns;
  return a;
}

Array Array::scalar(Value v) {
  Array a;
  a.values = std::make_shared<const std::vector<Value>>(1, std::move(v));
  a.rows = 1;
  a.columns = 1;
  return a;
}

Array Array::value_result(Value v) {
  Array a = scalar(std::move(v));
  a.single_value = true;
  return a;
}

Array Array::value_input(const Array& a, bool in_array_formula) {
  if (in_array_formula || !a.first_cell_input) return a;
  return scalar(a.top_left());
}

const Value& Array::first() const {
  if (stacked && !stacked->pieces.empty()) return stacked->pieces.front().first();
  if (!values || values->empty()) return empty_value();
  return values->front();
}

Array Stacked::of(std::vector<Array> pieces, bool vertical) {
  auto s = std::make_shared<Stacked>();
  s->vertical = vertical;
  std::size_t along = 0, across = 0;
  for (const Array& p : pieces) {
    along += s->lines(p);
    across = std::max(across, s->extent(p));
  }
  s->pieces = std::move(pieces);
  Array a;
  a.more_rows = static_cast<std::uint32_t>(vertical ? along : across);
  a.more_columns = static_cast<std::uint32_t>(vertical ? across : along);
  a.stacked = std::move(s);
  return a;
}

Value Array::at(std::size_t row, std::size_t column) const {
  if (stacked) {
    std::size_t along = stacked->vertical ? row : column;
    const std::size_t across = stacked->vertical ? column : row;
    for (const Array& p : stacked->pieces) {
      const std::size_t lines = stacked->lines(p);
      if (along >= lines) {
        along -= lines;
        continue;
      }
      if (across >= stacked->extent(p)) return Value::error(ErrorValue::Na);
      return stacked->vertical ? p.at(along, across) : p.at(across, along);
    }
    return Value();
  }
  if (row < rows && column < columns) return cells()[row * columns + column];
  if (!pad_stored) return Value();
  // The pad follows the stored values: below, right, corner.
  const std::span<const Value> all(*values);
  std::size_t at = rows * columns;
  const std::size_t below = more_rows ? columns : 0;
  if (row >= rows && column < columns)
    at += column;
  else if (row < rows)
    at += below + row;
  else
    at += below + (more_columns ? rows : 0);
  return at < all.size() ? all[at] : Value();
}

Pad Array::pad() const {
  Pad p;
  if (more_rows)
    for (std::size_t c = 0; c < columns; ++c) p.below.push_back(at(rows, c));
  if (more_columns)
    for (std::size_t r = 0; r < rows; ++r) p.right.push_back(at(r, columns));
  if (more_rows && more_columns) p.corner = at(rows, columns);
  return p;
}

Array Array::padded_to(std::size_t full_rows, std::size_t full_columns) const {
  Array a = stored();
  a.more_rows = static_cast<std::uint32_t>(full_rows > rows ? full_rows - rows : 0);
  a.more_columns = static_cast<std::uint32_t>(full_columns > columns ? full_columns - columns : 0);
  return a;
}

Array Array::padded_to(std::size_t full_rows, std::size_t full_columns, const Pad& past) const {
  Array a = padded_to(full_rows, full_columns);
  if (!a.padded()) return a;
  const auto stored_cells = cells();
  std::vector<Value> all;
  // Sized once: the values past the stored ones follow them, and growing a laid-out stack of
  // whole columns by doubling copied its millions of values again.
  all.reserve(rows * columns + (a.more_rows ? columns : 0) + (a.more_columns ? rows : 0) + 1);
  all.assign(stored_cells.begin(), stored_cells.end());
  all.resize(rows * columns);
  const auto put = [&](const std::vector<Value>& side, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) all.push_back(i < side.size() ? side[i] : Value());
  };
  if (a.more_rows) put(past.below, columns);
  if (a.more_columns) put(past.right, rows);
  if (a.more_rows && a.more_columns) all.push_back(past.corner);
  a.values = std::make_shared<const std::vector<Value>>(std::move(all));
  a.pad_stored = true;
  return a;
}

namespace {

using CountedVisitor = FnRef<Flow(const Value&, std::uint64_t)>;

// One array that is no stack, row by row, each row followed by `missing` cells of #N/A (the
// positions a narrower piece of a vertical stack does not reach).
bool visit_plain_counted(const Array& a, std::uint64_t missing, CountedVisitor visitor) {
  const Value na = missing ? Value::error(ErrorValue::Na) : Value();
  const auto stored = a.cells();
  for (std::size_t r = 0; r < a.rows; ++r) {
    for (std::size_t c = 0; c < a.columns; ++c) {
      const std::size_t i = r * a.columns + c;
      if (visitor(i < stored.size() ? stored[i] : empty_value(), 1) == Flow::Stop) return false;
    }
    if (a.more_columns && visitor(a.at(r, a.columns), a.more_columns) == Flow::Stop) return false;
    if (missing && visitor(na, missing) == Flow::Stop) return false;
  }
  if (a.more_rows == 0) return true;
  for (std::size_t c = 0; c < a.columns; ++c)
    if (visitor(a.at(a.rows, c), a.more_rows) == Flow::Stop) return false;
  if (a.more_columns && visitor(a.at(a.rows, a.columns), std::uint64_t{a.more_rows} * a.more_columns) == Flow::Stop)
    return false;
  if (missing && visitor(na, std::uint64_t{a.more_rows} * missing) == Flow::Stop) return false;
  return true;
}

// Every cell one by one, for a piece that is itself a stack (stacks are flattened as they are
// built, so this is a safeguard, not a path a formula takes).
bool visit_each_counted(const Array& a, CountedVisitor visitor) {
  for (std::size_t r = 0; r < a.full_rows(); ++r)
    for (std::size_t c = 0; c < a.full_columns(); ++c)
      if (visitor(a.at(r, c), 1) == Flow::Stop) return false;
  return true;
}

// A horizontal stack, row by row across its pieces: the rows where any piece stores values one
// at a time, then the rows past them in runs over which no piece changes (each piece repeats
// its values below its stored rows, or reads #N/A past its own rows).
bool visit_across_counted(const Stacked& s, std::size_t full_rows, CountedVisitor visitor) {
  const Value na = Value::error(ErrorValue::Na);
  std::size_t stored_rows = 0;
  for (const Array& p : s.pieces) stored_rows = std::max(stored_rows, std::min(p.rows, p.full_rows()));
  stored_rows = std::min(stored_rows, full_rows);
  for (std::size_t r = 0; r < stored_rows; ++r)
    for (const Array& p : s.pieces) {
      if (r >= p.full_rows()) {
        if (p.full_columns() && visitor(na, p.full_columns()) == Flow::Stop) return false;
        continue;
      }
      for (std::size_t c = 0; c < p.columns; ++c)
        if (visitor(p.at(r, c), 1) == Flow::Stop) return false;
      if (p.more_columns && visitor(p.at(r, p.columns), p.more_columns) == Flow::Stop) return false;
    }
  std::vector<std::size_t> cuts{stored_rows, full_rows};
  for (const Array& p : s.pieces)
    if (p.full_rows() > stored_rows && p.full_rows() < full_rows) cuts.push_back(p.full_rows());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const std::size_t from = cuts[k];
    const std::uint64_t run = cuts[k + 1] - from;
    for (const Array& p : s.pieces) {
      if (from >= p.full_rows()) {
        if (p.full_columns() && visitor(na, run * p.full_columns()) == Flow::Stop) return false;
        continue;
      }
      for (std::size_t c = 0; c < p.columns; ++c)
        if (visitor(p.at(from, c), run) == Flow::Stop) return false;
      if (p.more_columns && visitor(p.at(from, p.columns), run * p.more_columns) == Flow::Stop) return false;
    }
  }
  return true;
}

}  // namespace

bool visit_counted(const Array& a, FnRef<Flow(const Value&, std::uint64_t)> visitor) {
  if (!a.stacked) return visit_plain_counted(a, 0, visitor);
  const Stacked& s = *a.stacked;
  if (std::any_of(s.pieces.begin(), s.pieces.end(), [](const Array& p) { return p.stacked != nullptr; }))
    return visit_each_counted(a, visitor);
  if (!s.vertical) return visit_across_counted(s, a.full_rows(), visitor);
  const std::size_t across = a.full_columns();
  for (const Array& p : s.pieces)
    if (!visit_plain_counted(p, across - std::min(across, p.full_columns()), visitor)) return false;
  return true;
}

Array Array::stored() const {
  Array a = *this;
  a.more_rows = a.more_columns = 0;
  if (pad_stored) {
    const auto c = cells();
    a.values = std::make_shared<const std::vector<Value>>(c.begin(), c.end());
    a.pad_stored = false;
  }
  return a;
}

Operand Operand::built(const Array& a) {
  if (a.single_value) return scalar(a.first());
  return Operand(a);
}

std::pair<std::uint64_t, std::uint64_t> Operand::shape() const {
  switch (kind()) {
    case Kind::Array: {
      const auto& a = std::get<Array>(v_);
      return {a.rows, a.columns};
    }
    case Kind::Reference: {
      const auto& r = std::get<Reference>(v_).area;
      return {r.rows(), r.columns()};
    }
    default: return {1, 1};
  }
}

Value Operand::top_left(const Sheets& cells) const {
  switch (kind()) {
    case Kind::Scalar: return std::get<Scalar>(v_).value;
    case Kind::Array: return std::get<Array>(v_).top_left();
    case Kind::Reference: {
      const auto& r = std::get<Reference>(v_).area;
      return cells.read_one(Area::cell(r.first_col, r.first_row, r.sheet));
    }
    case Kind::Union: {
      const auto& areas = std::get<Union>(v_).areas;
      if (areas.empty()) return Value();
      const auto& r = areas.front();
      return cells.read_one(Area::cell(r.first_col, r.first_row, r.sheet));
    }
  }
  return Value();
}

namespace {

// Implicit intersection of a multi-cell area with the formula cell; nothing when they miss.
std::optional<Area> intersect(const Area& r, std::optional<CellPos> current) {
  if (!current) return std::nullopt;
  const auto [c, row] = *current;
  if (r.first_col == r.last_col) {
    if (row >= r.first_row && row <= r.last_row) return Area::cell(r.first_col, row, r.sheet);
    return std::nullopt;
  }
  if (r.first_row == r.last_row) {
    if (c >= r.first_col && c <= r.last_col) return Area::cell(c, r.first_row, r.sheet);
    return std::nullopt;
  }
  if (r.contains(c, row)) return Area::cell(c, row, r.sheet);
  return std::nullopt;
}

}  // namespace

Value Operand::single_at(const Sheets& cells, std::optional<CellPos> current) const {
  switch (kind()) {
    case Kind::Scalar: return std::get<Scalar>(v_).value;
    case Kind::Array: return std::get<Array>(v_).top_left();
    case Kind::Reference: {
      const auto& r = std::get<Reference>(v_).area;
      if (r.is_cell()) return cells.read_one(r);
      if (const auto hit = intersect(r, current)) return cells.read_one(*hit);
      return wrong_shape(kNoDetail);
    }
    case Kind::Union: return wrong_shape(kNoDetail);
  }
  return wrong_shape(kNoDetail);
}

Value Operand::reference_scalar_at(const Sheets& cells, std::optional<CellPos> current, bool strict) const {
  if (const auto* s = as<Scalar>()) return s->value;
  if (const auto* r = as<Reference>(); r && (!strict || r->area.is_cell())) return single_at(cells, current);
  return wrong_shape(kWrongKind);
}

Operand Operand::transpose_input(const Sheets& cells, std::optional<CellPos> current, bool whole) const {
  switch (kind()) {
    case Kind::Scalar: return *this;
    case Kind::Array: {
      const auto& a = std::get<Array>(v_);
      if (whole || !a.first_cell_input) return *this;
      return scalar(a.first());
    }
    case Kind::Reference: {
      const auto& r = std::get<Reference>(v_).area;
      if (whole && !r.is_cell()) return Operand(cells.read(r));
      if (!r.is_cell() && !intersect(r, current)) return scalar(wrong_shape(kNoDetail));
      const Value v = single_at(cells, current);
      return scalar(v.is_empty_kind() ? Value::number(0) : v);
    }
    case Kind::Union: return scalar(wrong_shape(kNoDetail));
  }
  return *this;
}

std::pair<std::uint64_t, std::uint64_t> Operand::whole_shape() const {
  if (const auto* a = std::get_if<Array>(&v_)) return {a->full_rows(), a->full_columns()};
  return shape();
}

namespace {
// A rectangle of an array over whole columns: the selected stored values, at least one row
// and column of them, then the repeated part past them kept once.
Array padded_rectangle(const Array& a, std::uint64_t first_row, std::uint64_t end_row, std::uint64_t first_col,
                       std::uint64_t end_col) {
  const auto stored_extent = [](std::uint64_t first, std::uint64_t end, std::uint64_t stored) {
    return first < stored ? std::min(end, stored) - first : std::uint64_t{1};
  };
  const std::uint64_t rows = stored_extent(first_row, end_row, a.rows);
  const std::uint64_t cols = stored_extent(first_col, end_col, a.columns);
  std::vector<Value> out;
  out.reserve(rows * cols);
  for (std::uint64_t i = 0; i < rows; ++i)
    for (std::uint64_t j = 0; j < cols; ++j) out.push_back(a.at(first_row + i, first_col + j));
  Pad past;
  for (std::uint64_t j = 0; j < cols; ++j) past.below.push_back(a.at(first_row + rows, first_col + j));
  for (std::uint64_t i = 0; i < rows; ++i) past.right.push_back(a.at(first_row + i, first_col + cols));
  past.corner = a.at(first_row + rows, first_col + cols);
  return Array::make(rows, cols, std::move(out)).padded_to(end_row - first_row, end_col - first_col, past);
}
}  // namespace

Operand Operand::select_rectangle(std::uint64_t first_row, std::uint64_t end_row, std::uint64_t first_col,
                                  std::uint64_t end_col) const {
  const auto [rows, cols] = whole_shape();
  if (first_row >= end_row || first_col >= end_col || end_row > rows || end_col > cols)
    return scalar(Value::error(ErrorValue::Ref));
  if (const auto* a = std::get_if<Array>(&v_); a && a->padded()) {
    if (end_row - first_row == 1 && end_col - first_col == 1) return scalar(a->at(first_row, first_col));
    return Operand(padded_rectangle(*a, first_row, end_row, first_col, end_col));
  }
  switch (kind()) {
    case Kind::Reference: {
      // The bounds lie inside the area, so the sums stay within 32 bits.
      const auto& r = std::get<Reference>(v_).area;
      Area cut = r;
      cut.first_col = static_cast<std::uint32_t>(r.first_col + first_col);
      cut.first_row = static_cast<std::uint32_t>(r.first_row + first_row);
      cut.last_col = static_cast<std::uint32_t>(r.first_col + end_col - 1);
      cut.last_row = static_cast<std::uint32_t>(r.first_row + end_row - 1);
      return reference(cut);
    }
    case Kind::Union: return scalar(wrong_shape(kNoDetail));
    case Kind::Scalar: return *this;
    case Kind::Array: {
      const auto& a = std::get<Array>(v_);
      const auto cells = a.cells();
      const auto at = [&](std::uint64_t i, std::uint64_t j) -> const Value& {
        const std::uint64_t k = j + i * cols;
        return k < cells.size() ? cells[k] : empty_value();
      };
      if (end_row - first_row == 1 && end_col - first_col == 1) return scalar(at(first_row, first_col));
      std::vector<Value> out;
      out.reserve((end_row - first_row) * (end_col - first_col));
      for (std::uint64_t i = first_row; i < end_row; ++i)
        for (std::uint64_t j = first_col; j < end_col; ++j) out.push_back(at(i, j));
      return Operand(Array::make(end_row - first_row, end_col - first_col, std::move(out)));
    }
  }
  return *this;
}

std::variant<Operand, Value> Operand::into_array_top_left() const {
  if (const auto* a = as<Array>()) return a->top_left();
  return *this;
}

Operand Operand::promote_single_blank(const Sheets& cells) const {
  bool blank = false;
  switch (kind()) {
    case Kind::Scalar: blank = std::get<Scalar>(v_).value.is_empty_kind(); break;
    case Kind::Reference: {
      const auto& r = std::get<Reference>(v_).area;
      blank = r.is_cell() && cells.read_one(r).is_empty_kind();
      break;
    }
    case Kind::Array: {
      const auto& a = std::get<Array>(v_);
      blank = a.one_cell() && !a.cells().empty() && a.first().is_empty_kind();
      break;
    }
    case Kind::Union: break;
  }
  return blank ? scalar(Value::empty_result()) : *this;
}

std::optional<std::size_t> Operand::scalar_text_utf16_len() const {
  const auto* s = as<Scalar>();
  if (!s) return std::nullopt;
  const auto* t = s->value.as<Text>();
  if (!t) return std::nullopt;
  return utf16_length(t->view());
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) n += engine_core::unicode::next(text, pos) > 0xFFFF ? 2 : 1;
  return n;
}

}  // namespace calc::value
