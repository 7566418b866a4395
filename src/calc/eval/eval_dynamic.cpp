// The references whose target is only known from the values of the current run: INDIRECT,
// OFFSET, INDEX, XLOOKUP and the ":" operator between computed references, and the
// discovery of the areas they read.

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/fixed_areas.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/eval/routes.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"
#include "calc/value/coerce.h"
#include "calc/value/quirks.h"
#include "engine_core/graph/dependency.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/text/parser.h"

namespace calc::eval_reference {

namespace ast = engine_core::ast;
namespace reference = engine_core::reference;
using lowered::Node;
using sheet::Ctx;
using value::ErrorValue;

namespace {

Value error_of(ErrorValue kind, std::uint8_t detail = value::kNoDetail) { return Value::error(kind, detail); }

std::int64_t truncated(double x) { return quirks::clamp_to<std::int64_t>(x, 0); }

// The number a value stands for as a position or offset: empty 0, logicals 1 or 0, texts
// read as numbers; an error or an unreadable text is the outcome.
std::variant<double, Value> position_number(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Number: return *v.as<double>();
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return 0.0;
    case Value::Kind::Logical: return *v.as<bool>() ? 1.0 : 0.0;
    case Value::Kind::Text: {
      if (auto x = coerce::text_to_number_at(v.as<value::Text>()->view(), {})) return *x;
      return error_of(ErrorValue::Value, value::kWrongKind);
    }
    case Value::Kind::Error: break;
  }
  return v;
}

// A value as INDEX's row or column number: its whole part, or the error it gives (a
// negative number #VALUE!).
std::variant<std::uint64_t, Value> index_position(const Value& v) {
  const auto n = position_number(v);
  if (const auto* e = std::get_if<Value>(&n)) return *e;
  const double x = std::get<double>(n);
  if (x < 0) return error_of(ErrorValue::Value);
  return quirks::clamp_to<std::uint64_t>(x, 0);
}

AreaOr index_pick(const Area& area, std::size_t count, std::uint64_t row, std::uint64_t col);
bool single_valued(const Operand& op);

bool omitted(const Node& n) { return n.kind() == ast::Expr::Kind::Missing; }

Area bounding_box(std::span<const Area> areas) {
  Area box = areas.front();
  for (const Area& a : areas.subspan(1)) {
    box.first_col = std::min(box.first_col, a.first_col);
    box.first_row = std::min(box.first_row, a.first_row);
    box.last_col = std::max(box.last_col, a.last_col);
    box.last_row = std::max(box.last_row, a.last_row);
  }
  return box;
}

eval::Outcome<AreaOr> range_of(std::span<const Node> args, const Ctx& ctx) {
  if (args.size() != 2) return error_of(ErrorValue::Value);
  Area ends[2];
  for (int i = 0; i < 2; ++i) {
    auto end = join_end(args[i], ctx);
    if (!end) return end;
    if (const auto* v = std::get_if<Value>(&*end)) return *v;
    ends[i] = std::get<Area>(*end);
  }
  if (ends[0].sheet != ends[1].sheet) return error_of(ErrorValue::Value);
  return bounding_box(ends);
}

eval::Outcome<AreaOr> indirect(std::span<const Node> args, const Ctx& ctx) {
  if (args.empty() || args.size() > 2) return error_of(ErrorValue::Value);
  auto text = eval_call::eval_in(args[0], ctx);
  if (!text) return tl::make_unexpected(std::move(text.error()));
  if (text->is_error()) return *text;
  if (args.size() == 2 && !omitted(args[1])) {
    auto a1 = eval_operand(args[1], ctx);
    if (!a1) return tl::make_unexpected(std::move(a1.error()));
    if (a1->kind() == Operand::Kind::Union) return error_of(ErrorValue::Value);
    const Value flag = a1->single_at(functions::cells_of(ctx), ctx.cell);
    if (flag.is_error()) return flag;
    const auto b = coerce::value_to_bool(flag);
    if (!b) return error_of(ErrorValue::Value);
    if (!*b) return eval::refuse("INDIRECT in R1C1 style (a1 is FALSE)");
  }
  const auto* t = text->as<value::Text>();
  if (!t) return error_of(ErrorValue::Ref);
  const std::string_view written = engine_core::unicode::trim(t->view());
  // The parser skips a leading "=" of a formula; a reference text never starts with one.
  if (written.empty() || written.front() == '=') return error_of(ErrorValue::Ref);
  auto tree = engine_core::parser::parse(written);
  if (!tree) return error_of(ErrorValue::Ref);
  // The text reads like a formula of this sheet: references into merged workbooks, tables
  // and 3-D spans are made ordinary the way the merge made the formulas' own.
  if (ctx.names && ctx.names->books()) {
    const engine_core::books::SheetKey* key = ctx.names->key(ctx.sheet);
    *tree = ctx.names->books()->normalize(key ? *key : engine_core::books::SheetKey(), std::nullopt, *tree);
  }
  std::optional<Area> placed;
  if (const auto* c = tree->as<ast::Cell>()) {
    placed = area_of_cell(c->ref, ctx);
  } else if (const auto* r = tree->as<ast::Range>()) {
    placed = range_area(r->ref, ctx);
  } else if (ctx.names) {
    if (const auto found = ctx.names->named_reference(ctx.sheet, *tree)) {
      if (const auto* c2 = found->as<ast::Cell>()) placed = area_of_cell(c2->ref, ctx);
      if (const auto* r2 = found->as<ast::Range>()) placed = range_area(r2->ref, ctx);
    }
  }
  if (!placed) return error_of(ErrorValue::Ref);
  return *placed;
}

eval::Outcome<AreaOr> index_area(std::span<const Node> args, const Ctx& ctx) {
  if (args.empty() || args.size() > 4) return error_of(ErrorValue::Value);
  auto first = eval_operand_kept(args[0], ctx);
  if (!first) return tl::make_unexpected(std::move(first.error()));
  if (const auto* s = first->as<Operand::Scalar>(); s && s->value.is_error()) return s->value;
  if (const auto* r = first->as<Operand::Reference>()) return index_reference(r->area, args, ctx);
  const auto* u = first->as<Operand::Union>();
  double area_number = 1;
  if (args.size() >= 4) {
    auto n = reference_number(args[3], ctx);
    if (!n) return tl::make_unexpected(std::move(n.error()));
    if (const auto* v = std::get_if<Value>(&*n)) return *v;
    area_number = std::trunc(std::get<double>(*n));
  }
  if (!(area_number >= 1)) return error_of(ErrorValue::Value);
  // An array or a single value is one area: an area number past it is #REF! like one past
  // a union's areas.
  if (area_number > static_cast<double>(u ? u->areas.size() : 1)) return error_of(ErrorValue::Ref);
  if (!u) return error_of(ErrorValue::Value);
  return index_reference(u->areas[static_cast<std::size_t>(area_number) - 1],
                         args.first(std::min<std::size_t>(3, args.size())), ctx);
}

// ANCHORARRAY of a reference computed while the model runs (a fixed cell is resolved when the
// formula is compiled): the spill recorded at the reference's first cell; a formula cell
// without a spill, or with one recorded as blocked, stands for itself; any other cell #REF!.
eval::Outcome<AreaOr> anchor_array(std::span<const Node> args, const Ctx& ctx) {
  if (args.size() != 1) return error_of(ErrorValue::Value);
  auto op = eval_operand_kept(args[0], ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  if (const auto* s = op->as<Operand::Scalar>(); s && s->value.is_error()) return s->value;
  const auto* r = op->as<Operand::Reference>();
  if (!r) return error_of(ErrorValue::Ref);
  const value::CellId anchor{r->area.first_col, r->area.first_row, r->area.sheet};
  const auto* extents = ctx.env ? ctx.env->formula_extents.get() : nullptr;
  if (!extents) return error_of(ErrorValue::Ref);
  const auto it = extents->find(volatiles::Env::extent_key(anchor));
  if (it == extents->end()) return error_of(ErrorValue::Ref);
  const auto [rows, columns] = it->second;
  Area out = Area::cell(anchor.col, anchor.row, anchor.sheet);
  if (rows != 0 && columns != 0) {
    out.last_row = anchor.row + (rows - 1);
    out.last_col = anchor.col + (columns - 1);
  }
  return out;
}

eval::Outcome<AreaOr> xlookup_area(std::span<const Node> args, const Ctx& ctx) {
  if (args.size() < 3 || args.size() > 6) return error_of(ErrorValue::Ref);
  auto op = lookup_selection::xlookup(args, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  if (const auto* r = op->as<Operand::Reference>()) return r->area;
  return op->top_left(functions::cells_of(ctx));
}

// A height or width made whole: a fraction strictly between -1 and 1 (not 0) counts as -2
// times its sign; anything else is truncated.
std::int64_t extent_of(double x) {
  if (x != 0 && x > -1 && x < 1) return x > 0 ? -2 : 2;
  return truncated(x);
}

eval::Outcome<AreaOr> offset(std::span<const Node> args, const Ctx& ctx) {
  if (args.size() < 3 || args.size() > 5) return error_of(ErrorValue::Value);
  auto first = eval_operand_kept(args[0], ctx);
  if (!first) return tl::make_unexpected(std::move(first.error()));
  const auto* base_ref = first->as<Operand::Reference>();
  if (!base_ref) {
    if (first->kind() == Operand::Kind::Union) {
      for (const Node& a : args.subspan(1)) {
        auto n = reference_number(a, ctx);
        if (!n) return tl::make_unexpected(std::move(n.error()));
        if (const auto* v = std::get_if<Value>(&*n)) return *v;
      }
      return error_of(ErrorValue::Value);
    }
    if (const auto* s = first->as<Operand::Scalar>(); s && s->value.is_error()) return s->value;
    return error_of(ErrorValue::Ref);
  }
  const Area base = base_ref->area;
  double numbers[4] = {0, 0, static_cast<double>(base.rows()), static_cast<double>(base.columns())};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i >= 3 && omitted(args[i])) continue;
    auto n = reference_number(args[i], ctx);
    if (!n) return tl::make_unexpected(std::move(n.error()));
    if (const auto* v = std::get_if<Value>(&*n)) return *v;
    numbers[i - 1] = std::get<double>(*n);
  }
  const std::int64_t rows = truncated(numbers[0]);
  const std::int64_t cols = truncated(numbers[1]);
  if (std::abs(static_cast<double>(rows)) >= reference::kRows ||
      std::abs(static_cast<double>(cols)) >= reference::kColumns)
    return error_of(ErrorValue::Ref);
  const std::int64_t height = extent_of(numbers[2]);
  const std::int64_t width = extent_of(numbers[3]);
  if (height == 0 || width == 0) return error_of(ErrorValue::Ref);
  if (std::abs(static_cast<double>(height)) > reference::kRows ||
      std::abs(static_cast<double>(width)) > reference::kColumns)
    return error_of(ErrorValue::Ref);
  const auto span = [](std::int64_t start, std::int64_t size) {
    return size > 0 ? std::pair{start, start + size - 1} : std::pair{start + size + 1, start};
  };
  const auto [r0, r1] = span(std::int64_t{base.first_row} + rows, height);
  const auto [c0, c1] = span(std::int64_t{base.first_col} + cols, width);
  if (r0 < 0 || c0 < 0 || r1 >= reference::kRows || c1 >= reference::kColumns) return error_of(ErrorValue::Ref);
  return Area{static_cast<std::uint32_t>(c0), static_cast<std::uint32_t>(r0), static_cast<std::uint32_t>(c1),
              static_cast<std::uint32_t>(r1), base.sheet};
}

std::optional<sheet::SheetId> text_sheet(const std::optional<reference::SheetRef>& qualifier, const Ctx& ctx) {
  if (!qualifier) return ctx.sheet;
  if (!ctx.names) return std::nullopt;
  return ctx.names->id_in(ctx.sheet, *qualifier);
}

}  // namespace

eval::Outcome<std::variant<double, Value>> reference_number(const Node& node, const Ctx& ctx) {
  auto v = eval_call::eval_in(node, ctx);
  if (!v) return tl::make_unexpected(std::move(v.error()));
  return position_number(*v);
}

namespace {

// Only IFERROR and IFNA with their two arguments answer element by element where an argument
// is read for its shape; another count answers its count error through the ordinary operand.
bool if_error_call(const Node& inner) { return inner.call && inner.call->operand_call == lowered::kIfErrorCall; }

// The context such an IFERROR is evaluated in, that of an array formula: its fallback is read
// whatever the value.
Ctx shape_ctx(const Ctx& ctx) {
  Ctx c = ctx;
  c.entry = engine_core::entry::Entry::Cse;
  c.array_context = false;
  c.marker = 0xFF;
  return c;
}

}  // namespace

eval::Outcome<Operand> shape_operand(const Node& node, const Ctx& ctx) {
  const Node& inner = node.unwrapped();
  if (if_error_call(inner)) return if_error_operand(inner.call->name, inner.children, shape_ctx(ctx));
  return eval_operand(node, ctx);
}

eval::Outcome<std::variant<std::pair<std::uint64_t, std::uint64_t>, Value>> index_positions(std::span<const Node> args,
                                                                                            const Ctx& ctx) {
  std::uint64_t pos[2] = {0, 0};
  for (std::size_t i = 1; i < std::min<std::size_t>(3, args.size()); ++i) {
    auto first = eval_array::first_value(args[i], ctx);
    if (!first) return tl::make_unexpected(std::move(first.error()));
    const auto p = index_position(*first);
    if (const auto* v = std::get_if<Value>(&p)) return *v;
    pos[i - 1] = std::get<std::uint64_t>(p);
  }
  return std::pair{pos[0], pos[1]};
}

eval::Outcome<AreaOr> index_reference(const Area& area, std::span<const Node> args, const Ctx& ctx) {
  auto positions = index_positions(args, ctx);
  if (!positions) return tl::make_unexpected(std::move(positions.error()));
  if (const auto* v = std::get_if<Value>(&*positions)) return *v;
  const auto [row, col] = std::get<std::pair<std::uint64_t, std::uint64_t>>(*positions);
  return index_pick(area, args.size(), row, col);
}

namespace {

// INDEX's pick from an area at known positions; `count` is its number of arguments.
AreaOr index_pick(const Area& area, std::size_t count, std::uint64_t row, std::uint64_t col) {
  if (count <= 2) {
    if (area.rows() == 1) {
      col = row;
      row = 1;
    } else if (area.columns() != 1) {
      return error_of(ErrorValue::Ref);
    }
  }
  if (row > area.rows() || col > area.columns()) return error_of(ErrorValue::Ref);
  Area out = area;
  if (row != 0) out.first_row = out.last_row = area.first_row + static_cast<std::uint32_t>(row - 1);
  if (col != 0) out.first_col = out.last_col = area.first_col + static_cast<std::uint32_t>(col - 1);
  return out;
}

// The area INDEX picks from: a reference's, or a union's first.
const Area* index_source(const Operand& first) {
  if (const auto* r = first.as<Operand::Reference>()) return &r->area;
  if (const auto* u = first.as<Operand::Union>()) return &u->areas.front();
  return nullptr;
}

// INDEX's pick from an array at known positions.
Operand array_pick(const value::Array& array, std::size_t count, std::uint64_t row, std::uint64_t col) {
  if (count == 2 && array.full_rows() == 1) {
    col = row;
    row = 1;
  }
  if (array.padded()) {
    // An array over whole columns is indexed by its whole shape: past its stored values it
    // holds its repeated part; a whole row or column keeps that part once.
    if (row > array.full_rows() || col > array.full_columns()) return Operand::scalar(error_of(ErrorValue::Ref));
    if (row == 0 && col == 0) {
      value::Array all = array;
      all.first_cell_input = all.passed_on = all.single_value = false;
      return Operand::array(std::move(all));
    }
    const Operand whole = Operand::array(array);
    return row == 0   ? whole.select_rectangle(0, array.full_rows(), col - 1, col)
           : col == 0 ? whole.select_rectangle(row - 1, row, 0, array.full_columns())
                      : Operand::scalar(array.at(row - 1, col - 1));
  }
  if (row > array.rows || col > array.columns) return Operand::scalar(error_of(ErrorValue::Ref));
  const auto cells = array.cells();
  if (row != 0 && col != 0) return Operand::scalar(cells[(row - 1) * array.columns + (col - 1)]);
  const std::size_t r0 = row ? row - 1 : 0, r1 = row ? row : array.rows;
  const std::size_t c0 = col ? col - 1 : 0, c1 = col ? col : array.columns;
  std::vector<Value> out;
  out.reserve((r1 - r0) * (c1 - c0));
  for (std::size_t r = r0; r < r1; ++r)
    for (std::size_t c = c0; c < c1; ++c) out.push_back(cells[r * array.columns + c]);
  return Operand::array(value::Array::make(r1 - r0, c1 - c0, std::move(out)));
}

// INDEX's row and column numbers read whole, where an array formula gives one pick per
// number: a legacy or spilled formula's own value and what operators and lifted calls make
// of it, not an argument read whole or as a collection (there INDEX hands on its first pick
// alone) nor a lambda's.
bool index_spreads(const Ctx& ctx) {
  return ctx.in_array_formula() && !ctx.array_context && ctx.lambda_array == 0 && ctx.value_consumer != 2;
}

struct IndexNumbers {
  value::Array rows;
  value::Array columns;
  bool many() const { return rows.full_rows() * rows.full_columns() > 1 || columns.full_rows() * columns.full_columns() > 1; }
};

eval::Outcome<IndexNumbers> index_numbers(std::span<const Node> args, const Ctx& ctx) {
  IndexNumbers n{value::Array::scalar(Value()), value::Array::scalar(Value())};
  for (std::size_t i = 1; i < args.size() && i < 3; ++i) {
    if (omitted(args[i])) continue;
    auto a = eval_array::eval_array(args[i], ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    (i == 1 ? n.rows : n.columns) = std::move(*a);
  }
  return n;
}

// Each broadcast pair of numbers made positions, or the error the pair gives (the row's
// first).
template <class F>
eval::Outcome<value::Array> for_each_position(const IndexNumbers& n, F f) {
  const std::array<value::Array, 2> both{n.rows, n.columns};
  return eval_array::zip_shapes(both, [&](std::span<const Value> pick) -> Value {
    const auto row = index_position(pick[0]);
    if (const auto* e = std::get_if<Value>(&row)) return *e;
    const auto col = index_position(pick[1]);
    if (const auto* e = std::get_if<Value>(&col)) return *e;
    return f(std::get<std::uint64_t>(row), std::get<std::uint64_t>(col));
  });
}

// INDEX given several numbers: the value of each pick. A pick of a whole row or column
// for one number is an array of references, which no cell shows: refused.
eval::Outcome<Operand> index_lifted(const Operand& first, std::size_t count, const IndexNumbers& n, const Ctx& ctx) {
  const Area* area = index_source(first);
  const value::Array array = area ? value::Array() : functions::materialize(first, ctx);
  std::optional<eval::Unsupported> refused;
  auto out = for_each_position(n, [&](std::uint64_t row, std::uint64_t col) -> Value {
    Operand picked = Operand::scalar(Value());
    if (area) {
      AreaOr a = index_pick(*area, count, row, col);
      if (const auto* v = std::get_if<Value>(&a)) return *v;
      picked = Operand::reference(std::get<Area>(a));
    } else {
      picked = array_pick(array, count, row, col);
    }
    if (!single_valued(picked)) {
      if (!refused) refused = eval::Unsupported{"INDEX picking a whole row or column for each of several numbers"};
      return Value();
    }
    const Value v = picked.top_left(functions::cells_of(ctx));
    return v.is_empty_kind() ? Value::empty_result() : v;
  });
  if (refused) return tl::make_unexpected(std::move(*refused));
  if (!out) return tl::make_unexpected(std::move(out.error()));
  return Operand::array(std::move(*out));
}

}  // namespace

eval::Outcome<Operand> index_operand(std::span<const Node> args, const Ctx& ctx) {
  auto first = shape_operand(args[0], ctx);
  if (!first) return first;
  if (const auto* s = first->as<Operand::Scalar>(); s && s->value.is_error()) return first;
  if (args.size() == 4) {
    // The area number picks one area of a union; an array, a value or a one-area reference is
    // area 1 (INDEX({1,2,3},1,0,1) is the row), and a number past the areas is #REF!.
    auto n = reference_number(args[3], ctx);
    if (!n) return tl::make_unexpected(std::move(n.error()));
    if (const auto* v = std::get_if<Value>(&*n)) return Operand::scalar(*v);
    const double k = std::trunc(std::get<double>(*n));
    const auto* u = first->as<Operand::Union>();
    if (!(k >= 1)) return Operand::scalar(error_of(ErrorValue::Value));
    if (k > static_cast<double>(u ? u->areas.size() : 1)) return Operand::scalar(error_of(ErrorValue::Ref));
    if (u) *first = Operand::reference(u->areas[static_cast<std::size_t>(k) - 1]);
    args = args.first(3);
  }
  if (index_spreads(ctx)) {
    auto numbers = index_numbers(args, ctx);
    if (!numbers) return tl::make_unexpected(std::move(numbers.error()));
    if (numbers->many()) return index_lifted(*first, args.size(), *numbers, ctx);
    // One number each, read once: a random one draws once.
    const auto row = index_position(numbers->rows.first());
    if (const auto* e = std::get_if<Value>(&row)) return Operand::scalar(*e);
    const auto col = index_position(numbers->columns.first());
    if (const auto* e = std::get_if<Value>(&col)) return Operand::scalar(*e);
    const std::uint64_t r = std::get<std::uint64_t>(row), c = std::get<std::uint64_t>(col);
    if (const Area* area = index_source(*first)) {
      AreaOr picked = index_pick(*area, args.size(), r, c);
      if (const auto* a = std::get_if<Area>(&picked)) return Operand::reference(*a);
      return Operand::scalar(std::get<Value>(std::move(picked)));
    }
    return array_pick(functions::materialize(*first, ctx), args.size(), r, c);
  }
  if (const Area* area = index_source(*first)) {
    auto picked = index_reference(*area, args, ctx);
    if (!picked) return tl::make_unexpected(std::move(picked.error()));
    if (const auto* a = std::get_if<Area>(&*picked)) return Operand::reference(*a);
    return Operand::scalar(std::get<Value>(std::move(*picked)));
  }
  const value::Array array = functions::materialize(*first, ctx);
  auto positions = index_positions(args, ctx);
  if (!positions) return tl::make_unexpected(std::move(positions.error()));
  if (const auto* v = std::get_if<Value>(&*positions)) return Operand::scalar(*v);
  const auto [row, col] = std::get<std::pair<std::uint64_t, std::uint64_t>>(*positions);
  return array_pick(array, args.size(), row, col);
}

eval::Outcome<AreaOr> join_end(const Node& node, const Ctx& ctx) {
  auto op = eval_operand_kept(node, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  auto areas = reference_union::areas_of(*op);
  if (auto* v = std::get_if<Value>(&areas)) return std::move(*v);
  const auto& list = std::get<std::vector<Area>>(areas);
  if (list.empty()) return error_of(ErrorValue::Value);
  for (const Area& a : list)
    if (a.sheet != list.front().sheet) return error_of(ErrorValue::Value);
  return bounding_box(list);
}

eval::Outcome<AreaOr> dynamic_area(std::string_view name, std::span<const Node> args, const Ctx& ctx) {
  if (name == "_RANGE") return range_of(args, ctx);
  if (name == "INDIRECT") return indirect(args, ctx);
  if (name == "INDEX") return index_area(args, ctx);
  if (name == "XLOOKUP") return xlookup_area(args, ctx);
  if (name == "OFFSET") return offset(args, ctx);
  if (name == "ANCHORARRAY") return anchor_array(args, ctx);
  return error_of(ErrorValue::Ref);
}

std::optional<Area> area_of_cell(const reference::CellRef& ref, const Ctx& ctx) {
  const auto sheet = text_sheet(ref.sheet, ctx);
  if (!sheet) return std::nullopt;
  return Area::cell(ref.col, ref.row, *sheet);
}

std::optional<Area> range_area(const reference::RangeRef& ref, const Ctx& ctx) {
  const auto sheet = text_sheet(ref.start.sheet, ctx);
  if (!sheet) return std::nullopt;
  // Whole columns and rows keep their whole extent; reading them stops at the used cells.
  return Area{std::min(ref.start.col, ref.end.col), std::min(ref.start.row, ref.end.row),
              std::max(ref.start.col, ref.end.col), std::max(ref.start.row, ref.end.row), *sheet};
}

// ---- Discovery ----

namespace {

bool single_valued(const Operand& op) {
  switch (op.kind()) {
    case Operand::Kind::Scalar:
    case Operand::Kind::Union: return true;
    case Operand::Kind::Array: {
      const auto& a = *op.as<value::Array>();
      return a.one_cell();
    }
    case Operand::Kind::Reference: return op.as<Operand::Reference>()->area.is_cell();
  }
  return false;
}

// The call's arguments evaluated as its family reads them; none when the call answers
// before reading them or an argument is refused.
std::optional<functions::OperandBuf> family_operands(const Node& node, const Ctx& ctx) {
  const lowered::CallInfo& info = *node.call;
  if (!info.signature || info.arity) return std::nullopt;
  const auto operand = [&node](std::size_t i, const Ctx& c) { return eval_operand(node.children[i], c); };
  const functions::CallArgs call_args{node.children.data(), node.children.size(), operand, &node};
  auto operands = functions::call_operands(info, call_args, ctx);
  if (!operands) return std::nullopt;
  return std::move(*operands);
}

bool discover_lookup(const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  const lowered::CallInfo& info = *node.call;
  if (ctx.entry != engine_core::entry::Entry::Plain) return false;
  const auto operands = family_operands(node, ctx);
  if (!operands) return false;
  const auto ops = operands->view();
  if (ops.size() < 2) return false;
  const auto* table = ops[1].as<Operand::Reference>();
  if (!table) return false;
  for (std::size_t i : {0, 2, 3})
    if (i < ops.size() && !single_valued(ops[i])) return false;
  const auto pick = lookup_approximate::vlookup_pick(info.name, ops, ctx);
  if (const auto* at = std::get_if<lookup_approximate::Pick>(&pick)) {
    const Area& t = table->area;
    areas.push_back(Area::cell(t.first_col + static_cast<std::uint32_t>(at->column),
                               t.first_row + static_cast<std::uint32_t>(at->row), t.sheet));
  }
  return true;
}

// LOOKUP reads its result range on past its end where the keys outnumber its cells. The cell
// it picks there is known only from the current values, as a dynamic reference's is, so it is
// computed first and a refusal there reaches the formula; unordered, the read saw an earlier
// trial's value, or nothing in a new scratch.
bool discover_lookup_result(const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  const Ctx whole = lookup_returned::whole_argument_context(ctx);
  functions::OperandBuf operands(node.children.size());
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    // The lookup value read whole too: one formula cell may search for several.
    auto op = eval_operand(node.children[i], whole);
    if (!op) return false;
    operands.items().push_back(std::move(*op));
  }
  const auto ops = operands.view();
  const auto* result = ops[2].as<Operand::Reference>();
  if (!result) return true;
  const Area& r = result->area;
  const std::uint64_t length = r.rows() == 1 && r.columns() > 1 ? r.columns() : r.rows();
  if (ctx.entry == engine_core::entry::Entry::Plain && single_valued(ops[0])) {
    const auto at = lookup_approximate::lookup_position(ops, ctx);
    if (!at || *at < length) return true;
    if (const auto cell = lookup_returned::result_cell(r, *at)) areas.push_back(*cell);
    return true;
  }
  // An array formula, or an array of lookup values (which an argument read whole, SUMPRODUCT's,
  // searches for each), may search for several keys at once: every cell past the end that a
  // key could pick, up to the last the keys' sheet holds.
  std::uint64_t keys = 1;
  if (const auto* k = ops[1].as<Operand::Reference>()) {
    const Area held = functions::cells_of(ctx).readable(k->area);
    keys = std::uint64_t{held.rows()} * held.columns();
  } else if (const auto* a = ops[1].as<value::Array>()) {
    keys = a->full_rows() * a->full_columns();
  }
  if (keys <= length) return true;
  const auto first = lookup_returned::result_cell(r, length);
  if (!first) return true;
  Area past = *first;
  const bool along_row = r.rows() == 1 && r.columns() > 1;
  if (along_row)
    past.last_col = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{r.first_col} + keys - 1, engine_core::reference::kLastCol));
  else
    past.last_row = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{r.first_row} + keys - 1, engine_core::reference::kLastRow));
  areas.push_back(past);
  return true;
}

// XLOOKUP searching for several lookup values at once (in an array formula, or in an argument
// read whole, SUMPRODUCT's) answers values, not a reference, read from its return array
// wherever the values are found: all of it is computed first.
bool discover_xlookup_returns(const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  if (node.children.size() < 3 || ctx.lambda_array != 0) return true;
  auto keys = eval_array::eval_array(node.children[0], lookup_returned::whole_argument_context(ctx));
  if (!keys) return false;
  if (keys->full_rows() * keys->full_columns() <= 1) return true;
  auto returned = eval_operand(node.children[2], ctx);
  if (!returned) return false;
  if (const auto* r = returned->as<Operand::Reference>()) areas.push_back(r->area);
  return true;
}

// SUMIF and AVERAGEIF read their value range in the shape of their criteria range, placed at
// the value range's first cell. Where the criteria range is known only at run time, so is the
// part of the value range they read: it is computed first, and a cycle when it holds the
// formula's own cell.
bool discover_value_range(const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  const auto operands = family_operands(node, ctx);
  if (!operands) return false;
  const auto ops = operands->view();
  if (ops.size() < 3) return true;
  const auto* range = ops[0].as<Operand::Reference>();
  const auto* values = ops[2].as<Operand::Reference>();
  if (!range || !values) return true;
  areas.push_back(criteria::value_range_read(range->area, values->area));
  return true;
}

// INDEX in an array formula given several numbers reads the cell of each: every pick is
// computed first. Nothing when it picks once, as the ordinary placement finds.
std::optional<bool> discover_index_picks(const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  const std::span<const Node> args = node.children;
  if (!index_spreads(ctx) || args.size() < 2 || args.size() > 3) return std::nullopt;
  auto first = shape_operand(args[0], ctx);
  if (!first) return std::nullopt;
  const Area* area = index_source(*first);
  if (!area) return std::nullopt;
  auto numbers = index_numbers(args, ctx);
  // A number a LAMBDA's parameter gives is known only as a helper applies it: INDEX then
  // reaches its whole range, as it does in an ordinary formula. Given up here, the range was
  // never computed first and an array formula read what the last trial left there.
  if (!numbers) return numbers.error().reason == eval_lambda::kUnappliedParameter ? std::nullopt : std::optional(false);
  if (!numbers->many()) return std::nullopt;
  auto picked = for_each_position(*numbers, [&](std::uint64_t row, std::uint64_t col) {
    const AreaOr a = index_pick(*area, args.size(), row, col);
    if (const auto* cell = std::get_if<Area>(&a)) areas.push_back(*cell);
    return Value();
  });
  return picked.has_value();
}

// A reference placed from values the discovery cannot know (a parameter of a LAMBDA that a
// helper applies as it runs): INDEX and XLOOKUP reach no further than their own range, which
// is computed first whole; OFFSET anywhere on its base's sheet, all of whose cells are
// computed first (a cycle when the formula is among them); the ":" operator the box of what
// its two ends reach. INDIRECT may read any cell at all, which no order can compute first: the
// formula is refused as reading itself (its own cell is listed) rather than computed from
// what the last trial left where its text pointed.
enum class Reach { kFound, kAnywhere, kFailed };

Reach reach_of(const Node& node, const Ctx& ctx, std::vector<Area>& areas);

Reach discover_reach(const lowered::CallInfo& info, const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  if (info.name == "_RANGE") {
    if (node.children.size() != 2) return Reach::kFailed;
    // The ends are listed in place and replaced by their box: the list is the caller's
    // warm one, so a trial's discovery allocates nothing here.
    const std::size_t first = areas.size();
    for (const Node& end : node.children)
      if (const Reach r = reach_of(end, ctx, areas); r != Reach::kFound) {
        areas.resize(first);
        return r;
      }
    if (areas.size() == first) return Reach::kFound;
    const std::span<const Area> ends(areas.data() + first, areas.size() - first);
    bool one_sheet = true;
    for (const Area& a : ends) one_sheet = one_sheet && a.sheet == ends.front().sheet;
    const Area box = bounding_box(ends);
    areas.resize(first);
    if (!one_sheet) return Reach::kFailed;  // "#VALUE!": nothing read
    areas.push_back(box);
    return Reach::kFound;
  }
  if (info.name == "INDIRECT") return Reach::kAnywhere;
  const bool offset = info.name == "OFFSET";
  std::size_t source = 0;
  if (info.is_xlookup && node.children.size() >= 3)
    source = 2;
  else if ((!info.is_index && !offset) || node.children.empty())
    return Reach::kFailed;
  auto op = eval_operand(node.children[source], ctx);
  if (!op) return Reach::kFailed;
  const auto found = reference_union::areas_of(*op);
  const auto* list = std::get_if<std::vector<Area>>(&found);
  if (!list) return Reach::kFound;
  for (const Area& a : *list) {
    if (!offset) {
      areas.push_back(a);
      continue;
    }
    const Area sheet{0, 0, engine_core::reference::kLastCol, engine_core::reference::kLastRow, a.sheet};
    areas.push_back(functions::cells_of(ctx).readable(sheet));
  }
  return Reach::kFound;
}

// Where an end of a ":" may lie: the reference it evaluates to, or, placed from a parameter,
// what its call reaches.
Reach reach_of(const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  auto op = eval_operand(node, ctx);
  if (op) {
    const auto found = reference_union::areas_of(*op);
    if (const auto* list = std::get_if<std::vector<Area>>(&found)) areas.insert(areas.end(), list->begin(), list->end());
    return Reach::kFound;
  }
  const Node& end = node.unwrapped();
  if (op.error().reason != eval_lambda::kUnappliedParameter || !end.call) return Reach::kFailed;
  return discover_reach(*end.call, end, ctx, areas);
}

// What discovery reports. A formula on a loop through the arguments its lazy calls evaluate
// only where their decisions lead was ordered without what those arguments read: in the ones
// taken, the cells and ranges written there are reported too, to be computed first.
enum class Reads : std::uint8_t {
  kDynamic,  // the areas of the dynamic references met
  kLazy,     // and, in the arguments the lazy calls take, the cells and ranges written there
  kWritten,  // inside such an argument: the cells and ranges written here too
};

// `position_only`: the node's reference is used only for where it is (ISREF(OFFSET(...)),
// ROW(INDIRECT(...))): the area it points to is no read, so a formula may point at itself.
bool discover(const Node& node, const Ctx& ctx, std::vector<Area>& areas, Reads reads, bool position_only = false);

// Appends the areas the node's operand refers to; false when it refuses.
bool append_areas_of(const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  auto op = eval_operand_kept(node, ctx);
  if (!op) return false;
  const auto found = reference_union::areas_of(*op);
  if (const auto* list = std::get_if<std::vector<Area>>(&found)) areas.insert(areas.end(), list->begin(), list->end());
  return true;
}

// Whether discovery can find anything below the node: a reference computed as the formula
// runs, or a read that the values place.
bool finds_anything(const Node& node) {
  if (node.kind() == ast::Expr::Kind::Apply) return true;
  if (const lowered::CallInfo* info = node.kind() == ast::Expr::Kind::Call ? node.call.get() : nullptr) {
    if (info->returns_reference || info->is_let || info->is_lambda || info->is_hv_lookup ||
        info->route == functions::kLookup || info->name == "SUMIF" || info->name == "AVERAGEIF")
      return true;
  }
  return std::any_of(node.children.begin(), node.children.end(), finds_anything);
}

// Which argument of a lazy call its evaluation takes with the values the cells hold now.
struct Taken {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  bool all = false;  // undecided here: every argument may be evaluated
  std::size_t arg = kNone;
};

// A condition's value read as a logical; none for an error, or for a value that reads as none.
std::optional<bool> truth_of(const Value& v) {
  if (v.is_error()) return std::nullopt;
  const auto b = coerce::value_to_bool(v);
  if (!b) return std::nullopt;
  return *b;
}

// The one value an argument gives, as the lazy call reads it: as an array where it lifts to one
// (none when that array is not one cell), else at the formula's cell. None also when it refuses.
std::optional<Value> one_value(const Node& arg, const Ctx& c, bool as_array) {
  if (as_array) {
    auto a = eval_array::eval_array(arg, c);
    if (!a || !a->one_cell()) return std::nullopt;
    return a->first();
  }
  auto v = eval_call::eval_in(arg, c);
  if (!v) return std::nullopt;
  return std::move(*v);
}

Taken taken_by(const Node& node, const Ctx& ctx) {
  const lowered::CallInfo& info = *node.call;
  const std::span<const Node> args = node.children;
  const Ctx c = ctx.in_value_consumer();
  constexpr Taken kAll{true, Taken::kNone};
  switch (info.operand_call) {
    case lowered::kIfCall: {
      const auto v = one_value(args[0], c, eval_array::lifts_to_array(node, c));
      if (!v) return kAll;
      const auto b = truth_of(*v);
      if (!b) return {};
      if (*b) return {false, 1};
      return {false, args.size() == 3 ? 2 : Taken::kNone};
    }
    case lowered::kIfErrorCall: {
      // In an array formula the fallback is evaluated whatever the value.
      if (c.in_array_formula()) return kAll;
      auto v = args[0].has(lowered::kArrayLiteral) ? eval_array::first_value(args[0], c) : eval_call::eval_in(args[0], c);
      if (!v) return kAll;
      const auto* e = v->as<value::ExcelError>();
      const bool caught = e && (info.name == "IFERROR" || e->kind == ErrorValue::Na);
      return {false, caught ? 1 : Taken::kNone};
    }
    case lowered::kChooseCall: {
      std::optional<Value> v;
      if (auto single = eval_array::single_value(args[0], c)) {
        if (*single) v = std::move(**single);
      } else {
        v = one_value(args[0], c, true);
      }
      if (!v) return kAll;
      const auto k = lookup_selection::chosen_alternative(*v, args.size());
      return {false, k.value_or(Taken::kNone)};
    }
    case lowered::kSwitchCall: {
      // Element by element, every result may be taken.
      if (c.in_array_formula() || eval_array::in_array_evaluation(c)) return kAll;
      for (std::size_t i = 0; i < args.size(); i = i == 0 ? 1 : i + 2)
        if (args[i].has(lowered::kArrayLiteral) || args[i].has(lowered::kHasApplicator)) return kAll;
      auto chosen = logical::switch_taken(args, c);
      if (!chosen) return kAll;
      if (!*chosen) return {};
      return {false, static_cast<std::size_t>(*chosen - args.data())};
    }
    default: return kAll;
  }
}

// A lazy call (IF, IFS, CHOOSE, SWITCH, IFERROR, IFNA): the arguments it always evaluates,
// then only those its decisions take with the values the cells hold now, so that a reference
// in a branch not taken is neither computed first nor met in a cycle. None for any other call,
// and for one none of whose lazy arguments could add anything to find.
std::optional<bool> discover_lazy(const Node& node, const Ctx& ctx, std::vector<Area>& areas, Reads reads) {
  const lowered::CallInfo& info = *node.call;
  if (info.operand_call == lowered::kNoClass && !info.is_ifs) return std::nullopt;
  const std::span<const Node> args = node.children;
  const auto first = engine_core::dependency::first_lazy_argument(info.name, args.size());
  if (!first) return std::nullopt;
  if (reads == Reads::kDynamic && std::none_of(args.begin() + static_cast<std::ptrdiff_t>(*first), args.end(), finds_anything))
    return std::nullopt;
  const Reads inner = reads == Reads::kDynamic ? Reads::kDynamic : Reads::kWritten;
  bool complete = true;
  const auto walk = [&](std::size_t i) {
    complete = discover(args[i], ctx, areas, i < *first ? reads : inner) && complete;
  };
  const auto walk_from = [&](std::size_t i) {
    for (; i < args.size(); ++i) walk(i);
  };
  if (info.is_ifs) {
    // Each condition is evaluated only when every one before it was FALSE.
    const Ctx c = ctx.in_value_consumer();
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      walk(i);
      const auto v = one_value(args[i], c, eval_array::lifts_to_array(args[i], c));
      if (!v) {
        walk_from(i + 1);
        return complete;
      }
      const auto b = truth_of(*v);
      if (!b) return complete;
      if (*b) {
        walk(i + 1);
        return complete;
      }
    }
    return complete;
  }
  for (std::size_t i = 0; i < *first; ++i) walk(i);
  // SWITCH compares its cases in turn: their values are found before the result is chosen.
  if (info.operand_call == lowered::kSwitchCall)
    for (std::size_t i = 3; i + 1 < args.size(); i += 2) walk(i);
  const Taken taken = taken_by(node, ctx);
  if (taken.all) {
    for (std::size_t i = *first; i < args.size(); ++i)
      if (info.operand_call != lowered::kSwitchCall || i % 2 == 0 || i + 1 == args.size()) walk(i);
  } else if (taken.arg != Taken::kNone && taken.arg < args.size()) {
    walk(taken.arg);
  }
  return complete;
}

// How a child of a call is read where the call reads written cells: a reference that the call
// uses only for where it is (ROW's, OFFSET's base, INDEX's range, XLOOKUP's return range) is no
// read of its cells.
Reads child_reads(const lowered::CallInfo& info, std::size_t i, Reads reads) {
  if (reads != Reads::kWritten) return reads;
  if (info.reads_position_only || (i == 0 && (info.is_index || info.name == "OFFSET")) || (i == 2 && info.is_xlookup))
    return Reads::kLazy;
  return reads;
}

// Whether child i of a call is evaluated by shape_operand: ROWS's and COLUMNS's argument,
// INDEX's range, XLOOKUP's lookup and return arrays.
bool shape_child(const lowered::CallInfo& info, std::size_t i) {
  if (i == 0) return info.is_index || info.name == "ROWS" || info.name == "COLUMNS";
  return info.is_xlookup && (i == 1 || i == 2);
}

// Whether child i of a call is used for where it is alone: the argument of a position-only
// call or of a metadata reader (ISFORMULA, FORMULATEXT), and, within such a use, the range
// INDEX picks from and OFFSET's base.
bool position_child(const lowered::CallInfo& info, std::size_t i, bool position_only) {
  if (info.reads_position_only || info.name == "ISFORMULA" || info.name == "FORMULATEXT") return true;
  return position_only && i == 0 && (info.is_index || info.name == "OFFSET");
}

bool discover(const Node& node, const Ctx& ctx, std::vector<Area>& areas, Reads reads, bool position_only) {
  if (node.has(lowered::kTooDeep)) return false;
  if (node.kind() == ast::Expr::Kind::Group && node.children.size() == 1)
    return discover(node.children.front(), ctx, areas, reads, position_only);
  const auto walk_all = [&](std::span<const Node> nodes) {
    bool complete = true;
    for (const Node& n : nodes) complete = discover(n, ctx, areas, reads) && complete;
    return complete;
  };
  switch (node.kind()) {
    case ast::Expr::Kind::Group:
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Percent:
    case ast::Expr::Kind::Binary:
    case ast::Expr::Kind::Array: return walk_all(node.children);
    case ast::Expr::Kind::Cell:
    case ast::Expr::Kind::Range: return reads != Reads::kWritten || append_areas_of(node, ctx, areas);
    case ast::Expr::Kind::Apply: {
      const std::span<const Node> kids = node.children;
      const bool callee_is_lambda = eval_lambda::as_lambda(*kids.front().expr).has_value();
      const bool walked = walk_all(callee_is_lambda ? kids.subspan(1) : kids);
      // The body is walked where the application binds its names.
      const auto inner = eval_lambda::apply_expr_areas(node, ctx, areas);
      return inner && *inner && walked;
    }
    case ast::Expr::Kind::Call: break;
    default: return true;
  }
  const lowered::CallInfo& info = *node.call;
  // A call that answers its count error reads nothing.
  if (info.miscounted && eval_call::miscounted(node, ctx)) return true;
  if (info.is_let) {
    // Each binder's value is walked in the scope it is evaluated in: walked outside it, a
    // value that reads an earlier binder (OFFSET(B1,0,0,x)) found no area, and its cells
    // were read before this run computed them. The names, and the LAMBDAs bound (whose
    // reads are found where they are applied), are walked outside it as before.
    const std::span<const Node> kids(node.children);
    bool walked = true;
    for (std::size_t k = 0; k + 1 < kids.size(); ++k)
      if (k % 2 == 0 || eval_lambda::binds_lambda(kids[k])) walked = discover(kids[k], ctx, areas, reads) && walked;
    const auto walk_value = [&](const Node& value, const Ctx& bound) {
      walked = discover(value, bound, areas, reads) && walked;
    };
    const auto inner = eval_lambda::with_let_scope_areas(node, ctx, areas, eval_lambda::ValueWalk(walk_value));
    return inner && *inner && walked;
  }
  if (eval_lambda::is_bound_lambda(node, ctx)) {
    const bool walked = walk_all(node.children);
    const auto inner = eval_lambda::apply_bound_lambda_areas(node, ctx, areas);
    return inner && *inner && walked;
  }
  // A LAMBDA a helper applies: its parameters are known only as it runs.
  if (info.name == "LAMBDA" && !node.children.empty()) {
    const auto inner = eval_lambda::unapplied_lambda_areas(node, ctx, areas);
    return inner && *inner;
  }
  if (const auto lazy = discover_lazy(node, ctx, areas, reads)) return *lazy;
  bool complete = true;
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const Node& child = node.children[i];
    // An IFERROR read for its shape reads its fallback whatever its value: found as the
    // evaluation reads it, in the array formula's context.
    const bool as_shape = if_error_call(child.unwrapped()) && shape_child(info, i);
    complete = discover(child, as_shape ? shape_ctx(ctx) : ctx, areas, child_reads(info, i, reads),
                        position_child(info, i, position_only)) &&
               complete;
  }
  if (position_only && (info.reference_operator || (info.signature && info.signature->returns_reference)))
    return complete;
  if (info.reference_operator) return append_areas_of(node, ctx, areas) && complete;
  if (info.signature && info.signature->returns_reference) {
    if (info.is_index)
      if (const auto picks = discover_index_picks(node, ctx, areas)) return *picks && complete;
    auto placed = dynamic_area(info.name, node.children, ctx);
    if (!placed) {
      if (placed.error().reason != eval_lambda::kUnappliedParameter) return false;
      const Reach reach = discover_reach(info, node, ctx, areas);
      if (reach == Reach::kAnywhere && ctx.cell) areas.push_back(Area::cell(ctx.cell->col, ctx.cell->row, ctx.sheet));
      return reach == Reach::kFound && complete;
    }
    if (const auto* a = std::get_if<Area>(&*placed)) areas.push_back(*a);
    if (info.is_xlookup) return discover_xlookup_returns(node, ctx, areas) && complete;
    return complete;
  }
  if (info.is_hv_lookup) return discover_lookup(node, ctx, areas) && complete;
  if ((info.name == "SUMIF" || info.name == "AVERAGEIF") && node.children.size() == 3)
    return discover_value_range(node, ctx, areas) && complete;
  if (info.route == functions::kLookup && node.children.size() == 3)
    return discover_lookup_result(node, ctx, areas) && complete;
  return complete;
}

}  // namespace

bool dynamic_areas(const Node& node, const Ctx& ctx, std::vector<Area>& areas) {
  return discover(node, ctx, areas, Reads::kDynamic);
}

bool dynamic_areas(const Node& node, const Ctx& ctx, std::vector<Area>& areas, bool lazy_reads) {
  return discover(node, ctx, areas, lazy_reads ? Reads::kLazy : Reads::kDynamic);
}

namespace {

bool literal(const Node& node) {
  const auto k = node.kind();
  return k == ast::Expr::Kind::Number || k == ast::Expr::Kind::Text || k == ast::Expr::Kind::Bool ||
         k == ast::Expr::Kind::Error || k == ast::Expr::Kind::Missing;
}

bool operation(const Node& node) {
  const auto k = node.kind();
  return k == ast::Expr::Kind::Group || k == ast::Expr::Kind::Unary || k == ast::Expr::Kind::Binary ||
         k == ast::Expr::Kind::Percent;
}

// A value known without reading any cell: a literal, or operators over literals.
bool constant(const Node& node) {
  return literal(node) || (operation(node) && std::all_of(node.children.begin(), node.children.end(), constant));
}

}  // namespace

bool areas_fixed(const Node& node) {
  if (node.has(lowered::kTooDeep)) return false;
  if (literal(node) || node.kind() == ast::Expr::Kind::Cell || node.kind() == ast::Expr::Kind::Range) return true;
  if (operation(node) || node.kind() == ast::Expr::Kind::Array)
    return std::all_of(node.children.begin(), node.children.end(), areas_fixed);
  // Names, tables, other books and applications are not looked into.
  if (node.kind() != ast::Expr::Kind::Call) return false;
  const lowered::CallInfo& info = *node.call;
  // An OFFSET of a written reference by constants: where it lands is known from the formula.
  if (info.name == "OFFSET")
    return node.children.size() >= 3 && node.children.size() <= 5 &&
           (node.children[0].kind() == ast::Expr::Kind::Cell || node.children[0].kind() == ast::Expr::Kind::Range) &&
           std::all_of(node.children.begin() + 1, node.children.end(), constant);
  // Every other call whose search evaluates an argument (a reference it returns, a lookup's
  // pick, a lazy call's decision, a name bound by LET or LAMBDA) may find other areas from
  // other values.
  if (!info.signature || info.returns_reference || info.miscounted || info.is_let || info.is_lambda ||
      info.operand_call != lowered::kNoClass || info.is_ifs || info.is_trimrange || info.is_hv_lookup ||
      info.route == functions::kLookup || info.name == "SUMIF" || info.name == "AVERAGEIF" || info.name == "LAMBDA")
    return false;
  return std::all_of(node.children.begin(), node.children.end(), areas_fixed);
}

}  // namespace calc::eval_reference
