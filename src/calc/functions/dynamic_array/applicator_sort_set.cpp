#include "calc/functions/dynamic_array/applicator_sort_set.h"

#include "calc/functions/dynamic_array/padded.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "calc/eval/applicator_shape.h"
#include "calc/eval/applicators.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"
#include "engine_core/reference/unicode.h"

namespace calc::applicator_sort_set {

namespace ast = engine_core::ast;
using value::Array;
using value::ErrorValue;
using value::Value;

namespace {

Array refuse(ErrorValue kind) { return applicators::refuse(kind); }

bool cell_or_name(const lowered::Node& node) {
  const auto k = node.unwrapped().kind();
  return k == ast::Expr::Kind::Cell || k == ast::Expr::Kind::Name;
}

const ast::Expr& unwrapped(const ast::Expr& e) {
  const ast::Expr* at = &e;
  while (const auto* g = at->as<ast::Group>()) at = &*g->inner;
  return *at;
}

constexpr int kEmptyRank = 5;

// The class rank of the sort order: number, text, FALSE, TRUE, error, empty.
int rank_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Number: return 0;
    case Value::Kind::Text: return 1;
    case Value::Kind::Logical: return *v.as<bool>() ? 3 : 2;
    case Value::Kind::Error: return 4;
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return kEmptyRank;
  }
  return kEmptyRank;
}

std::string lower_key(std::string_view text) {
  namespace u = engine_core::unicode;
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto m = u::full_lower(u::next(text, pos));
    for (unsigned i = 0; i < m.size; ++i) u::append(out, m.chars[i]);
  }
  return out;
}

// A cell's sort key, made once per row: the class rank, the number (an error's is its
// ERROR.TYPE order), the lower-case text.
struct Key {
  int rank = kEmptyRank;
  double number = 0;
  std::string text;
};

Key key_of(const Value& v) {
  Key k;
  k.rank = rank_of(v);
  if (const double* x = v.as<double>()) k.number = *x;
  if (const auto* t = v.as<value::Text>()) k.text = lower_key(t->view());
  // Errors sort among themselves as ERROR.TYPE numbers them (#NULL! first, #N/A after
  // #NUM!), which the enumeration's order follows.
  if (const auto* e = v.as<value::ExcelError>()) k.number = static_cast<double>(e->kind);
  return k;
}

int compare_keys(const Key& a, const Key& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.rank == 0 || a.rank == 4) return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
  if (a.rank == 1) {
    const int c = a.text.compare(b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return 0;
}

// Row numbers sorted stably by one or more key columns, each with its direction.
std::vector<std::size_t> sorted_rows(std::size_t rows, std::span<const std::vector<Key>> keys,
                                     std::span<const int> orders) {
  std::vector<std::size_t> idx(rows);
  for (std::size_t i = 0; i < rows; ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // Empty cells come last in either direction, as they do in Excel's sorts.
      const bool a_empty = keys[k][a].rank == kEmptyRank, b_empty = keys[k][b].rank == kEmptyRank;
      if (a_empty != b_empty) return b_empty;
      const int c = compare_keys(keys[k][a], keys[k][b]);
      if (c != 0) return orders[k] < 0 ? c > 0 : c < 0;
    }
    return false;
  });
  return idx;
}

std::vector<Key> column_keys(const Array& work, std::size_t column) {
  std::vector<Key> keys;
  keys.reserve(work.rows);
  const auto cells = work.cells();
  for (std::size_t r = 0; r < work.rows; ++r)
    keys.push_back(key_of(column < work.columns ? cells[r * work.columns + column] : work.at(r, column)));
  return keys;
}

// UNIQUE's hash, consistent with `same_cell`.
std::size_t cell_hash(const Value& v) {
  std::size_t h = static_cast<std::size_t>(v.is_empty_kind() ? 0 : static_cast<int>(v.kind()) + 1) * 0x9E3779B97F4A7C15ull;
  if (const double* x = v.as<double>()) {
    const double y = *x == 0 ? 0.0 : *x;
    h ^= std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(y));
  } else if (const auto* t = v.as<value::Text>()) {
    std::string folded(t->view());
    for (char& c : folded) c = engine_core::unicode::ascii_lower(c);
    h ^= std::hash<std::string>{}(folded);
  } else if (const bool* b = v.as<bool>()) {
    h ^= *b ? 1 : 2;
  } else if (const auto* e = v.as<value::ExcelError>()) {
    h ^= static_cast<std::size_t>(e->kind) + 7;
  }
  return h;
}

bool same_row(const Array& a, std::size_t x, std::size_t y) {
  const auto cells = a.cells();
  for (std::size_t c = 0; c < a.columns; ++c)
    if (!same_cell(cells[x * a.columns + c], cells[y * a.columns + c])) return false;
  // The columns past the stored ones repeat each row's pad value.
  return a.more_columns == 0 || same_cell(a.at(x, a.columns), a.at(y, a.columns));
}

// An optional logical of UNIQUE: absent or empty FALSE; else one value, an error ending the
// call, text read as a number or #VALUE!.
eval::Outcome<std::variant<bool, Array>> logical_arg(std::span<const lowered::Node> args, std::size_t i,
                                                     const sheet::Ctx& ctx) {
  auto n = number_arg(args, i, ctx, 0);
  if (!n) return tl::make_unexpected(std::move(n.error()));
  if (auto* e = std::get_if<Array>(&*n)) return std::variant<bool, Array>(std::move(*e));
  return std::variant<bool, Array>(std::get<double>(*n) != 0);
}

// A sort order: exactly 1 or -1.
std::optional<int> order_of(double x) {
  if (x == 1) return 1;
  if (x == -1) return -1;
  return std::nullopt;
}

}  // namespace

eval::Outcome<std::variant<double, Array>> number_arg(std::span<const lowered::Node> args, std::size_t i,
                                                      const sheet::Ctx& ctx, double fallback) {
  using R = std::variant<double, Array>;
  if (i >= args.size() || args[i].kind() == ast::Expr::Kind::Missing) return R(fallback);
  auto v = eval_call::eval_in(args[i], ctx);
  if (!v) return tl::make_unexpected(std::move(v.error()));
  switch (v->kind()) {
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return R(0.0);
    case Value::Kind::Number: return R(*v->as<double>());
    case Value::Kind::Logical: return R(*v->as<bool>() ? 1.0 : 0.0);
    case Value::Kind::Text:
      if (auto x = coerce::text_to_number_at(v->as<value::Text>()->view(), {})) return R(*x);
      return R(refuse(ErrorValue::Value));
    case Value::Kind::Error: break;
  }
  return R(Array::value_result(std::move(*v)));
}

sheet::Ctx array_context(const sheet::Ctx& ctx) {
  sheet::Ctx c = ctx;
  c.lambda_array = 0;
  c.array_context = true;
  c.outer_array = std::nullopt;
  return c;
}

namespace {

// One value in the whole shape (a whole column is never one cell, however little is written).
bool one_error_cell(const Array& a) {
  return a.full_rows() == 1 && a.full_columns() == 1 && a.cells().size() == 1 && a.cells()[0].is_error();
}

}  // namespace

namespace {
eval::Outcome<ArrayRead> array_read(const lowered::Node& node, const sheet::Ctx& ctx, bool kept) {
  auto a = kept ? eval_array::eval_array_kept(node, array_context(ctx)) : eval_array::eval_array(node, array_context(ctx));
  if (!a) return tl::make_unexpected(std::move(a.error()));
  if (one_error_cell(*a)) {
    const Value& v = a->cells()[0];
    if (a->single_value || (!node.has(lowered::kCanHaveShape) && !cell_or_name(node)))
      return ArrayRead(Ending{Array::value_result(v)});
    return ArrayRead(Ending{Array::scalar(v)});
  }
  return ArrayRead(std::move(*a));
}
}  // namespace

eval::Outcome<ArrayRead> array_arg(const lowered::Node& node, const sheet::Ctx& ctx) {
  return array_read(node, ctx, false);
}

eval::Outcome<ArrayRead> value_arg(const lowered::Node& node, const sheet::Ctx& ctx) {
  auto r = array_arg(node, ctx);
  if (!r) return r;
  if (auto* e = std::get_if<Ending>(&*r); e && !e->result.single_value && node.has(lowered::kReferenceLike))
    e->result = Array::value_result(e->result.first());
  return r;
}

std::optional<Array> whole_call_error(const lowered::Node& node, const Array& array) {
  if (!one_error_cell(array)) return std::nullopt;
  if (array.single_value) return Array::value_result(array.cells()[0]);
  if (node.has(lowered::kCanHaveShape) || cell_or_name(node)) return std::nullopt;
  return Array::value_result(array.cells()[0]);
}

eval::Outcome<std::optional<std::vector<value::Area>>> union_rectangles(const lowered::Node& node,
                                                                       const sheet::Ctx& ctx) {
  using R = std::optional<std::vector<value::Area>>;
  if (!node.has(lowered::kMayYieldUnion)) return R();
  auto op = eval_reference::eval_operand(node, array_context(ctx));
  if (!op) return tl::make_unexpected(std::move(op.error()));
  if (const auto* u = op->as<value::Operand::Union>()) return R(u->areas);
  return R();
}

eval::Outcome<std::optional<std::vector<Value>>> union_cells(const lowered::Node& node, const sheet::Ctx& ctx) {
  using R = std::optional<std::vector<Value>>;
  auto areas = union_rectangles(node, ctx);
  if (!areas) return tl::make_unexpected(std::move(areas.error()));
  if (!*areas) return R();
  std::uint64_t total = 0;
  for (const auto& a : **areas) total += a.size();
  // Sized by the areas, which a union of whole columns makes enormous: bounded first.
  if (auto big = eval_array::too_large(total, 1)) return tl::make_unexpected(std::move(*big));
  std::vector<Value> out;
  out.reserve(total);
  for (const auto& a : **areas) {
    // Whole columns and rows are visited only as far as the sheet is written; the rest of
    // the area is empty.
    const value::Area seen = ctx.cells->readable(a);
    std::vector<Value> part;
    part.reserve(seen.size());
    ctx.cells->visit(a, [&](const Value& v) {
      part.push_back(v);
      return value::Flow::Continue;
    });
    // The visited part laid out in the whole area's row order, the rest empty.
    std::size_t at = 0;
    for (std::uint64_t row = 0; row < a.rows(); ++row)
      for (std::uint64_t col = 0; col < a.columns(); ++col) {
        const bool inside = row < seen.rows() && col < seen.columns() && at < part.size();
        out.push_back(inside ? part[at++] : Value());
      }
  }
  return R(std::move(out));
}

Array transposed(const Array& array) {
  std::vector<Value> out;
  const auto cells = array.cells();
  out.reserve(cells.size());
  for (std::size_t c = 0; c < array.columns; ++c)
    for (std::size_t r = 0; r < array.rows; ++r) out.push_back(cells[r * array.columns + c]);
  Array t = Array::make(array.columns, array.rows, std::move(out));
  if (!array.padded()) return t;
  // The pad below becomes the pad to the right.
  value::Pad pad = array.pad();
  std::swap(pad.below, pad.right);
  return t.padded_to(array.full_columns(), array.full_rows(), pad);
}

Array take_rows(const Array& array, std::span<const std::size_t> rows) {
  std::vector<Value> out;
  const auto cells = array.cells();
  out.reserve(rows.size() * array.columns);
  for (std::size_t r : rows) {
    if (r < array.rows) {
      for (std::size_t c = 0; c < array.columns; ++c) out.push_back(cells[r * array.columns + c]);
    } else {
      // A row of the whole shape past the stored ones.
      for (std::size_t c = 0; c < array.columns; ++c) out.push_back(array.at(r, c));
    }
  }
  Array taken = Array::make(rows.size(), array.columns, std::move(out));
  if (array.more_columns == 0) return taken;
  value::Pad pad;
  for (std::size_t r : rows) pad.right.push_back(array.at(r, array.columns));
  return taken.padded_to(rows.size(), array.full_columns(), pad);
}

namespace {

// The first row from which every one of the arrays (all of `full` rows) repeats its values
// down to the last row: past a padded array's stored rows; `full` for the others.
std::size_t repeating_from(std::initializer_list<const Array*> arrays, std::size_t full) {
  std::size_t from = 0;
  for (const Array* a : arrays) from = std::max(from, a->more_rows != 0 ? a->rows : a->full_rows());
  return std::min(from, full);
}

// The first `from` rows of a work array of the whole shape, and row `from` standing for the
// rows below it when there are any: functions that decide row by row decide the repeated rows
// once.
Array head_rows(const Array& work, std::size_t from) {
  if (!work.padded()) return work;
  std::vector<std::size_t> rows(std::min(from + 1, work.full_rows()));
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
  return take_rows(work, rows);
}

// The rows of `work` in `order` (indexes into its first `from` rows, `from` standing for the
// `repeats` rows from there down): the repeated rows left as the result's pad when they come
// last, laid out otherwise.
eval::Outcome<Array> expand_rows(const Array& work, std::span<const std::size_t> order, std::size_t from,
                                 std::size_t repeats) {
  const bool block = repeats != 0 && std::find(order.begin(), order.end(), from) != order.end();
  if (!block) return take_rows(work, order);
  if (order.back() == from) {
    Array head = take_rows(work, order.first(order.size() - 1));
    value::Pad pad = head.pad();
    for (std::size_t c = 0; c < work.columns; ++c) pad.below.push_back(work.at(from, c));
    if (work.more_columns) pad.corner = work.at(from, work.columns);
    return head.padded_to(head.rows + repeats, work.full_columns(), pad);
  }
  if (auto big = eval_array::too_large(order.size() - 1 + repeats, work.full_columns()))
    return tl::make_unexpected(std::move(*big));
  std::vector<std::size_t> rows;
  rows.reserve(order.size() - 1 + repeats);
  for (std::size_t r : order) {
    if (r != from) {
      rows.push_back(r);
      continue;
    }
    for (std::size_t k = 0; k < repeats; ++k) rows.push_back(from + k);
  }
  return take_rows(work, rows);
}

}  // namespace

Order cmp_cells(const Value& a, const Value& b) {
  const int c = compare_keys(key_of(a), key_of(b));
  return c < 0 ? Order::Less : (c > 0 ? Order::Greater : Order::Equal);
}

bool same_cell(const Value& a, const Value& b) {
  if (a.is_empty_kind() || b.is_empty_kind()) return a.is_empty_kind() && b.is_empty_kind();
  if (a.kind() != b.kind()) return false;
  if (const double* x = a.as<double>()) return *x == *b.as<double>();
  if (const bool* x = a.as<bool>()) return *x == *b.as<bool>();
  if (const auto* e = a.as<value::ExcelError>()) return e->kind == b.as<value::ExcelError>()->kind;
  const std::string_view s = a.as<value::Text>()->view();
  const std::string_view t = b.as<value::Text>()->view();
  if (s.size() != t.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (engine_core::unicode::ascii_lower(s[i]) != engine_core::unicode::ascii_lower(t[i])) return false;
  return true;
}

std::vector<std::size_t> unique_rows(const Array& work, bool exactly_once, std::size_t last_repeats) {
  // Rows grouped by hash; each group holds the first row of every distinct row met, with its
  // count. Near-linear in the rows, as the pairwise definition is not.
  struct Seen {
    std::size_t first;
    std::size_t count;
  };
  std::unordered_multimap<std::size_t, std::size_t> by_hash;  // hash -> index into `distinct`
  by_hash.reserve(work.rows);
  std::vector<Seen> distinct;
  const auto cells = work.cells();
  for (std::size_t r = 0; r < work.rows; ++r) {
    std::size_t h = 0;
    for (std::size_t c = 0; c < work.columns; ++c) h = h * 1000003u ^ cell_hash(cells[r * work.columns + c]);
    if (work.more_columns) h = h * 1000003u ^ cell_hash(work.at(r, work.columns));
    const std::size_t weight = r + 1 == work.rows ? last_repeats : 1;
    bool found = false;
    auto [lo, hi] = by_hash.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      Seen& s = distinct[it->second];
      if (same_row(work, s.first, r)) {
        s.count += weight;
        found = true;
        break;
      }
    }
    if (!found) {
      by_hash.emplace(h, distinct.size());
      distinct.push_back({r, weight});
    }
  }
  std::vector<std::size_t> kept;
  for (const Seen& s : distinct)
    if (!exactly_once || s.count == 1) kept.push_back(s.first);
  return kept;
}

eval::Outcome<Array> sort(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.empty() || args.size() > 4) return refuse(ErrorValue::Value);
  auto read = value_arg(args[0], ctx);
  if (!read) return tl::make_unexpected(std::move(read.error()));
  if (auto* e = std::get_if<Ending>(&*read)) return std::move(e->result);
  const Array& array = std::get<Array>(*read);
  double given[3];
  const double defaults[3] = {1, 1, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = number_arg(args, i + 1, ctx, defaults[i]);
    if (!n) return tl::make_unexpected(std::move(n.error()));
    if (auto* e = std::get_if<Array>(&*n)) return std::move(*e);
    given[i] = std::get<double>(*n);
  }
  const auto order = order_of(given[1]);
  if (!order) return refuse(ErrorValue::Value);
  const bool by_column = given[2] != 0;
  const Array work = by_column ? transposed(array) : array;
  const double index = given[0];
  if (!(index >= 1 && index == std::trunc(index) && index <= static_cast<double>(work.full_columns())))
    return refuse(ErrorValue::Value);
  // Over whole columns the rows past the written part are equal: they are sorted as one.
  const std::size_t all = work.full_rows();
  const std::size_t from = repeating_from({&work}, all);
  const Array head = head_rows(work, from);
  const std::vector<Key> keys[1] = {column_keys(head, static_cast<std::size_t>(index) - 1)};
  const int orders[1] = {*order};
  const auto rows = sorted_rows(head.rows, keys, orders);
  auto out = expand_rows(work, rows, from, all - from);
  if (!out) return out;
  return by_column ? transposed(*out) : std::move(*out);
}

eval::Outcome<Array> sortby(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() < 2) return refuse(ErrorValue::Value);
  auto read = value_arg(args[0], ctx);
  if (!read) return tl::make_unexpected(std::move(read.error()));
  if (auto* e = std::get_if<Ending>(&*read)) return std::move(e->result);
  const Array& array = std::get<Array>(*read);
  std::vector<Array> by;
  std::vector<int> orders;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    auto b = value_arg(args[i], ctx);
    if (!b) return tl::make_unexpected(std::move(b.error()));
    if (auto* e = std::get_if<Ending>(&*b)) return std::move(e->result);
    by.push_back(std::get<Array>(std::move(*b)));
    auto n = number_arg(args, i + 1, ctx, 1);
    if (!n) return tl::make_unexpected(std::move(n.error()));
    if (auto* e = std::get_if<Array>(&*n)) return std::move(*e);
    const auto o = order_of(std::get<double>(*n));
    if (!o) return refuse(ErrorValue::Value);
    orders.push_back(*o);
  }
  // Shapes are whole shapes: a whole column is 1,048,576 rows however little of it is written.
  const bool by_columns = by[0].full_rows() == 1 && by[0].full_columns() >= 2;
  const Array work = by_columns ? transposed(array) : array;
  const std::size_t all = work.full_rows();
  for (Array& b : by) {
    const bool fits = by_columns ? (b.full_rows() == 1 && b.full_columns() == all)
                                 : (b.full_columns() == 1 && b.full_rows() == all);
    if (!fits) return refuse(ErrorValue::Value);
    if (by_columns) b = transposed(b);
  }
  // The rows past every argument's written part are equal: they are sorted as one.
  std::size_t from = repeating_from({&work}, all);
  for (const Array& b : by) from = std::max(from, repeating_from({&b}, all));
  std::vector<std::vector<Key>> keys;
  for (const Array& b : by) keys.push_back(column_keys(head_rows(b, from), 0));
  const auto rows = sorted_rows(std::min(from + 1, all), keys, orders);
  auto out = expand_rows(work, rows, from, all - from);
  if (!out) return out;
  return by_columns ? transposed(*out) : std::move(*out);
}

eval::Outcome<Array> filter(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 2 && args.size() != 3) return refuse(ErrorValue::Value);
  auto areas = union_rectangles(args[0], ctx);
  if (!areas) return tl::make_unexpected(std::move(areas.error()));
  if (*areas) {
    auto inc = value_arg(args[1], ctx);
    if (!inc) return tl::make_unexpected(std::move(inc.error()));
    if (auto* e = std::get_if<Ending>(&*inc)) return std::move(e->result);
    return refuse(ErrorValue::Ref);
  }
  auto read = array_arg(args[0], ctx);
  if (!read) return tl::make_unexpected(std::move(read.error()));
  if (auto* e = std::get_if<Ending>(&*read)) return std::move(e->result);
  auto inc = value_arg(args[1], ctx);
  if (!inc) return tl::make_unexpected(std::move(inc.error()));
  if (auto* e = std::get_if<Ending>(&*inc)) return std::move(e->result);
  const Array& array = std::get<Array>(*read);
  const Array& include = std::get<Array>(*inc);
  // Shapes are whole shapes: FILTER(A:A, A:A>0) pairs two whole columns, however little of
  // them is written.
  bool by_rows = include.full_columns() == 1 && include.full_rows() == array.full_rows();
  if (!by_rows && !(include.full_rows() == 1 && include.full_columns() == array.full_columns()))
    return refuse(ErrorValue::Value);
  const Array work = by_rows ? array : transposed(array);
  const Array marks = by_rows ? include : transposed(include);
  // The rows past both arguments' written part repeat one row and one mark: decided once.
  const std::size_t all = work.full_rows();
  const std::size_t from = std::max(repeating_from({&work}, all), repeating_from({&marks}, all));
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < std::min(from + 1, all); ++i) {
    const Value v = marks.at(i, 0);
    switch (v.kind()) {
      case Value::Kind::Empty:
      case Value::Kind::EmptyResult: break;
      case Value::Kind::Number:
        if (*v.as<double>() != 0) kept.push_back(i);
        break;
      case Value::Kind::Logical:
        if (*v.as<bool>()) kept.push_back(i);
        break;
      case Value::Kind::Text: return refuse(ErrorValue::Value);
      case Value::Kind::Error: return Array::value_result(v);
    }
  }
  if (kept.empty()) {
    if (args.size() < 3) return refuse(ErrorValue::Calc);
    auto v = eval_call::eval_in(args[2], ctx);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    return Array::scalar(std::move(*v));
  }
  auto out = expand_rows(work, kept, from, all - from);
  if (!out) return out;
  return by_rows ? std::move(*out) : transposed(*out);
}

eval::Outcome<Array> unique(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.empty() || args.size() > 3) return refuse(ErrorValue::Value);
  auto read = value_arg(args[0], ctx);
  if (!read) return tl::make_unexpected(std::move(read.error()));
  if (auto* e = std::get_if<Ending>(&*read)) return std::move(e->result);
  bool flags[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto b = logical_arg(args, i + 1, ctx);
    if (!b) return tl::make_unexpected(std::move(b.error()));
    if (auto* e = std::get_if<Array>(&*b)) return std::move(*e);
    flags[i] = std::get<bool>(*b);
  }
  const Array& array = std::get<Array>(*read);
  const Array work = flags[0] ? transposed(array) : array;
  if (work.full_rows() == 0) return refuse(ErrorValue::Calc);
  // The rows past the written part of whole columns are equal: counted as one row of many.
  const std::size_t all = work.full_rows();
  const std::size_t from = repeating_from({&work}, all);
  const Array head = head_rows(work, from);
  const auto kept = unique_rows(head, flags[1], from < all ? all - from : 1);
  if (kept.empty()) return refuse(ErrorValue::Calc);
  Array out = take_rows(head, kept);
  return flags[0] ? transposed(out) : out;
}

eval::Outcome<Array> frequency(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 2) return refuse(ErrorValue::Value);
  const sheet::Ctx actx = array_context(ctx);
  std::vector<Value> data;
  auto cells = union_cells(args[0], ctx);
  if (!cells) return tl::make_unexpected(std::move(cells.error()));
  Array data_array;
  std::span<const Value> values;
  if (*cells) {
    values = **cells;
  } else {
    auto a = eval_array::eval_array(args[0], actx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    data_array = std::move(*a);
    values = data_array.cells();
  }
  std::vector<double> d;
  for (const Value& v : values) {
    if (v.is_error()) return Array::value_result(v);
    if (const double* x = v.as<double>()) d.push_back(*x);
  }
  auto b = eval_array::eval_array(args[1], actx);
  if (!b) return tl::make_unexpected(std::move(b.error()));
  if (b->cells().size() == 1 && b->cells()[0].is_error()) {
    const lowered::Node& bins = args[1];
    const bool shaped = bins.has(lowered::kCanHaveShape) || cell_or_name(bins);
    if (b->single_value || !shaped || !bins.has(lowered::kReferenceLike)) return Array::value_result(b->cells()[0]);
  }
  std::vector<double> bins;
  for (const Value& v : b->cells()) {
    if (v.is_empty_kind()) bins.push_back(0);
    if (const double* x = v.as<double>()) bins.push_back(*x);
  }
  std::sort(d.begin(), d.end(), [](double x, double y) {
    // IEEE total order: -0 before +0.
    if (x == y) return std::signbit(x) && !std::signbit(y);
    return x < y;
  });
  const std::size_t n = bins.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return bins[x] < bins[y]; });
  std::vector<double> counts(n + 1, 0);
  std::size_t previous = 0;
  if (!d.empty()) {
    for (std::size_t u : order) {
      const auto cum = static_cast<std::size_t>(std::upper_bound(d.begin(), d.end(), bins[u]) - d.begin());
      counts[u] = cum > previous ? static_cast<double>(cum - previous) : 0;
      previous = cum;
    }
  }
  counts[n] = static_cast<double>(d.size() - previous);
  std::vector<Value> out;
  out.reserve(n + 1);
  for (double c : counts) out.push_back(Value::number(c));
  return Array::make(n + 1, 1, std::move(out));
}

eval::Outcome<Array> mode_mult(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.empty()) return refuse(ErrorValue::Value);
  const sheet::Ctx actx = array_context(ctx);
  struct Tally {
    double first;
    std::size_t count;
    std::size_t seen;  // the order in which the number first appeared
  };
  std::map<std::uint64_t, Tally> tally;
  for (const lowered::Node& arg : args) {
    auto a = eval_array::eval_array(arg, actx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    for (const Value& v : a->cells()) {
      if (v.is_error()) return Array::value_result(v);
      if (const double* x = v.as<double>()) {
        const double key = *x == 0 ? 0.0 : *x;
        auto [it, fresh] = tally.try_emplace(std::bit_cast<std::uint64_t>(key), Tally{*x, 0, tally.size()});
        ++it->second.count;
      }
    }
  }
  std::size_t m = 0;
  for (const auto& [k, t] : tally) m = std::max(m, t.count);
  if (m < 2) return refuse(ErrorValue::Na);
  // The modes in the order they first appear in the arguments, not by size.
  std::vector<const Tally*> modes;
  for (const auto& [k, t] : tally)
    if (t.count == m) modes.push_back(&t);
  std::sort(modes.begin(), modes.end(), [](const Tally* a, const Tally* b) { return a->seen < b->seen; });
  std::vector<Value> out;
  for (const Tally* t : modes) out.push_back(Value::number(t->first));
  const std::size_t n = out.size();
  return Array::make(n, 1, std::move(out));
}

bool may_yield_union(const ast::Expr& e) {
  const ast::Expr& x = unwrapped(e);
  if (x.kind() == ast::Expr::Kind::Name || x.kind() == ast::Expr::Kind::Apply) return true;
  const auto* call = x.as<ast::Call>();
  if (!call) return false;
  if (call->name == "_INTERSECT" || call->name == "_UNION") return true;
  const std::string_view name = eval_lambda::unprefixed(call->name);
  std::string upper = engine_core::unicode::ascii_upper(name);
  if (eval_lambda::operand_call(upper, call->args.size()) != 255) return true;
  return upper == "IFS" || upper == "LET";
}

}  // namespace calc::applicator_sort_set

namespace calc::applicator_sort_set {

eval::Outcome<PaddedRead> padded_arg(const lowered::Node& node, const sheet::Ctx& ctx, bool value_rule) {
  // Arrays read from whole columns or rows, and what operators and lifted calls compute from
  // them, carry their whole shape (`Array::full_rows`).
  auto r = value_rule ? value_arg(node, ctx) : array_arg(node, ctx);
  if (!r) return tl::make_unexpected(std::move(r.error()));
  if (auto* e = std::get_if<Ending>(&*r)) return PaddedRead(std::move(*e));
  return PaddedRead(Padded::of(std::get<Array>(std::move(*r))));
}

eval::Outcome<PaddedRead> padded_arg_kept(const lowered::Node& node, const sheet::Ctx& ctx) {
  auto r = array_read(node, ctx, true);
  if (!r) return tl::make_unexpected(std::move(r.error()));
  if (auto* e = std::get_if<Ending>(&*r)) return PaddedRead(std::move(*e));
  return PaddedRead(Padded::of(std::get<Array>(std::move(*r))));
}

}  // namespace calc::applicator_sort_set
