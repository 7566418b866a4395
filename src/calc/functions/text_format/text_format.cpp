#include "calc/functions/text_format/text_format.h"

#include <cmath>

#include "calc/eval/functions.h"
#include "calc/value/coerce.h"

namespace calc::text_format {

using value::ErrorValue;
using value::Flow;
using value::Operand;
using value::Value;

namespace {

constexpr std::size_t kMaxChars = value::kMaxTextChars;
using value::char_count;

Value too_long() { return Value::error(ErrorValue::Value, value::kNoDetail); }

}  // namespace

std::string render(const Value& v, bool strict) {
  if (v.is_empty_kind()) return strict ? "" : "0";
  if (const auto* x = v.as<double>()) return coerce::number_to_text(*x);
  if (const auto* b = v.as<bool>()) return *b ? "TRUE" : "FALSE";
  if (const auto* e = v.as<value::ExcelError>()) return std::string(e->text());
  const std::string_view t = v.as<value::Text>()->view();
  if (!strict) return std::string(t);
  std::string out = "\"";
  for (char c : t) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool built(std::string_view name) { return name == "VALUETOTEXT" || name == "ARRAYTOTEXT"; }

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  auto f = functions::optional_value_number(values, 1, ctx, 0);
  if (!f) return Value::error(f.error());
  const double format = std::trunc(*f);
  if (format != 0 && format != 1) return Value::error(ErrorValue::Value, value::kNoDetail);
  const bool strict = format == 1;
  if (name == "VALUETOTEXT") {
    std::string s = render(functions::scalar(operands[0], ctx), strict);
    return char_count(s) > kMaxChars ? too_long() : Value::text(std::move(s));
  }
  // ARRAYTOTEXT reads the values where they lie and stops once past the limit, so a whole
  // column is never gathered.
  const std::uint64_t columns = std::max<std::uint64_t>(1, operands[0].shape().second);
  std::string out = strict ? "{" : "";
  std::size_t count = char_count(out);
  std::uint64_t i = 0;
  bool over = false;
  functions::visit(operands[0], ctx, [&](const Value& v) {
    std::string_view sep = i == 0 ? "" : !strict ? ", " : (i % columns == 0 ? ";" : ",");
    const std::string item = render(v, strict);
    out.append(sep);
    out.append(item);
    count += sep.size() + char_count(item);
    ++i;
    over = count > kMaxChars;
    return over ? Flow::Stop : Flow::Continue;
  });
  // The visit skips a reference's blank tail past the used cells; those blanks still count,
  // each one a separator and (concise) a 0.
  const auto [rows, cols] = operands[0].shape();
  const double total = static_cast<double>(rows) * static_cast<double>(cols);
  if (!over && total > static_cast<double>(i)) {
    const double blanks = total - static_cast<double>(i);
    const double each = strict ? 1 : 3;
    const double extra = blanks * each - (i == 0 ? each - (strict ? 0 : 1) : 0);
    if (static_cast<double>(count) + extra > static_cast<double>(kMaxChars)) return too_long();
    for (std::uint64_t k = i; k < static_cast<std::uint64_t>(total); ++k) {
      out.append(k == 0 ? "" : !strict ? ", " : (k % columns == 0 ? ";" : ","));
      if (!strict) out.push_back('0');
    }
    count += static_cast<std::size_t>(extra);
  }
  if (strict) out.push_back('}'), ++count;
  if (over || count > kMaxChars) return too_long();
  return Value::text(std::move(out));
}

}  // namespace calc::text_format
