#include "calc/functions/lookup/lookup_reference.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "calc/eval/applicators.h"
#include "calc/eval/array_bound.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/eval/sig.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"

namespace calc::lookup_reference {

namespace ast = engine_core::ast;
namespace unicode = engine_core::unicode;
using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

Value error_of(ErrorValue kind) { return Value::error(kind); }
Value count_of(std::uint64_t n) { return Value::number(static_cast<double>(n)); }

// A one-area reference's rows or columns.
Value extent_of(const value::Area& a, bool rows) { return count_of(rows ? a.rows() : a.columns()); }

// ROWS and COLUMNS on an evaluated argument.
Value rows_or_columns(const Operand& op, bool rows) {
  switch (op.kind()) {
    case Operand::Kind::Scalar: {
      const Value& v = op.as<Operand::Scalar>()->value;
      return v.is_error() ? v : count_of(1);
    }
    case Operand::Kind::Array: {
      // An array over whole columns or rows counts their whole shape, written or not.
      const auto& a = *op.as<value::Array>();
      return count_of(rows ? a.full_rows() : a.full_columns());
    }
    case Operand::Kind::Reference: return extent_of(op.as<Operand::Reference>()->area, rows);
    case Operand::Kind::Union: break;
  }
  return error_of(ErrorValue::Ref);
}

// ROW and COLUMN.
Value row_or_column(std::span<const Operand> operands, const sheet::Ctx& ctx, bool row) {
  if (operands.empty()) {
    if (!ctx.cell) return error_of(ErrorValue::Value);
    return count_of(std::uint64_t{row ? ctx.cell->row : ctx.cell->col} + 1);
  }
  const Operand& op = operands[0];
  if (const auto* s = op.as<Operand::Scalar>(); s && s->value.is_error()) return s->value;
  if (const auto* r = op.as<Operand::Reference>())
    return count_of(std::uint64_t{row ? r->area.first_row : r->area.first_col} + 1);
  if (op.kind() == Operand::Kind::Union) return error_of(ErrorValue::Ref);
  return error_of(ErrorValue::Value);
}

Value areas(const Operand& op) {
  switch (op.kind()) {
    case Operand::Kind::Array:
    case Operand::Kind::Reference: return count_of(1);
    case Operand::Kind::Union: return count_of(op.as<Operand::Union>()->areas.size());
    case Operand::Kind::Scalar: {
      const Value& v = op.as<Operand::Scalar>()->value;
      return v.is_error() ? v : error_of(ErrorValue::Value);
    }
  }
  return error_of(ErrorValue::Value);
}

// SHEET (position) and SHEETS (count).
Value sheet_fn(std::span<const Operand> operands, const sheet::Ctx& ctx, bool count) {
  const auto position = [&](sheet::SheetId id) { return ctx.names ? ctx.names->position(id) : std::nullopt; };
  if (operands.empty()) {
    const auto p = position(ctx.sheet);
    if (count) return count_of(p ? p->second : 1);
    return p ? count_of(p->first) : error_of(ErrorValue::Na);
  }
  const Operand& op = operands[0];
  if (const auto* s = op.as<Operand::Scalar>(); s && s->value.is_error()) return s->value;
  if (const auto* s = op.as<Operand::Scalar>(); s && !count && ctx.names) {
    // SHEET of a text: the position of the sheet of that name in the formula's workbook
    // (letter case ignored; hidden sheets count like any other).
    const auto* name = s->value.as<value::Text>();
    const auto* own = ctx.names->key(ctx.sheet);
    if (!name || !own) return error_of(ErrorValue::Na);
    const auto id = ctx.names->id(engine_core::books::SheetKey::make(own->book(), name->view()));
    const auto p = id ? position(*id) : std::nullopt;
    return p ? count_of(p->first) : error_of(ErrorValue::Na);
  }
  const auto* r = op.as<Operand::Reference>();
  if (!r || !same_book(r->area.sheet, ctx.sheet, ctx.names)) return error_of(ErrorValue::Na);
  if (count) return count_of(1);
  const auto p = position(r->area.sheet);
  return p ? count_of(p->first) : error_of(ErrorValue::Na);
}

// An optional argument left empty between commas counts as not given.
bool given(std::span<const Operand> operands, std::size_t i) {
  if (i >= operands.size()) return false;
  const auto* s = operands[i].as<Operand::Scalar>();
  return !(s && s->value.kind() == Value::Kind::Empty);
}

Value address(std::span<const Operand> operands, std::span<const Value> values, const sheet::Ctx& ctx) {
  const auto row = functions::scalar_number(operands[0], ctx);
  const auto col = functions::scalar_number(operands[1], ctx);
  if (!row) return Value::error(row.error());
  if (!col) return Value::error(col.error());
  const double r = std::trunc(*row);
  const double c = std::trunc(*col);
  if (!(r >= 1 && r <= engine_core::reference::kRows) || !(c >= 1 && c <= engine_core::reference::kColumns))
    return error_of(ErrorValue::Value);

  int abs_num = 1;
  if (given(operands, 2)) {
    const auto n = functions::scalar_number(operands[2], ctx);
    if (!n) return Value::error(n.error());
    const double k = std::trunc(*n);
    if (!(k >= 1 && k <= 4)) return error_of(ErrorValue::Value);
    abs_num = static_cast<int>(k);
  }
  bool a1 = true;
  if (given(operands, 3)) {
    const Value& v = values[3];
    if (v.is_error()) return v;
    if (const auto* x = v.as<double>()) {
      a1 = *x != 0;
    } else if (const auto* b = v.as<bool>()) {
      a1 = *b;
    } else {
      return error_of(ErrorValue::Value);
    }
  }
  const Value* sheet_text = nullptr;
  if (given(operands, 4)) {
    const Value& v = values[4];
    if (v.is_error()) return v;
    if (v.kind() == Value::Kind::Text) sheet_text = &v;
  }

  const auto row_number = static_cast<std::uint32_t>(r);
  const auto col_number = static_cast<std::uint32_t>(c);
  std::string out;
  if (a1) {
    out = fmt::format("{}{}{}{}", abs_num == 1 || abs_num == 3 ? "$" : "",
                      engine_core::reference::index_to_col(col_number - 1), abs_num == 1 || abs_num == 2 ? "$" : "",
                      row_number);
  } else {
    const auto part = [](std::uint32_t n, bool relative) {
      return relative ? fmt::format("[{}]", n) : fmt::format("{}", n);
    };
    out = fmt::format("R{}C{}", part(row_number, abs_num >= 3), part(col_number, abs_num == 2 || abs_num == 4));
  }
  if (sheet_text) out = fmt::format("{}!{}", quote_sheet(sheet_text->as<value::Text>()->view()), out);
  return Value::text(std::move(out));
}

bool is_call_named(const lowered::Node& node, std::string_view name) {
  const lowered::Node& inner = node.unwrapped();
  return inner.call && inner.call->name == name;
}

}  // namespace

Value apply(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
            const sheet::Ctx& ctx) {
  if (name == "ROW" || name == "COLUMN") return row_or_column(operands, ctx, name == "ROW");
  if (name == "ROWS" || name == "COLUMNS") {
    if (operands.empty()) return Value::error(ErrorValue::Value, value::kArgCount);
    return rows_or_columns(operands[0], name == "ROWS");
  }
  if (name == "AREAS") {
    if (operands.empty()) return Value::error(ErrorValue::Value, value::kArgCount);
    return areas(operands[0]);
  }
  if (name == "SHEET" || name == "SHEETS") return sheet_fn(operands, ctx, name == "SHEETS");
  if (name == "HYPERLINK") {
    if (values.empty()) return Value::error(ErrorValue::Value, value::kArgCount);
    return values.size() >= 2 ? values[1] : values[0];
  }
  if (name == "ADDRESS") {
    if (operands.size() < 2) return Value::error(ErrorValue::Value, value::kArgCount);
    return address(operands, values, ctx);
  }
  // The lookup family's dispatcher sends only the nine names here.
  return Value::error(ErrorValue::Name, value::kNoFunction);
}

std::optional<eval::Outcome<value::Array>> row_column_array(const lowered::Node& node, const sheet::Ctx& ctx,
                                                            bool row) {
  if (node.children.size() != 1 || node.children[0].kind() == engine_core::ast::Expr::Kind::Cell) return std::nullopt;
  auto op = eval_reference::eval_operand(node.children[0], ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  const auto* r = op->as<Operand::Reference>();
  if (r == nullptr) {
    const Operand operands[] = {std::move(*op)};
    return value::Array::scalar(row_or_column(operands, ctx, row));
  }
  const value::Area& a = r->area;
  const std::uint64_t count = row ? a.rows() : a.columns();
  if (auto refused = row ? eval_array::too_many(count, 1) : eval_array::too_many(1, count))
    return tl::make_unexpected(std::move(*refused));
  std::vector<Value> numbers;
  numbers.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    numbers.push_back(count_of(std::uint64_t{row ? a.first_row : a.first_col} + 1 + i));
  }
  return row ? value::Array::make(static_cast<std::size_t>(count), 1, std::move(numbers))
             : value::Array::make(1, static_cast<std::size_t>(count), std::move(numbers));
}

eval::Outcome<Value> rows_columns_lazy(std::string_view name, std::span<const lowered::Node> args,
                                       const sheet::Ctx& ctx) {
  if (args.empty()) return Value::error(ErrorValue::Value, value::kArgCount);
  const bool rows = name == "ROWS";
  const lowered::Node& arg = args[0];

  // ROWS(ISFORMULA(A1:B3)) counts the reference ISFORMULA would look at.
  const lowered::Node& inner = arg.unwrapped();
  if ((is_call_named(arg, "ISFORMULA") || is_call_named(arg, "FORMULATEXT")) && inner.children.size() == 1) {
    auto op = eval_reference::eval_operand(inner.children[0], ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    if (const auto* r = op->as<Operand::Reference>()) return extent_of(r->area, rows);
  }

  auto op = eval_reference::shape_operand(arg, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  if (op->kind() != Operand::Kind::Scalar) return rows_or_columns(*op, rows);

  const Value& v = op->as<Operand::Scalar>()->value;
  if (arg.has(lowered::kCanHaveShape)) {
    // Evaluated as an array, a function over a range shows the range's shape.
    auto a = eval_array::eval_array(arg, ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    if (a->full_rows() == 1 && a->full_columns() == 1 && a->first().is_error()) return a->first();
    return count_of(rows ? a->full_rows() : a->full_columns());
  }
  if (v.is_error()) return v;
  if (v.kind() == Value::Kind::EmptyResult && is_call_named(arg, "HLOOKUP")) return error_of(ErrorValue::Value);
  return count_of(1);
}

bool can_have_shape_from(const ast::Expr& e, value::FnRef<bool(std::size_t)> child) {
  switch (e.kind()) {
    case ast::Expr::Kind::Range:
    case ast::Expr::Kind::Array: return true;
    case ast::Expr::Kind::Group:
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Percent: return child(0);
    case ast::Expr::Kind::Binary: return child(0) || child(1);
    case ast::Expr::Kind::Apply: {
      const std::size_t n = e.as<ast::Apply>()->args.size() + 1;
      for (std::size_t i = 0; i < n; ++i)
        if (child(i)) return true;
      return false;
    }
    case ast::Expr::Kind::Call: break;
    default: return false;
  }
  const auto& call = *e.as<ast::Call>();
  const std::string_view name = engine_core::parser::strip_fn_prefixes(call.name);
  if (applicators::is_applicator(name)) return true;
  if (eval_lambda::operand_call(name, call.args.size()) != lowered::kNoClass) return false;
  const sig::Signature* signature = sig::lookup(name);
  if (!signature) return false;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    if (!child(i)) continue;
    const auto p = signature->parameter_of(i);
    if (!p) continue;
    const sig::Param& param = signature->params[*p];
    if (param.optional != 2 && (param.element_wise & 1) != 0 && param.kind != sig::Kind::Range) return true;
  }
  return false;
}

bool expression_can_have_shape(const ast::Expr& e) { return (lowered::tree_facts(e) & lowered::kCanHaveShape) != 0; }

std::string quote_sheet(std::string_view name) {
  bool quote = false;
  for (std::size_t pos = 0; pos < name.size() && !quote;) {
    const char32_t c = unicode::next(name, pos);
    quote = c == '!' || c == '\'' || unicode::is_white_space(c);
  }
  if (!quote) return std::string(name);
  std::string out = "'";
  for (char ch : name) {
    out.push_back(ch);
    if (ch == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

bool same_book(sheet::SheetId a, sheet::SheetId b, const sheet::SheetNames* names) {
  const auto* ka = names ? names->key(a) : nullptr;
  const auto* kb = names ? names->key(b) : nullptr;
  if (!ka || !kb) return true;
  return ka->book() == kb->book();
}

}  // namespace calc::lookup_reference
