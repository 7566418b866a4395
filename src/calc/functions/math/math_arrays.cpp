#include "calc/functions/math/math_arrays.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "calc/eval/eval_array.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/lowered.h"
#include "calc/functions/stats.h"

namespace calc::math_arrays {

using value::Area;
using value::ErrorValue;
using value::ExcelError;
using value::Flow;
using value::Operand;
using value::Value;

namespace {

Value shape_error() { return Value::error(ErrorValue::Value); }

struct Shape {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  friend bool operator==(const Shape&, const Shape&) = default;
};

// A rectangle of positions relative to the operands' top-left, bounds inclusive; empty when
// first > last.
struct Region {
  std::int64_t first_row = 0, first_col = 0, last_row = -1, last_col = -1;
  bool empty() const { return last_row < first_row || last_col < first_col; }
  void cover(const Region& o) {
    if (o.empty()) return;
    if (empty()) {
      *this = o;
      return;
    }
    first_row = std::min(first_row, o.first_row);
    first_col = std::min(first_col, o.first_col);
    last_row = std::max(last_row, o.last_row);
    last_col = std::max(last_col, o.last_col);
  }
};

// The part of the area its sheet has written, relative to the area's top-left.
Region written_part(const Area& area, const value::Sheets& cells) {
  const auto extent = cells.extent(area.sheet);
  Region r;
  if (!extent) return r;
  const std::int64_t last_col = std::min<std::int64_t>(area.last_col, extent->first);
  const std::int64_t last_row = std::min<std::int64_t>(area.last_row, extent->second);
  r.first_row = 0;
  r.first_col = 0;
  r.last_row = last_row - area.first_row;
  r.last_col = last_col - area.first_col;
  return r;
}

// One operand as a reader of positions: a reference read only inside a region, or an array.
struct Source {
  const Area* area = nullptr;
  value::Array array;
};

// The values of one source over the region, row by row, each with its index in the region
// (row-major, so in the order of the positions); positions outside the source's own written
// part are not visited (they are blank).
template <class Visit>
void visit_region(const Source& s, const Region& region, const Shape& shape, const value::Sheets& cells,
                  Visit&& visit) {
  const auto region_width = static_cast<std::uint64_t>(region.last_col - region.first_col + 1);
  if (s.area == nullptr) {
    const auto values = s.array.cells();
    std::uint64_t i = 0;
    for (std::int64_t r = region.first_row; r <= region.last_row; ++r)
      for (std::int64_t c = region.first_col; c <= region.last_col; ++c, ++i) {
        const auto row = static_cast<std::uint64_t>(r), column = static_cast<std::uint64_t>(c);
        // An array over whole columns is read by its own shape, its repeated part included.
        const Flow flow =
            s.array.padded() ? visit(i, s.array.at(row, column)) : visit(i, values[row * shape.columns + column]);
        if (flow == Flow::Stop) return;
      }
    return;
  }
  Region own = written_part(*s.area, cells);
  own.first_row = std::max(own.first_row, region.first_row);
  own.first_col = std::max(own.first_col, region.first_col);
  own.last_row = std::min(own.last_row, region.last_row);
  own.last_col = std::min(own.last_col, region.last_col);
  if (own.empty()) return;
  const Area part{static_cast<std::uint32_t>(s.area->first_col + own.first_col),
                  static_cast<std::uint32_t>(s.area->first_row + own.first_row),
                  static_cast<std::uint32_t>(s.area->first_col + own.last_col),
                  static_cast<std::uint32_t>(s.area->first_row + own.last_row), s.area->sheet};
  const auto width = static_cast<std::uint64_t>(own.last_col - own.first_col + 1);
  // The region index of the part's cells, stepped along without dividing.
  std::uint64_t i = static_cast<std::uint64_t>(own.first_row - region.first_row) * region_width +
                    static_cast<std::uint64_t>(own.first_col - region.first_col);
  std::uint64_t column = 0;
  cells.visit(part, [&](const Value& v) {
    const Flow flow = visit(i, v);
    if (++column == width) {
      column = 0;
      i += region_width - width + 1;
    } else {
      ++i;
    }
    return flow;
  });
}

// Per-thread storage of the products, kept between calls.
std::vector<double>& products() {
  thread_local std::vector<double> p;
  return p;
}
std::vector<Source>& sources() {
  thread_local std::vector<Source> s;
  return s;
}

Shape shape_of(const Source& s) {
  if (s.area) return {s.area->rows(), s.area->columns()};
  return {s.array.full_rows(), s.array.full_columns()};
}

// The positions past the region, where every source repeats (a reference is empty there, an
// array over whole columns holds its repeated part): per row of the region the block to its
// right, per column the block below it, and the corner block, each visited once with its
// first row-major position, its number of positions and each source's value there, in the
// order of those positions. The region starts at the top-left.
template <class Visit>
void visit_repeated_blocks(std::span<const Source> srcs, const Region& region, const Shape& shape, Visit&& visit) {
  const std::uint64_t end_row = region.empty() ? 0 : static_cast<std::uint64_t>(region.last_row) + 1;
  const std::uint64_t end_col = region.empty() ? 0 : static_cast<std::uint64_t>(region.last_col) + 1;
  if (end_row >= shape.rows && end_col >= shape.columns) return;
  functions::ValueBuf values(srcs.size());
  const auto block = [&](std::uint64_t row, std::uint64_t column, std::uint64_t count) {
    values.items().clear();
    for (const Source& s : srcs) values.items().push_back(s.area ? Value() : s.array.at(row, column));
    return visit(row * shape.columns + column, count, values.view());
  };
  if (end_col < shape.columns)
    for (std::uint64_t r = 0; r < end_row; ++r)
      if (block(r, end_col, shape.columns - end_col) == Flow::Stop) return;
  if (end_row == shape.rows) return;
  for (std::uint64_t c = 0; c < end_col; ++c)
    if (block(end_row, c, shape.rows - end_row) == Flow::Stop) return;
  if (end_col < shape.columns) block(end_row, end_col, (shape.rows - end_row) * (shape.columns - end_col));
}

bool any_padded(std::span<const Source> srcs) {
  return std::any_of(srcs.begin(), srcs.end(), [](const Source& s) { return !s.area && s.array.padded(); });
}

// The sources of the operands: references kept as areas, everything else materialized; a
// one-cell reference read as its value.
std::optional<Value> make_sources(std::span<const Operand> operands, const sheet::Ctx& ctx, bool blank_cell_fails,
                                  std::vector<Source>& out) {
  const value::Sheets& cells = functions::cells_of(ctx);
  out.clear();
  for (const Operand& op : operands) {
    Source s;
    if (const auto* ref = op.as<Operand::Reference>()) {
      if (ref->area.is_cell()) {
        Value v = cells.read_one(ref->area);
        if (blank_cell_fails && v.is_empty_kind()) return shape_error();
        s.array = value::Array::scalar(std::move(v));
      } else {
        s.area = &ref->area;
      }
    } else {
      s.array = functions::materialize(op, ctx);
    }
    out.push_back(std::move(s));
  }
  return std::nullopt;
}

// The region to read: the positions some reference's sheet has written or some array stores
// (its size bounds the cost); past it every source repeats (`visit_repeated_blocks`).
Region region_of(std::span<const Source> srcs, const value::Sheets& cells) {
  Region region;
  for (const Source& s : srcs) {
    if (s.area) {
      region.cover(written_part(*s.area, cells));
    } else {
      region.cover(
          Region{0, 0, static_cast<std::int64_t>(s.array.rows) - 1, static_cast<std::int64_t>(s.array.columns) - 1});
    }
  }
  return region;
}

struct FirstError {
  std::uint64_t position = UINT64_MAX;
  std::optional<ExcelError> error;
  void offer(std::uint64_t j, const ExcelError& e) {
    if (j < position) {
      position = j;
      error = e;
    }
  }
};

Value sumx(std::string_view name, std::span<const Operand> operands, const sheet::Ctx& ctx) {
  const value::Sheets& cells = functions::cells_of(ctx);
  for (const Operand& op : operands) {
    if (const auto* s = op.as<Operand::Scalar>())
      if (const auto* e = s->value.as<ExcelError>()) return Value::error(*e);
    if (const auto* ref = op.as<Operand::Reference>(); ref && ref->area.is_cell()) {
      const Value v = cells.read_one(ref->area);
      if (const auto* e = v.as<ExcelError>()) return Value::error(*e);
      if (v.is_empty_kind()) return shape_error();
    }
  }
  for (const Operand& op : operands)
    if (op.as<Operand::Union>()) return shape_error();
  auto& srcs = sources();
  if (auto e = make_sources(operands, ctx, false, srcs)) return *e;
  const Shape x_shape = shape_of(srcs[0]);
  const Shape y_shape = shape_of(srcs[1]);
  if (x_shape.rows * x_shape.columns != y_shape.rows * y_shape.columns) return Value::error(ErrorValue::Na);
  const Shape shape = shape_of(srcs[0]);
  // Two references pair by position, whatever their shapes, at the cost of the cells they
  // hold: past those every position is empty on both sides and adds no term.
  const bool references = srcs[0].area != nullptr && srcs[1].area != nullptr;
  Region region = references ? Region{} : region_of(srcs, cells);
  if (!references && !(x_shape == y_shape)) {
    // Different shapes with as many cells: paired in row-major order, read whole; an array
    // over whole columns laid out over its whole shape for that.
    for (std::size_t i = 0; i < 2; ++i) {
      if (srcs[i].area) {
        srcs[i].array = functions::materialize(operands[i], ctx);
        srcs[i].area = nullptr;
      } else if (srcs[i].array.padded()) {
        auto whole = functions::laid_out(srcs[i].array);
        if (!whole) {
          srcs.clear();
          return functions::too_large_to_lay_out();
        }
        srcs[i].array = std::move(*whole);
      }
    }
    region = Region{0, 0, static_cast<std::int64_t>(shape.rows) - 1, static_cast<std::int64_t>(shape.columns) - 1};
  }
  // Values of x and y by position, from the region only.
  const auto width = region.empty() ? 0 : static_cast<std::uint64_t>(region.last_col - region.first_col + 1);
  const auto height = region.empty() ? 0 : static_cast<std::uint64_t>(region.last_row - region.first_row + 1);
  functions::ValueBuf xs(width * height);
  functions::ValueBuf ys(width * height);
  xs.items().assign(width * height, Value());
  ys.items().assign(width * height, Value());
  if (!references) {
    visit_region(srcs[0], region, shape, cells, [&](std::uint64_t i, const Value& v) {
      xs.items()[i] = v;
      return Flow::Continue;
    });
    visit_region(srcs[1], region, shape, cells, [&](std::uint64_t i, const Value& v) {
      ys.items()[i] = v;
      return Flow::Continue;
    });
  }
  auto& terms = products();
  terms.clear();
  const auto too_long = [&](const Value& v) {
    const auto* t = v.as<value::Text>();
    return t && value::utf16_length(t->view()) > 255;
  };
  std::optional<Value> failure;
  const auto pair = [&](const Value& a, const Value& b, std::uint64_t count) {
    if (const auto* ea = a.as<ExcelError>())
      failure = Value::error(*ea);
    else if (const auto* eb = b.as<ExcelError>())
      failure = Value::error(*eb);
    else if (too_long(a) || too_long(b))
      failure = Value::error(ErrorValue::Num);
    if (failure) return Flow::Stop;
    const double* x = a.as<double>();
    const double* y = b.as<double>();
    if (!x || !y) return Flow::Continue;
    double term = 0;
    if (name == "SUMX2MY2")
      term = *x * *x - *y * *y;
    else if (name == "SUMX2PY2")
      term = *x * *x + *y * *y;
    else
      term = (*x - *y) * (*x - *y);
    // A pair repeated over whole columns adds its term once for all its positions.
    terms.push_back(count == 1 ? term : term * static_cast<double>(count));
    return Flow::Continue;
  };
  if (references)
    functions::visit_held_pairs(functions::grid(operands[0], ctx, functions::Sparse::Allowed),
                                functions::grid(operands[1], ctx, functions::Sparse::Allowed),
                                [&](std::uint64_t, const Value& a, const Value& b) { return pair(a, b, 1); });
  for (std::size_t i = 0; i < xs.items().size() && !failure; ++i) pair(xs.items()[i], ys.items()[i], 1);
  if (!failure && !references)
    visit_repeated_blocks(srcs, region, shape, [&](std::uint64_t, std::uint64_t count, std::span<const Value> v) {
      return pair(v[0], v[1], count);
    });
  srcs.clear();  // the arrays are not kept past the call
  if (failure) return *failure;
  if (terms.empty()) return Value::error(ErrorValue::Div0);
  return stats::number_result(functions::sum_left_to_right(terms));
}

// SUMPRODUCT of references only, read by the cells they hold. A position where no reference
// holds a number multiplies to 0 and adds nothing, so only the positions where one does are
// summed, in order, each product formed in argument order as over the whole shape: a factor 0
// where a reference holds no number. The first error by position wins, as over the shape.
Value sumproduct_held(std::span<const Source> srcs, const value::Sheets& cells) {
  struct Factor {
    std::uint64_t position;
    double x;
  };
  thread_local std::vector<Factor> factors;
  // Per reference, its stretch of `factors`: its numbers in ascending positions.
  thread_local std::vector<std::size_t> next, end;
  factors.clear();
  next.clear();
  end.clear();
  FirstError first;
  for (std::uint32_t s = 0; s < srcs.size(); ++s) {
    next.push_back(factors.size());
    std::uint64_t position = 0;
    cells.visit_held(*srcs[s].area, [&](const value::CellId&, const Value& v, std::uint64_t count) {
      const std::uint64_t i = position;
      position += count;
      if (i > first.position) return Flow::Stop;
      if (count != 1) return Flow::Continue;
      if (const auto* e = v.as<ExcelError>()) {
        first.offer(i, *e);
        return Flow::Stop;
      }
      if (const double* x = v.as<double>()) factors.push_back({i, *x});
      return Flow::Continue;
    });
    end.push_back(factors.size());
  }
  if (first.error) return Value::error(*first.error);
  // The stretches merged in order of position, the least next position taken each time.
  double sum = 0;
  for (;;) {
    std::uint64_t position = UINT64_MAX;
    for (std::size_t s = 0; s < srcs.size(); ++s)
      if (next[s] < end[s]) position = std::min(position, factors[next[s]].position);
    if (position == UINT64_MAX) break;
    double product = 1;
    for (std::size_t s = 0; s < srcs.size(); ++s) {
      if (next[s] < end[s] && factors[next[s]].position == position)
        product = factors[next[s]++].x * product;
      else
        product = product * 0.0;
    }
    sum = sum + product;
  }
  return stats::number_result(sum);
}

}  // namespace

Value sumproduct(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  if (operands.empty()) return shape_error();
  const value::Sheets& cells = functions::cells_of(ctx);
  auto& srcs = sources();
  if (auto e = make_sources(operands, ctx, true, srcs)) return *e;
  const Shape shape = shape_of(srcs[0]);
  if (shape.rows == 0 || shape.columns == 0) return shape_error();
  for (const Source& s : srcs)
    if (!(shape_of(s) == shape)) return shape_error();
  const Region region = region_of(srcs, cells);
  if (region.empty() && !any_padded(srcs)) return Value::number(0);
  if (std::all_of(srcs.begin(), srcs.end(), [](const Source& s) { return s.area != nullptr; })) {
    Value result = sumproduct_held(srcs, cells);
    srcs.clear();
    return result;
  }
  const auto width = region.empty() ? 0 : static_cast<std::uint64_t>(region.last_col - region.first_col + 1);
  const auto height = region.empty() ? 0 : static_cast<std::uint64_t>(region.last_row - region.first_row + 1);
  auto& p = products();
  p.assign(width * height, 1.0);
  // Whether each position was given a number by the current source; the others multiply by 0.
  thread_local std::vector<bool> seen;
  FirstError first;
  for (const Source& s : srcs) {
    seen.assign(p.size(), false);
    // Region indices follow the positions' order, so the first error is the one at the least index.
    visit_region(s, region, shape, cells, [&](std::uint64_t i, const Value& v) {
      if (i > first.position) return Flow::Stop;
      if (const auto* e = v.as<ExcelError>()) {
        first.offer(i, *e);
        return Flow::Stop;
      }
      if (const double* x = v.as<double>()) {
        p[i] = *x * p[i];
        seen[i] = true;
      }
      return Flow::Continue;
    });
    for (std::size_t i = 0; i < p.size(); ++i)
      if (!seen[i]) p[i] = p[i] * 0.0;
  }
  // The region's first error by its row-major position in the whole shape.
  if (first.error) first.position = (first.position / width) * shape.columns + first.position % width;
  double sum = 0;
  for (double x : p) sum = sum + x;
  // Past the region every source repeats: each block's product once, times its positions.
  visit_repeated_blocks(srcs, region, shape,
                        [&](std::uint64_t position, std::uint64_t count, std::span<const Value> values) {
                          if (position > first.position) return Flow::Stop;
                          double product = 1;
                          for (const Value& v : values) {
                            if (const auto* e = v.as<ExcelError>()) {
                              first.offer(position, *e);
                              return Flow::Stop;
                            }
                            const double* x = v.as<double>();
                            product = x ? *x * product : product * 0.0;
                          }
                          sum = sum + product * static_cast<double>(count);
                          return Flow::Continue;
                        });
  srcs.clear();  // the arrays are not kept past the call
  if (first.error) return Value::error(*first.error);
  return stats::number_result(sum);
}

std::optional<Value> apply(std::string_view name, std::span<const Operand> operands, const sheet::Ctx& ctx) {
  if (name == "SUMPRODUCT") return sumproduct(operands, ctx);
  if (name == "SUMX2MY2" || name == "SUMX2PY2" || name == "SUMXMY2") return sumx(name, operands, ctx);
  return std::nullopt;
}

eval::Outcome<Value> sumproduct_lazy(std::span<const lowered::Node> nodes, const sheet::Ctx& ctx) {
  sheet::Ctx arrays = ctx;
  arrays.lambda_array = 0;
  arrays.array_context = true;
  if (!arrays.outer_array) arrays.outer_array = eval_array::in_array_evaluation(ctx);
  functions::OperandBuf operands(nodes.size());
  for (const lowered::Node& node : nodes) {
    auto op = eval_reference::eval_operand(node, arrays);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    operands.items().push_back(std::move(*op));
  }
  return sumproduct(operands.view(), ctx);
}

}  // namespace calc::math_arrays
