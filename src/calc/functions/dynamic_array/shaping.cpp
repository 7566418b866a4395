#include "calc/functions/dynamic_array/shaping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "calc/eval/applicators.h"
#include "calc/eval/array_bound.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/lowered.h"
#include "calc/eval/routes.h"
#include "calc/functions/dynamic_array/applicator_sort_set.h"
#include "calc/functions/dynamic_array/padded.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"
#include "calc/value/same_value.h"
#include "engine_core/reference/unicode.h"

namespace calc::applicator_shape {

namespace ast = engine_core::ast;
namespace ss = applicator_sort_set;
using value::Array;
using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

// One span of TAKE or DROP over n, or nothing for the #CALC! of an empty span.
std::optional<Span> span_of(const IntArg& arg, std::uint64_t n, bool take) {
  if (std::holds_alternative<Absent>(arg)) return Span{0, n};
  const std::int64_t k = std::get<std::int64_t>(arg);
  // |k| without overflow at the smallest integer.
  const std::uint64_t mag = k < 0 ? static_cast<std::uint64_t>(-(k + 1)) + 1 : static_cast<std::uint64_t>(k);
  Span s;
  if (take) {
    if (k == 0) return std::nullopt;
    s = k > 0 ? Span{0, std::min(mag, n)} : Span{mag >= n ? 0 : n - mag, n};
  } else {
    s = k >= 0 ? Span{std::min(mag, n), n} : Span{0, mag >= n ? 0 : n - mag};
  }
  if (s.begin >= s.end) return std::nullopt;
  return s;
}

Array sub_array(const ss::Padded& a, const Spans& spans) {
  const auto [rs, cs] = spans;
  std::vector<Value> out;
  out.reserve((rs.end - rs.begin) * (cs.end - cs.begin));
  for (std::uint64_t r = rs.begin; r < rs.end; ++r)
    for (std::uint64_t c = cs.begin; c < cs.end; ++c) out.push_back(a.at(r, c));
  return Array::make(rs.end - rs.begin, cs.end - cs.begin, std::move(out));
}

template <class T>
bool ended(eval::Outcome<T>& r) {
  return !r.has_value();
}

}  // namespace

eval::Outcome<std::variant<Spans, Array>> take_drop_spans(std::uint64_t rows, std::uint64_t columns,
                                                         std::span<const lowered::Node> args, const sheet::Ctx& ctx,
                                                         bool take) {
  using R = std::variant<Spans, Array>;
  auto r = int_arg(args, 1, ctx);
  if (!r) return tl::make_unexpected(std::move(r.error()));
  if (auto* e = std::get_if<Array>(&*r)) return R(std::move(*e));
  auto c = int_arg(args, 2, ctx);
  if (!c) return tl::make_unexpected(std::move(c.error()));
  if (auto* e = std::get_if<Array>(&*c)) return R(std::move(*e));
  const auto rs = span_of(*r, rows, take);
  const auto cs = span_of(*c, columns, take);
  if (!rs || !cs) return R(refuse(ErrorValue::Calc));
  return R(Spans{*rs, *cs});
}

eval::Outcome<Array> take_drop(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool take) {
  if (args.empty() || args.size() > 3) return refuse(ErrorValue::Value);
  auto read = ss::padded_arg(args[0], ctx, false);
  if (!read) return tl::make_unexpected(std::move(read.error()));
  if (auto* e = std::get_if<ss::Ending>(&*read)) return std::move(e->result);
  const auto& a = std::get<ss::Padded>(*read);
  auto spans = take_drop_spans(a.rows, a.columns, args, ctx, take);
  if (!spans) return tl::make_unexpected(std::move(spans.error()));
  if (auto* e = std::get_if<Array>(&*spans)) return std::move(*e);
  const Spans& s = std::get<Spans>(*spans);
  if (auto big = eval_array::too_large(s.first.end - s.first.begin, s.second.end - s.second.begin))
    return tl::make_unexpected(std::move(*big));
  return sub_array(a, s);
}

eval::Outcome<Array> to_vector(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool to_column) {
  if (args.empty() || args.size() > 3) return refuse(ErrorValue::Value);
  auto cells = ss::union_cells(args[0], ctx);
  if (!cells) return tl::make_unexpected(std::move(cells.error()));
  ss::Padded a;
  if (*cells) {
    const std::size_t n = (*cells)->size();
    a = ss::Padded::of(Array::make(n, 1, std::move(**cells)));
  } else {
    auto read = ss::padded_arg(args[0], ctx, false);
    if (!read) return tl::make_unexpected(std::move(read.error()));
    if (auto* e = std::get_if<ss::Ending>(&*read)) return std::move(e->result);
    a = std::get<ss::Padded>(std::move(*read));
  }
  auto ig = int_arg(args, 1, ctx);
  if (!ig) return tl::make_unexpected(std::move(ig.error()));
  if (auto* e = std::get_if<Array>(&*ig)) return std::move(*e);
  const std::int64_t ignore = std::holds_alternative<Absent>(*ig) ? 0 : std::get<std::int64_t>(*ig);
  if (ignore < 0 || ignore > 3) return refuse(ErrorValue::Value);
  auto sc = int_arg(args, 2, ctx);
  if (!sc) return tl::make_unexpected(std::move(sc.error()));
  if (auto* e = std::get_if<Array>(&*sc)) return std::move(*e);
  const bool by_column = std::holds_alternative<std::int64_t>(*sc) && std::get<std::int64_t>(*sc) != 0;
  const bool skip_empty = ignore == 1 || ignore == 3;
  const bool skip_error = ignore == 2 || ignore == 3;
  // Without skipping empties the result has every cell of the whole reference.
  if (!skip_empty)
    if (auto big = eval_array::too_large(a.rows, a.columns)) return tl::make_unexpected(std::move(*big));
  std::vector<Value> out;
  const std::uint64_t outer = by_column ? a.columns : a.rows;
  const std::uint64_t inner = by_column ? a.rows : a.columns;
  const auto value_at = [&](std::uint64_t i, std::uint64_t j) { return by_column ? a.at(j, i) : a.at(i, j); };
  // Past the read part every cell is empty: when empties are skipped it is never walked.
  std::uint64_t outer_read = skip_empty ? (by_column ? a.read.columns : a.read.rows) : outer;
  std::uint64_t inner_read = skip_empty ? (by_column ? a.read.rows : a.read.columns) : inner;
  // Kept, past the values walked one by one every value is `tail`: the lines past the read
  // ones each repeat one line, and when that line holds one value throughout (a whole
  // column's empty cells) or the array is one line, the result ends in a run of it. TOCOL(A:C)
  // then costs the written rows, not three million values.
  std::uint64_t tail_count = 0;
  Value tail;
  if (!skip_empty) {
    const std::uint64_t outer_stored = by_column ? a.read.columns : a.read.rows;
    const std::uint64_t inner_stored = by_column ? a.read.rows : a.read.columns;
    if (outer_stored < outer) {
      tail = value_at(outer_stored, 0);
      bool uniform = true;
      for (std::uint64_t j = 1; j < inner && uniform; ++j)
        uniform = value::same_value(value_at(outer_stored, j), tail);
      if (uniform) {
        tail_count = (outer - outer_stored) * inner;
        outer_read = outer_stored;
      }
    } else if (outer == 1 && inner_stored < inner) {
      tail = value_at(0, inner_stored);
      tail_count = inner - inner_stored;
      inner_read = inner_stored;
    }
    if (skip_error && tail.is_error()) tail_count = 0;
  }
  for (std::uint64_t i = 0; i < outer_read; ++i)
    for (std::uint64_t j = 0; j < inner_read; ++j) {
      const Value v = value_at(i, j);
      if (skip_empty && v.is_empty_kind()) continue;
      if (skip_error && v.is_error()) continue;
      out.push_back(v);
    }
  if (out.empty() && tail_count == 0) return refuse(ErrorValue::Calc);
  if (out.empty()) {
    // At least one value is stored: the run's first.
    out.push_back(tail);
    --tail_count;
  }
  const std::size_t n = out.size();
  Array stored = to_column ? Array::make(n, 1, std::move(out)) : Array::make(1, n, std::move(out));
  if (tail_count == 0) return stored;
  value::Pad pad;
  (to_column ? pad.below : pad.right) = {tail};
  return to_column ? stored.padded_to(n + tail_count, 1, pad) : stored.padded_to(1, n + tail_count, pad);
}

namespace {
// The pieces' values in one array, as VSTACK (vertical) or HSTACK gives them.
eval::Outcome<Array> laid_out(const std::vector<ss::Padded>& pieces, bool vertical);
// The pieces kept apart (`value::Stacked`) when a piece before the last repeats along the
// stacking and the whole would be large; nothing when they are laid out.
std::optional<eval::Outcome<Array>> kept_as_pieces(const std::vector<ss::Padded>& pieces, bool vertical);
}  // namespace

eval::Outcome<Array> stack(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool vertical) {
  if (args.empty()) return refuse(ErrorValue::Value);
  std::vector<ss::Padded> pieces;
  for (const lowered::Node& arg : args) {
    auto areas = ss::union_rectangles(arg, ctx);
    if (!areas) return tl::make_unexpected(std::move(areas.error()));
    if (*areas) {
      for (const value::Area& area : **areas) {
        // Every piece lies inside the result: one too large for it is refused before it is read.
        if (auto big = eval_array::too_large(area.rows(), area.columns())) return tl::make_unexpected(std::move(*big));
        pieces.push_back(ss::Padded::of_area(area, ctx));
      }
      continue;
    }
    auto read = ss::padded_arg_kept(arg, ctx);
    if (!read) return tl::make_unexpected(std::move(read.error()));
    if (auto* e = std::get_if<ss::Ending>(&*read)) return std::move(e->result);
    ss::Padded piece = std::get<ss::Padded>(std::move(*read));
    if (piece.read.stacked) {
      // A stack kept as pieces stacked the same way lends its pieces; one stacked the other
      // way is laid out.
      if (piece.read.stacked->vertical == vertical) {
        for (const Array& p : piece.read.stacked->pieces) pieces.push_back(ss::Padded::of(p));
        continue;
      }
      auto whole = lay_out_stacked(piece.read);
      if (!whole) return whole;
      piece = ss::Padded::of(std::move(*whole));
    }
    pieces.push_back(std::move(piece));
  }
  if (auto kept = kept_as_pieces(pieces, vertical)) return std::move(*kept);
  return laid_out(pieces, vertical);
}

eval::Outcome<Array> lay_out_stacked(const Array& a) {
  if (!a.stacked) return a;
  std::vector<ss::Padded> pieces;
  pieces.reserve(a.stacked->pieces.size());
  for (const Array& p : a.stacked->pieces) pieces.push_back(ss::Padded::of(p));
  return laid_out(pieces, a.stacked->vertical);
}

namespace {

eval::Outcome<Array> laid_out(const std::vector<ss::Padded>& pieces, bool vertical) {
  // A piece's lines are its rows when stacking vertically, its columns otherwise; its extent
  // is its size the other way. Along the stacking the lines add up; across it the widest
  // piece counts.
  const auto lines_of = [&](const ss::Padded& p) { return vertical ? p.rows : p.columns; };
  const auto extent_of = [&](const ss::Padded& p) { return vertical ? p.columns : p.rows; };
  // The piece's value on its line i at position j across.
  const auto value_at = [&](const ss::Padded& p, std::uint64_t i, std::uint64_t j) {
    return vertical ? p.at(i, j) : p.at(j, i);
  };
  std::uint64_t along = 0;
  std::uint64_t across = 0;
  for (const auto& p : pieces) {
    along += lines_of(p);
    across = std::max(across, extent_of(p));
  }
  const std::uint64_t rows = vertical ? along : across;
  const std::uint64_t columns = vertical ? across : along;
  if (auto big = eval_array::too_many(rows, columns)) return tl::make_unexpected(std::move(*big));
  // Whole columns and rows are read only as far as the sheet is written; past that a piece
  // repeats its pad. Across the stacking, past the furthest written part of the pieces, each
  // piece repeats its pad or, where it ends, #N/A: HSTACK(B:B,) costs B's written cells, not a
  // million rows. Along it, the last piece's lines past its written ones repeat too:
  // VSTACK(A1:B2,A:C) stores A:C's written rows and one value per column below them.
  std::uint64_t kept = 0;
  for (const auto& p : pieces) {
    const std::uint64_t extent = extent_of(p);
    const std::uint64_t stored = vertical ? p.read.columns : p.read.rows;
    const bool repeats = (vertical ? p.read.more_columns : p.read.more_rows) != 0 &&
                         (vertical ? p.read.full_columns() : p.read.full_rows()) == extent && extent == across;
    kept = std::max(kept, repeats ? stored : extent);
  }
  kept = std::min(std::max<std::uint64_t>(kept, 1), across);
  const ss::Padded& last = pieces.back();
  const std::uint64_t last_stored = vertical ? last.read.rows : last.read.columns;
  const bool tail_repeats = (vertical ? last.read.more_rows : last.read.more_columns) != 0 &&
                            (vertical ? last.read.full_rows() : last.read.full_columns()) == lines_of(last);
  const std::uint64_t lines_kept =
      tail_repeats ? along - lines_of(last) + std::min(std::max<std::uint64_t>(last_stored, 1), lines_of(last)) : along;
  const std::uint64_t stored_rows = vertical ? lines_kept : kept;
  const std::uint64_t stored_columns = vertical ? kept : lines_kept;
  if (auto big = eval_array::too_large(stored_rows, stored_columns)) return tl::make_unexpected(std::move(*big));
  // Positions past a narrower piece read #N/A; when every piece reaches across, each position
  // is written below.
  const bool covered = std::all_of(pieces.begin(), pieces.end(), [&](const ss::Padded& p) { return extent_of(p) >= kept; });
  std::vector<Value> out = covered ? std::vector<Value>(stored_rows * stored_columns)
                                   : std::vector<Value>(stored_rows * stored_columns, Value::error(ErrorValue::Na));
  // Past the kept positions across: one value per stored line.
  std::vector<Value> past(kept < across ? lines_kept : 0, Value::error(ErrorValue::Na));
  std::uint64_t offset = 0;
  for (const auto& p : pieces) {
    const std::uint64_t lines = std::min(lines_of(p), lines_kept - offset);
    const std::uint64_t extent = std::min(extent_of(p), kept);
    // The lines past the piece's stored ones all repeat its pad: found once, then copied.
    const std::uint64_t stored_lines = std::min<std::uint64_t>(lines, vertical ? p.read.rows : p.read.columns);
    const std::uint64_t stored_extent = vertical ? p.read.columns : p.read.rows;
    std::vector<Value> repeated;
    if (stored_lines < lines)
      for (std::uint64_t j = 0; j < extent; ++j) repeated.push_back(value_at(p, stored_lines, j));
    const std::span<const Value> cells = p.read.cells();
    for (std::uint64_t i = 0; i < lines; ++i) {
      for (std::uint64_t j = 0; j < extent; ++j) {
        const std::uint64_t row = vertical ? offset + i : j;
        const std::uint64_t col = vertical ? j : offset + i;
        Value& slot = out[row * stored_columns + col];
        if (i >= stored_lines)
          slot = repeated[j];
        else if (j < stored_extent)
          slot = cells[vertical ? i * p.read.columns + j : j * p.read.columns + i];
        else
          slot = value_at(p, i, j);
      }
      if (!past.empty() && kept < extent_of(p)) past[offset + i] = value_at(p, i, kept);
    }
    offset += lines;
  }
  const Array a = Array::make(stored_rows, stored_columns, std::move(out));
  if (kept == across && lines_kept == along) return a;
  // Past the stored lines: the last piece's repeated line, #N/A where it is narrower.
  std::vector<Value> tail;
  Value corner = Value::error(ErrorValue::Na);
  if (lines_kept < along) {
    const std::uint64_t line = lines_kept - (along - lines_of(last));
    tail.assign(kept, Value::error(ErrorValue::Na));
    for (std::uint64_t j = 0; j < std::min(extent_of(last), kept); ++j) tail[j] = value_at(last, line, j);
    if (kept < extent_of(last)) corner = value_at(last, line, kept);
  }
  value::Pad pad;
  (vertical ? pad.right : pad.below) = std::move(past);
  (vertical ? pad.below : pad.right) = std::move(tail);
  pad.corner = std::move(corner);
  return a.padded_to(rows, columns, pad);
}

std::optional<eval::Outcome<Array>> kept_as_pieces(const std::vector<ss::Padded>& pieces, bool vertical) {
  std::uint64_t along = 0;
  std::uint64_t across = 0;
  bool repeats_inside = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const ss::Padded& p = pieces[i];
    along += vertical ? p.rows : p.columns;
    across = std::max(across, vertical ? p.columns : p.rows);
    repeats_inside = repeats_inside || (i + 1 < pieces.size() && (vertical ? p.read.more_rows : p.read.more_columns) != 0);
  }
  // Small stacks, and those whose repeated lines come last only, are laid out as before.
  const std::uint64_t rows = vertical ? along : across;
  const std::uint64_t columns = vertical ? across : along;
  if (!repeats_inside || rows * columns <= eval_array::kLaidOutWhole || !eval_array::stacks_kept()) return std::nullopt;
  if (auto big = eval_array::too_many(rows, columns)) return tl::make_unexpected(std::move(*big));
  std::vector<Array> kept;
  kept.reserve(pieces.size());
  const Value na = Value::error(ErrorValue::Na);
  for (const ss::Padded& p : pieces) {
    const Array& a = p.read;
    if (a.full_rows() != p.rows || a.full_columns() != p.columns) return std::nullopt;
    const std::uint64_t extent = vertical ? p.columns : p.rows;
    if (extent == across) {
      kept.push_back(a);
      continue;
    }
    // A narrower piece reads #N/A past its extent: that part is its pad across. One that
    // repeats across already cannot hold both.
    if ((vertical ? a.more_columns : a.more_rows) != 0) return std::nullopt;
    value::Pad pad = a.pad();
    (vertical ? pad.right : pad.below) = std::vector<Value>(vertical ? a.rows : a.columns, na);
    pad.corner = na;
    kept.push_back(vertical ? a.padded_to(p.rows, across, pad) : a.padded_to(across, p.columns, pad));
  }
  return value::Stacked::of(std::move(kept), vertical);
}

}  // namespace

eval::Outcome<Array> wrap(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool by_rows) {
  if (args.size() != 2 && args.size() != 3) return refuse(ErrorValue::Value);
  auto read = ss::padded_arg(args[0], ctx, true);
  if (!read) return tl::make_unexpected(std::move(read.error()));
  if (auto* e = std::get_if<ss::Ending>(&*read)) return std::move(e->result);
  const auto& a = std::get<ss::Padded>(*read);
  if (a.rows >= 2 && a.columns >= 2) return refuse(ErrorValue::Value);
  auto count = int_arg(args, 1, ctx);
  if (!count) return tl::make_unexpected(std::move(count.error()));
  if (auto* e = std::get_if<Array>(&*count)) return std::move(*e);
  if (std::holds_alternative<Absent>(*count) || std::get<std::int64_t>(*count) <= 0) return refuse(ErrorValue::Num);
  const auto n = static_cast<std::uint64_t>(std::get<std::int64_t>(*count));
  auto pad = pad_arg(args, 2, ctx);
  if (!pad) return tl::make_unexpected(std::move(pad.error()));
  const std::uint64_t length = a.rows * a.columns;
  const std::uint64_t lines = length / n + (length % n != 0 ? 1 : 0);
  const std::uint64_t rows = by_rows ? lines : n;
  const std::uint64_t columns = by_rows ? n : lines;
  if (auto big = eval_array::too_large(rows, columns)) return tl::make_unexpected(std::move(*big));
  std::vector<Value> out(rows * columns, *pad);
  for (std::uint64_t i = 0; i < length; ++i) {
    const Value v = a.rows == 1 ? a.at(0, i) : a.at(i, 0);
    const std::uint64_t line = i / n;
    const std::uint64_t pos = i % n;
    out[by_rows ? line * columns + pos : pos * columns + line] = v;
  }
  return Array::make(rows, columns, std::move(out));
}

eval::Outcome<Array> choose_axis(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool columns) {
  if (args.size() < 2) return refuse(ErrorValue::Value);
  auto areas = ss::union_rectangles(args[0], ctx);
  if (!areas) return tl::make_unexpected(std::move(areas.error()));
  if (*areas) return refuse(ErrorValue::Value);
  auto read = ss::padded_arg(args[0], ctx, false);
  if (!read) return tl::make_unexpected(std::move(read.error()));
  if (auto* e = std::get_if<ss::Ending>(&*read)) return std::move(e->result);
  const auto& a = std::get<ss::Padded>(*read);
  const std::uint64_t count = columns ? a.columns : a.rows;
  const std::uint64_t width = columns ? a.rows : a.columns;
  std::vector<std::uint64_t> picks;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto k = int_arg(args, i, ctx);
    if (!k) return tl::make_unexpected(std::move(k.error()));
    if (auto* e = std::get_if<Array>(&*k)) return std::move(*e);
    if (std::holds_alternative<Absent>(*k)) return refuse(ErrorValue::Value);
    const std::int64_t x = std::get<std::int64_t>(*k);
    if (x == 0) return refuse(ErrorValue::Value);
    const std::uint64_t mag = x < 0 ? static_cast<std::uint64_t>(-(x + 1)) + 1 : static_cast<std::uint64_t>(x);
    if (mag > count) return refuse(ErrorValue::Value);
    picks.push_back(x > 0 ? mag - 1 : count - mag);
  }
  const std::uint64_t rows = columns ? width : picks.size();
  const std::uint64_t cols = columns ? picks.size() : width;
  if (auto big = eval_array::too_large(rows, cols)) return tl::make_unexpected(std::move(*big));
  std::vector<Value> out;
  out.reserve(rows * cols);
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t c = 0; c < cols; ++c) out.push_back(columns ? a.at(r, picks[c]) : a.at(picks[r], c));
  return Array::make(rows, cols, std::move(out));
}

eval::Outcome<Array> expand(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() < 2 || args.size() > 4) return refuse(ErrorValue::Value);
  auto read = ss::padded_arg(args[0], ctx, true);
  if (!read) return tl::make_unexpected(std::move(read.error()));
  if (auto* e = std::get_if<ss::Ending>(&*read)) return std::move(e->result);
  const auto& a = std::get<ss::Padded>(*read);
  std::optional<std::int64_t> given[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto k = int_arg(args, i + 1, ctx);
    if (!k) return tl::make_unexpected(std::move(k.error()));
    if (auto* e = std::get_if<Array>(&*k)) return std::move(*e);
    if (const auto* x = std::get_if<std::int64_t>(&*k)) given[i] = *x;
  }
  if ((given[0] && *given[0] < 0) || (given[1] && *given[1] < 0)) return refuse(ErrorValue::Value);
  const std::uint64_t rows = given[0] ? static_cast<std::uint64_t>(*given[0]) : a.rows;
  const std::uint64_t cols = given[1] ? static_cast<std::uint64_t>(*given[1]) : a.columns;
  if (rows < a.rows || cols < a.columns) return refuse(ErrorValue::Value);
  if (eval_array::too_large(rows, cols))
    return eval::refuse(fmt::format("EXPAND({},{}) is larger than this engine builds at once", rows, cols));
  auto pad = pad_arg(args, 3, ctx);
  if (!pad) return tl::make_unexpected(std::move(pad.error()));
  if (a.whole() && a.rows > 0 && a.columns > 0 && rows * cols > eval_array::kLaidOutWhole) {
    // A large expansion keeps the array and its padding once, as a whole column's array keeps
    // its written part: what is computed from it after (a call lifted over it, an operator)
    // computes the padding once, not once for each of its cells.
    const auto cells = a.read.cells();
    value::Pad past;
    if (rows > a.rows) past.below.assign(a.columns, *pad);
    if (cols > a.columns) past.right.assign(a.rows, *pad);
    if (rows > a.rows && cols > a.columns) past.corner = *pad;
    return Array::make(a.rows, a.columns, std::vector<Value>(cells.begin(), cells.end())).padded_to(rows, cols, past);
  }
  std::vector<Value> out;
  out.reserve(rows * cols);
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t c = 0; c < cols; ++c) out.push_back(r < a.rows && c < a.columns ? a.at(r, c) : *pad);
  return Array::make(rows, cols, std::move(out));
}

eval::Outcome<Operand> transpose_operand(const lowered::Node& call, const sheet::Ctx& ctx) {
  if (call.children.size() != 1) return Operand::scalar(Value::error(ErrorValue::Value));
  sheet::Ctx c = ctx;
  if (c.marker != 0xFF) {
    c.array_context = c.marker != 0;
    c.marker = 0xFF;
  }
  auto op = eval_reference::eval_operand(call.children[0], c);
  if (!op) return op;
  const bool whole = eval_array::in_array_evaluation(c);
  if (const auto* ref = op->as<Operand::Reference>(); ref && whole && !ref->area.is_cell()) {
    // The whole reference transposed, cells past the sheet's written part empty: a whole
    // column becomes a whole row, as wide as the column is long.
    if (auto big = eval_array::too_large(ref->area.columns(), ref->area.rows()))
      return tl::make_unexpected(std::move(*big));
    const ss::Padded p = ss::Padded::of_area(ref->area, ctx);
    std::vector<Value> out;
    out.reserve(p.rows * p.columns);
    for (std::uint64_t j = 0; j < p.columns; ++j)
      for (std::uint64_t i = 0; i < p.rows; ++i) out.push_back(p.at(i, j));
    return Operand::array(Array::make(p.columns, p.rows, std::move(out)));
  }
  const Operand input = op->transpose_input(*ctx.cells, ctx.cell, whole);
  if (const auto* a = input.as<Array>()) {
    if (auto big = eval_array::too_large(a->columns, a->rows)) return tl::make_unexpected(std::move(*big));
    return Operand::array(ss::transposed(*a));
  }
  return input;
}

eval::Outcome<Array> transpose_fn(const lowered::Node& call, const sheet::Ctx& ctx) {
  auto op = transpose_operand(call, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  if (const auto* s = op->as<Operand::Scalar>(); s && call.children.size() != 1) return Array::value_result(s->value);
  return functions::materialize(*op, ctx);
}

eval::Outcome<std::variant<std::pair<int, int>, Array>> trim_modes(std::span<const lowered::Node> args,
                                                                  const sheet::Ctx& ctx) {
  using R = std::variant<std::pair<int, int>, Array>;
  int modes[2] = {3, 3};
  for (std::size_t i = 0; i < 2; ++i) {
    if (args.size() < i + 2) break;
    const lowered::Node& arg = args[i + 1];
    auto v = eval::eval_formula_shaped(arg, ctx, arg.has(lowered::kBuildsArray));
    if (!v) return tl::make_unexpected(std::move(v.error()));
    if (v->is_empty_kind()) continue;
    const double* x = v->as<double>();
    if (!x) return R(refuse(ErrorValue::Value));
    const double t = std::trunc(*x);
    if (!(t >= 0 && t <= 3)) return R(refuse(ErrorValue::Value));
    modes[i] = static_cast<int>(t);
  }
  return R(std::pair{modes[0], modes[1]});
}

std::optional<Spans> trim_spans(std::uint64_t rows, std::uint64_t columns, std::optional<value::Area> held,
                                std::pair<int, int> modes) {
  const auto one = [](std::uint64_t n, std::optional<std::pair<std::uint64_t, std::uint64_t>> box, int mode) {
    Span s{0, n};
    if (mode == 1 || mode == 3) s.begin = box ? box->first : n;
    if (mode == 2 || mode == 3) s.end = box && box->second + 1 > s.begin ? box->second + 1 : s.begin;
    return s;
  };
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rb, cb;
  if (held) {
    rb = std::pair<std::uint64_t, std::uint64_t>{held->first_row, held->last_row};
    cb = std::pair<std::uint64_t, std::uint64_t>{held->first_col, held->last_col};
  }
  const Span r = one(rows, rb, modes.first);
  const Span c = one(columns, cb, modes.second);
  if (r.begin >= r.end || c.begin >= c.end) return std::nullopt;
  return Spans{r, c};
}

namespace {

// The bounding box of the non-empty values of an array, in array positions.
std::optional<value::Area> held_in(const Array& a) {
  std::optional<value::Area> box;
  const auto cells = a.cells();
  for (std::size_t r = 0; r < a.rows; ++r)
    for (std::size_t c = 0; c < a.columns; ++c) {
      if (cells[r * a.columns + c].is_empty_kind()) continue;
      const auto cr = static_cast<std::uint32_t>(r);
      const auto cc = static_cast<std::uint32_t>(c);
      if (!box) {
        box = value::Area{cc, cr, cc, cr, 0};
        continue;
      }
      box->first_col = std::min(box->first_col, cc);
      box->last_col = std::max(box->last_col, cc);
      box->first_row = std::min(box->first_row, cr);
      box->last_row = std::max(box->last_row, cr);
    }
  return box;
}

}  // namespace

eval::Outcome<Array> trimrange(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.empty() || args.size() > 3) return refuse(ErrorValue::Value);
  auto a = eval_array::eval_array(args[0], ss::array_context(ctx));
  if (!a) return tl::make_unexpected(std::move(a.error()));
  auto modes = trim_modes(args, ctx);
  if (!modes) return tl::make_unexpected(std::move(modes.error()));
  if (auto* e = std::get_if<Array>(&*modes)) return std::move(*e);
  const auto spans = trim_spans(a->rows, a->columns, held_in(*a), std::get<std::pair<int, int>>(*modes));
  if (!spans) return refuse(ErrorValue::Calc);
  return sub_array(ss::Padded::of(*a), *spans);
}

eval::Outcome<Array> single(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 1) return refuse(ErrorValue::Value);
  auto op = eval_reference::eval_operand(args[0], ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  return Array::scalar(op->single_at(*ctx.cells, ctx.cell));
}

bool slices_reference(std::string_view name, std::span<const ast::Expr> args) {
  std::string_view bare = name;
  if (bare.size() >= 6 && bare.substr(0, 6) == "_xlpm.") bare.remove_prefix(6);
  namespace u = engine_core::unicode;
  if (!(u::ascii_iequal(bare, "TAKE") || u::ascii_iequal(bare, "DROP") || u::ascii_iequal(bare, "TRIMRANGE")))
    return false;
  return !args.empty() && reference_like(args[0]);
}

eval::Outcome<Operand> slice_reference(const lowered::Node& call, const sheet::Ctx& ctx) {
  std::string_view name = call.call ? std::string_view(call.call->name) : std::string_view("TAKE");
  if (name.size() >= 6 && name.substr(0, 6) == "_xlpm.") name.remove_prefix(6);
  const auto& args = call.children;
  if (args.empty() || args.size() > 3) return Operand::scalar(Value::error(ErrorValue::Value));
  const bool trim = engine_core::unicode::ascii_iequal(name, "TRIMRANGE");
  const bool take = engine_core::unicode::ascii_iequal(name, "TAKE");
  auto op = eval_reference::eval_operand(args[0], ctx);
  if (!op) return op;
  if (const auto* ref = op->as<Operand::Reference>()) {
    const value::Area& area = ref->area;
    std::optional<Spans> spans;
    if (trim) {
      auto modes = trim_modes(args, ctx);
      if (!modes) return tl::make_unexpected(std::move(modes.error()));
      if (auto* e = std::get_if<Array>(&*modes)) return Operand::scalar(e->first());
      // The trim found from the cells the sheet holds: the area itself may be enormous.
      std::optional<value::Area> held = ctx.cells->held_bounds(area);
      if (held) *held = value::Area{held->first_col - area.first_col, held->first_row - area.first_row,
                                    held->last_col - area.first_col, held->last_row - area.first_row, 0};
      spans = trim_spans(area.rows(), area.columns(), held, std::get<std::pair<int, int>>(*modes));
      if (!spans) return Operand::scalar(Value::error(ErrorValue::Calc));
    } else {
      auto s = take_drop_spans(area.rows(), area.columns(), args, ctx, take);
      if (!s) return tl::make_unexpected(std::move(s.error()));
      if (auto* e = std::get_if<Array>(&*s)) return Operand::scalar(e->first());
      spans = std::get<Spans>(*s);
    }
    const auto& [rs, cs] = *spans;
    value::Area out = area;
    out.first_col = static_cast<std::uint32_t>(area.first_col + cs.begin);
    out.first_row = static_cast<std::uint32_t>(area.first_row + rs.begin);
    out.last_col = static_cast<std::uint32_t>(area.first_col + cs.end - 1);
    out.last_row = static_cast<std::uint32_t>(area.first_row + rs.end - 1);
    return Operand::reference(out);
  }
  auto arr = eval_array::operand_to_array(*op, ss::array_context(ctx));
  if (!arr) return tl::make_unexpected(std::move(arr.error()));
  if (auto e = ss::whole_call_error(args[0], *arr)) return Operand::scalar(e->first());
  Array result;
  if (trim) {
    auto modes = trim_modes(args, ctx);
    if (!modes) return tl::make_unexpected(std::move(modes.error()));
    if (auto* e = std::get_if<Array>(&*modes)) return Operand::scalar(e->first());
    const auto spans = trim_spans(arr->rows, arr->columns, held_in(*arr), std::get<std::pair<int, int>>(*modes));
    if (!spans) return Operand::scalar(Value::error(ErrorValue::Calc));
    result = sub_array(ss::Padded::of(*arr), *spans);
  } else {
    auto s = take_drop_spans(arr->rows, arr->columns, args, ctx, take);
    if (!s) return tl::make_unexpected(std::move(s.error()));
    if (auto* e = std::get_if<Array>(&*s)) return Operand::scalar(e->first());
    result = sub_array(ss::Padded::of(*arr), std::get<Spans>(*s));
  }
  return Operand::array(std::move(result));
}

}  // namespace calc::applicator_shape
