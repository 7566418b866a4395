#include "calc/eval/functions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "calc/value/coerce.h"
#include "calc/value/quirks.h"

namespace calc::functions {

using value::Area;
using value::Flow;

namespace {

ExcelError wrong_kind() { return ExcelError::of(value::ErrorValue::Value, value::kWrongKind); }

// Direct texts longer than this many UTF-16 units are not read as numbers by aggregates.
constexpr std::size_t kLongText = 255;

// ---- Pools ----

// A per-thread stack of empty lists. The flag is a plain thread-local that outlives the
// pool's destructor, so a list given back while the thread ends is freed instead.
template <class T>
struct Pool {
  std::vector<std::vector<T>> free;
  bool* gone;
  explicit Pool(bool* g) : gone(g) {}
  ~Pool() { *gone = true; }
};

thread_local bool operand_pool_gone = false;
thread_local bool value_pool_gone = false;

Pool<Operand>& operand_pool() {
  thread_local Pool<Operand> p(&operand_pool_gone);
  return p;
}
Pool<Value>& value_pool() {
  thread_local Pool<Value> p(&value_pool_gone);
  return p;
}

template <class T>
void take_from(Pool<T>* p, std::vector<T>& out, std::size_t reserve) {
  if (p && !p->free.empty()) {
    out = std::move(p->free.back());
    p->free.pop_back();
  }
  out.clear();
  out.reserve(reserve);
}

template <class T>
void give_to(Pool<T>* p, std::vector<T>& list) {
  list.clear();
  if (p) p->free.push_back(std::move(list));
  list = std::vector<T>();
}

}  // namespace

namespace pool {
void take(std::vector<Operand>& out, std::size_t reserve) {
  take_from(operand_pool_gone ? nullptr : &operand_pool(), out, reserve);
}
void take(std::vector<Value>& out, std::size_t reserve) {
  take_from(value_pool_gone ? nullptr : &value_pool(), out, reserve);
}
void give(std::vector<Operand>& list) { give_to(operand_pool_gone ? nullptr : &operand_pool(), list); }
void give(std::vector<Value>& list) { give_to(value_pool_gone ? nullptr : &value_pool(), list); }
std::size_t free_operand_lists() { return operand_pool_gone ? 0 : operand_pool().free.size(); }
std::size_t free_value_lists() { return value_pool_gone ? 0 : value_pool().free.size(); }
}  // namespace pool

// ---- Single values ----

const value::Sheets& cells_of(const sheet::Ctx& ctx) {
  static const sheet::Sheet kNoCells;
  return ctx.cells ? *ctx.cells : kNoCells;
}

Value scalar(const Operand& operand, const sheet::Ctx& ctx) {
  if (const auto* s = operand.as<Operand::Scalar>()) return s->value;
  const auto* ref = operand.as<Operand::Reference>();
  if (!ref || ref->area.is_cell() || ctx.array_context || ctx.in_array_formula()) {
    auto v = coerce::scalar_value(operand, cells_of(ctx));
    return v ? std::move(*v) : Value::error(v.error());
  }
  // Implicit intersection of a multi-cell area with the formula cell.
  const Area& a = ref->area;
  if (!ctx.cell) return Value::error(wrong_kind());
  const std::uint32_t c = ctx.cell->col, r = ctx.cell->row;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hit;
  if (a.first_col == a.last_col) {
    if (r >= a.first_row && r <= a.last_row) hit = {{a.first_col, r}};
  } else if (a.first_row == a.last_row) {
    if (c >= a.first_col && c <= a.last_col) hit = {{c, a.first_row}};
  } else if (a.contains(c, r)) {
    hit = {{c, r}};
  }
  if (!hit) return Value::error(wrong_kind());
  return cells_of(ctx).read_one(Area::cell(hit->first, hit->second, a.sheet));
}

value::Array materialize(const Operand& operand, const sheet::Ctx& ctx) {
  switch (operand.kind()) {
    case Operand::Kind::Array: return *operand.as<value::Array>();
    case Operand::Kind::Scalar: return value::Array::scalar(operand.as<Operand::Scalar>()->value);
    case Operand::Kind::Reference: return cells_of(ctx).read(operand.as<Operand::Reference>()->area);
    case Operand::Kind::Union: break;
  }
  return value::Array::scalar(Value::error(value::ErrorValue::Value));
}

Read<double> number_of(const Value& v, const sheet::Ctx& ctx) {
  return coerce::value_to_number_at(v, ctx.date_settings());
}

Read<double> number_not_logical(const Value& v, const sheet::Ctx& ctx) {
  if (v.kind() == Value::Kind::Logical) return tl::make_unexpected(wrong_kind());
  return number_of(v, ctx);
}

Read<double> scalar_number(const Operand& operand, const sheet::Ctx& ctx) {
  return number_of(scalar(operand, ctx), ctx);
}

Read<double> optional_value_number(std::span<const Value> values, std::size_t index, const sheet::Ctx& ctx,
                                   double default_value) {
  if (index >= values.size()) return default_value;
  return number_of(values[index], ctx);
}

Read<bool> optional_scalar_logical(std::span<const Operand> operands, std::size_t index, bool default_value,
                                   const sheet::Ctx& ctx) {
  if (index >= operands.size()) return default_value;
  return coerce::value_to_bool(scalar(operands[index], ctx));
}

Read<std::int64_t> optional_value_truncated_integer(std::span<const Value> values, std::size_t index,
                                                    std::int64_t default_value, const sheet::Ctx& ctx) {
  if (index >= values.size()) return default_value;
  const auto n = number_of(values[index], ctx);
  if (!n) return tl::make_unexpected(n.error());
  return quirks::clamp_to<std::int64_t>(std::trunc(*n), 0);
}

// ---- Collections ----

bool visit(const Operand& operand, const sheet::Ctx& ctx, value::FnRef<Flow(const Value&)> visitor) {
  switch (operand.kind()) {
    case Operand::Kind::Scalar: return visitor(operand.as<Operand::Scalar>()->value) == Flow::Continue;
    case Operand::Kind::Array:
      for (const Value& v : operand.as<value::Array>()->cells())
        if (visitor(v) == Flow::Stop) return false;
      return true;
    case Operand::Kind::Reference: return cells_of(ctx).visit(operand.as<Operand::Reference>()->area, visitor);
    case Operand::Kind::Union:
      for (const Area& area : operand.as<Operand::Union>()->areas)
        if (!cells_of(ctx).visit(area, visitor)) return false;
      return true;
  }
  return true;
}

bool visit_counted(const Operand& operand, const sheet::Ctx& ctx,
                   value::FnRef<Flow(const Value&, std::uint64_t)> visitor) {
  return coerce::visit_operand_counted(operand, cells_of(ctx), visitor);
}

bool visit_skipping_empty(const Operand& operand, const sheet::Ctx& ctx, value::FnRef<Flow(const Value&)> visitor) {
  const auto held = [&](const Area& area) {
    return cells_of(ctx).visit_held(area, [&](const value::CellId&, const Value& v, std::uint64_t count) {
      return count > 1 ? Flow::Continue : visitor(v);
    });
  };
  if (const auto* r = operand.as<Operand::Reference>()) return held(r->area);
  if (const auto* u = operand.as<Operand::Union>()) {
    for (const Area& area : u->areas)
      if (!held(area)) return false;
    return true;
  }
  return visit(operand, ctx, visitor);
}

std::optional<ExcelError> first_collection_error(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  std::optional<ExcelError> found;
  const auto catch_error = [&](const Value& v, std::uint64_t) {
    if (const auto* e = v.as<ExcelError>()) {
      found = *e;
      return Flow::Stop;
    }
    return Flow::Continue;
  };
  for (const Operand& op : operands) {
    if (op.kind() == Operand::Kind::Scalar) continue;
    if (!visit_counted(op, ctx, catch_error)) return found;
  }
  return std::nullopt;
}

std::optional<ExcelError> first_error(std::span<const Value> values) {
  for (const Value& v : values)
    if (const auto* e = v.as<ExcelError>()) return *e;
  return std::nullopt;
}

std::optional<Area> written_part(const Area& area, const value::Sheets& cells) {
  const auto extent = cells.extent(area.sheet);
  if (!extent || extent->first < area.first_col || extent->second < area.first_row) return std::nullopt;
  Area out = area;
  out.last_col = std::min(area.last_col, extent->first);
  out.last_row = std::min(area.last_row, extent->second);
  return out;
}

namespace {

// A reference of at most this many cells is read whole as far as its sheet is written; a
// larger one only as far as the box of the cells it holds, and a larger box cell by cell.
constexpr std::uint64_t kSmallArea = std::uint64_t{1} << 16;

// The positions of a grid that may hold a value, in ascending order.
class HeldCursor {
 public:
  explicit HeldCursor(const Grid& g)
      : g_(g),
        end_(g.is_sparse ? g.sparse.size()
                         : std::min<std::uint64_t>(g.held.cells().size(), std::uint64_t{g.held.rows} * g.held.columns)) {}
  bool done() const { return i_ >= end_; }
  std::uint64_t position() const {
    if (g_.is_sparse) return g_.sparse[i_].first;
    return (i_ / g_.held.columns) * g_.columns + i_ % g_.held.columns;
  }
  const Value& value() const { return g_.is_sparse ? g_.sparse[i_].second : g_.held.cells()[i_]; }
  void next() { ++i_; }

 private:
  const Grid& g_;
  std::uint64_t i_ = 0;
  std::uint64_t end_;
};

}  // namespace

const Value& Grid::at(std::uint64_t position) const {
  static const Value kEmpty;
  if (columns == 0) return kEmpty;
  if (is_sparse) {
    const auto it = std::lower_bound(sparse.begin(), sparse.end(), position,
                                     [](const auto& held, std::uint64_t p) { return held.first < p; });
    return it != sparse.end() && it->first == position ? it->second : kEmpty;
  }
  const std::uint64_t r = position / columns, c = position % columns;
  if (r >= held.rows || c >= held.columns) return kEmpty;
  return held.cells()[r * held.columns + c];
}

std::uint64_t Grid::held_end() const {
  if (is_sparse) return sparse.empty() ? 0 : sparse.back().first + 1;
  if (held.rows == 0 || held.columns == 0) return 0;
  return (held.rows - 1) * columns + held.columns;
}

bool Grid::visit_held(value::FnRef<Flow(std::uint64_t, const Value&)> visitor) const {
  for (HeldCursor at(*this); !at.done(); at.next())
    if (visitor(at.position(), at.value()) == Flow::Stop) return false;
  return true;
}

bool Grid::visit_held_rows(value::FnRef<Flow(std::uint64_t)> visitor) const {
  if (columns == 0) return true;
  if (!is_sparse) {
    for (std::uint64_t r = 0; r < held.rows; ++r)
      if (visitor(r) == Flow::Stop) return false;
    return true;
  }
  std::optional<std::uint64_t> last;
  for (const auto& [position, v] : sparse) {
    const std::uint64_t r = position / columns;
    if (last == r) continue;
    last = r;
    if (visitor(r) == Flow::Stop) return false;
  }
  return true;
}

bool visit_held_pairs(const Grid& x, const Grid& y,
                      value::FnRef<Flow(std::uint64_t, const Value&, const Value&)> visitor) {
  static const Value kEmpty;
  HeldCursor a(x), b(y);
  while (!a.done() || !b.done()) {
    const std::uint64_t position = std::min(a.done() ? UINT64_MAX : a.position(), b.done() ? UINT64_MAX : b.position());
    const bool in_x = !a.done() && a.position() == position;
    const bool in_y = !b.done() && b.position() == position;
    if (visitor(position, in_x ? a.value() : kEmpty, in_y ? b.value() : kEmpty) == Flow::Stop) return false;
    if (in_x) a.next();
    if (in_y) b.next();
  }
  return true;
}

Grid grid(const Operand& operand, const sheet::Ctx& ctx, Sparse sparse) {
  Grid g;
  if (const auto* r = operand.as<Operand::Reference>()) {
    const Area& area = r->area;
    const value::Sheets& cells = cells_of(ctx);
    g.rows = area.rows();
    g.columns = area.columns();
    auto part = written_part(area, cells);
    if (part && part->size() > kSmallArea) {
      // Every cell past the box of those held, from the area's top-left, is empty: a whole
      // column is not read down to a far cell of another column.
      const auto box = cells.held_bounds(area);
      if (!box) return g;
      part->last_col = box->last_col;
      part->last_row = box->last_row;
      if (sparse == Sparse::Allowed && part->size() > kSmallArea) {
        g.is_sparse = true;
        std::uint64_t position = 0;
        cells.visit_held(area, [&](const value::CellId&, const Value& v, std::uint64_t count) {
          if (count == 1 && !v.is_empty_kind()) g.sparse.emplace_back(position, v);
          position += count;
          return Flow::Continue;
        });
        return g;
      }
    }
    if (part) g.held = cells.read(*part);
    return g;
  }
  g.held = materialize(operand, ctx);
  g.rows = g.held.rows;
  g.columns = g.held.columns;
  return g;
}

namespace {

// One side of a pairing: a reference or an array by its whole shape, with the position from
// which every value is the same (`tail`), so that positions past it are counted, not walked.
struct PairSide {
  Grid grid;
  const value::Array* padded = nullptr;  // an array computed from whole columns
  std::uint64_t constant_from = 0;
  Value tail;

  Value at(std::uint64_t position) const {
    if (!padded) return grid.at(position);
    return padded->at(position / grid.columns, position % grid.columns);
  }
};

PairSide pair_side(const Operand& operand, const sheet::Ctx& ctx) {
  PairSide s;
  const auto* a = operand.as<value::Array>();
  if (!a || !a->padded()) {
    s.grid = grid(operand, ctx, Sparse::Allowed);
    s.constant_from = std::min(s.grid.size(), s.grid.held_end());
    return s;
  }
  s.padded = a;
  s.grid.rows = a->full_rows();
  s.grid.columns = a->full_columns();
  if (a->full_columns() == 1) {
    s.constant_from = a->rows;
    s.tail = a->at(a->rows, 0);
  } else if (a->full_rows() == 1) {
    s.constant_from = a->columns;
    s.tail = a->at(0, a->columns);
  } else {
    s.constant_from = s.grid.size();  // a repeated part that varies by row or column: walked
  }
  return s;
}

}  // namespace

Read<Pairs> numeric_pairs(const Operand& x, const Operand& y, const sheet::Ctx& ctx) {
  // An error given as the argument itself is the answer, whatever the other argument holds.
  for (const Operand* op : {&x, &y})
    if (const auto* s = op->as<Operand::Scalar>())
      if (const auto* e = s->value.as<ExcelError>()) return tl::make_unexpected(*e);
  if (x.kind() == Operand::Kind::Union || y.kind() == Operand::Kind::Union)
    return tl::make_unexpected(ExcelError::of(value::ErrorValue::Value));
  const PairSide xs = pair_side(x, ctx);
  const PairSide ys = pair_side(y, ctx);
  // Lists that cannot pair are #N/A before any error they hold is looked at.
  if (xs.grid.size() != ys.grid.size()) return tl::make_unexpected(ExcelError::of(value::ErrorValue::Na));
  const std::uint64_t size = xs.grid.size();
  // Past both constant points every position holds the same pair: taken once, counted.
  const std::uint64_t end = std::min(size, std::max(xs.constant_from, ys.constant_from));
  if (end > kMaxRepeatsLaidOut && (xs.padded || ys.padded))
    return tl::make_unexpected(ExcelError::of(value::ErrorValue::Num, value::kNotFinite));
  Pairs out;
  const auto take = [&](const Value& xv, const Value& yv, std::uint64_t count) -> std::optional<ExcelError> {
    if (const auto* e = xv.as<ExcelError>()) return *e;
    if (const auto* e = yv.as<ExcelError>()) return *e;
    if (const auto* t = xv.as<value::Text>(); t && value::utf16_length(t->view()) > kLongText)
      return ExcelError::of(value::ErrorValue::Num);
    const auto* a = xv.as<double>();
    const auto* b = yv.as<double>();
    if (a && b) {
      out.x.push_back(*a);
      out.y.push_back(*b);
      out.last_repeats = count - 1;
    }
    return std::nullopt;
  };
  if (!xs.padded && !ys.padded) {
    // Past the cells either holds both are empty: those positions pair nothing.
    std::optional<ExcelError> failed;
    visit_held_pairs(xs.grid, ys.grid, [&](std::uint64_t, const Value& xv, const Value& yv) {
      failed = take(xv, yv, 1);
      return failed ? Flow::Stop : Flow::Continue;
    });
    if (failed) return tl::make_unexpected(*failed);
    return out;
  }
  for (std::uint64_t i = 0; i < end; ++i)
    if (auto e = take(xs.at(i), ys.at(i), 1)) return tl::make_unexpected(*e);
  if (end < size)
    if (auto e = take(xs.tail, ys.tail, size - end)) return tl::make_unexpected(*e);
  return out;
}

// ---- Aggregate folding ----

std::optional<ExcelError> check_direct_arguments(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  bool long_text = false;
  const auto settings = ctx.date_settings();
  for (const Operand& op : operands) {
    if (op.kind() != Operand::Kind::Scalar) continue;
    const Value v = scalar(op, ctx);
    if (const auto* e = v.as<ExcelError>()) return *e;
    if (const auto* t = v.as<value::Text>()) {
      if (value::utf16_length(t->view()) > kLongText) {
        long_text = true;
        continue;
      }
      if (!coerce::text_to_number_at(t->view(), settings)) return wrong_kind();
    }
  }
  if (long_text) return ExcelError::of(value::ErrorValue::Na);
  return std::nullopt;
}

std::optional<value::Array> laid_out(const value::Array& a) {
  const std::uint64_t rows = a.full_rows(), columns = a.full_columns();
  if (rows * columns > kMaxRepeatsLaidOut) return std::nullopt;
  std::vector<Value> all;
  all.reserve(static_cast<std::size_t>(rows * columns));
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < columns; ++c) all.push_back(a.at(r, c));
  value::Array out = a;  // the flags kept
  out.values = std::make_shared<const std::vector<Value>>(std::move(all));
  out.rows = rows;
  out.columns = columns;
  out.more_rows = out.more_columns = 0;
  out.pad_stored = false;
  return out;
}

bool append_repeated(std::vector<double>& out, double x, std::uint64_t count, std::uint64_t& laid_out) {
  if (count > 1 && (laid_out += count) > kMaxRepeatsLaidOut) return false;
  out.insert(out.end(), static_cast<std::size_t>(count), x);
  return true;
}

Read<std::vector<double>> gather(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  std::uint64_t total = 0;
  for (const Operand& op : operands) {
    switch (op.kind()) {
      case Operand::Kind::Scalar: total += 1; break;
      case Operand::Kind::Array: total += op.as<value::Array>()->cells().size(); break;
      case Operand::Kind::Reference: total += op.as<Operand::Reference>()->area.size(); break;
      case Operand::Kind::Union:
        for (const Area& a : op.as<Operand::Union>()->areas) total += a.size();
        break;
    }
  }
  std::vector<double> list;
  // Whole columns hold more cells than numbers: reserve for what is likely there, not for
  // every cell of the grid.
  constexpr std::uint64_t kReserveCap = std::uint64_t{1} << 16;
  list.reserve(static_cast<std::size_t>(std::min(total, kReserveCap)));
  return fold_aggregate_numbers(operands, ctx, std::move(list), steps::Append{});
}

// ---- Numeric conditioners ----

double as_excel_sees(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  return std::copysign(quirks::round_significant(std::fabs(x)), x);
}

std::string decimal_15(double x) {
  const double m = quirks::round_significant(std::fabs(x));
  if (m == 0) return "0";
  if (std::isnan(m)) return "NaN";
  if (std::isinf(m)) return "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const long p = static_cast<long>(exponent) + 1;
  const long n = static_cast<long>(digits.size());
  if (p < 1) return "0." + std::string(static_cast<std::size_t>(-p), '0') + digits;
  if (p < n) return digits.substr(0, static_cast<std::size_t>(p)) + "." + digits.substr(static_cast<std::size_t>(p));
  return digits + std::string(static_cast<std::size_t>(p - n), '0');
}

double sum_left_to_right(std::span<const double> numbers) {
  quirks::AdditiveAccumulator acc;
  for (double x : numbers) acc.add(x);
  return acc.finish();
}

}  // namespace calc::functions
