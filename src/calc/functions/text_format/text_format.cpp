#include "calc/functions/text_format/text_format.h"

#include <cmath>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "calc/eval/eval_array.h"
#include "calc/eval/functions.h"
#include "calc/eval/lowered.h"
#include "calc/eval/routes.h"
#include "calc/functions/text_format/convert.h"
#include "calc/functions/text_format/format_code.h"
#include "calc/functions/text_format/number_text.h"
#include "calc/functions/text_format/regex.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"
#include "engine_core/reference/unicode.h"

namespace calc::text_format {

using value::ErrorValue;
using value::Flow;
using value::Operand;
using value::Value;

namespace {

constexpr std::size_t kMaxChars = value::kMaxTextChars;
using engine_core::unicode::char_count;

Value too_long() { return Value::error(ErrorValue::Value, value::kNoDetail); }

}  // namespace

std::string render(const Value& v, bool strict) {
  if (v.is_empty_kind()) return "";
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

static Value values_as_text(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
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
  // each one a separator and nothing more.
  const auto [rows, cols] = operands[0].shape();
  const double total = static_cast<double>(rows) * static_cast<double>(cols);
  if (!over && total > static_cast<double>(i)) {
    const double blanks = total - static_cast<double>(i);
    const double each = strict ? 1 : 2;
    const double extra = blanks * each - (i == 0 ? each : 0);
    if (static_cast<double>(count) + extra > static_cast<double>(kMaxChars)) return too_long();
    for (std::uint64_t k = i; k < static_cast<std::uint64_t>(total); ++k)
      out.append(k == 0 ? "" : !strict ? ", " : (k % columns == 0 ? ";" : ","));
    count += static_cast<std::size_t>(extra);
  }
  if (strict) out.push_back('}'), ++count;
  if (over || count > kMaxChars) return too_long();
  return Value::text(std::move(out));
}


namespace {

constexpr std::string_view kDigitWords[] = {"", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า"};
constexpr std::string_view kPlaceWords[] = {"", "สิบ", "ร้อย", "พัน", "หมื่น", "แสน"};

// A text result, or #VALUE! past the limit.
Value bounded(std::string s) { return char_count(s) > kMaxChars ? too_long() : Value::text(std::move(s)); }

// FIXED's, DOLLAR's, BAHTTEXT's and CONVERT's number: errors kept, empty 0, logicals 1 or 0,
// a text that reads as a number.
using functions::number_of;

Value finished(double x) {
  if (!std::isfinite(x)) return Value::error(ErrorValue::Num, value::kNotFinite);
  if (x == 0 || std::fpclassify(x) == FP_SUBNORMAL) return Value::number(0);
  return Value::number(x);
}

// The case flag of the REGEX functions: TRUE, or a number whose truncation is 1, asks for
// case-insensitive matching; everything else for case-sensitive matching.
bool caseless(std::span<const Value> values, std::size_t index) {
  if (index >= values.size()) return false;
  if (const auto* b = values[index].as<bool>()) return *b;
  if (const auto* x = values[index].as<double>()) return std::trunc(*x) == 1;
  return false;
}

eval::Outcome<Value> text(std::span<const Value> values, const sheet::Ctx& ctx) {
  const Value& v = values[0];
  if (const auto* e = v.as<value::ExcelError>()) return Value::error(*e);
  if (const auto* e = values[1].as<value::ExcelError>()) return Value::error(*e);
  const auto code = coerce::value_to_text(values[1]);
  if (!code) return Value::error(code.error());
  const std::string_view c = code->view();
  double x = 0;
  if (const auto* t = v.as<value::Text>()) {
    const auto n = coerce::text_to_number_at(t->view(), ctx.date_settings());
    if (!n) {
      // A text that is no number goes through the text section, or stays as it is.
      auto out = format_text(c, t->view(), 4 * kMaxChars);
      if (!out) return eval::refuse(std::move(out.error()));
      if (!*out) return too_long();
      return bounded(std::move(**out));
    }
    x = *n;
  } else {
    const auto n = number_of(v, ctx);
    if (!n) return Value::error(n.error());
    x = *n;
  }
  auto out = format_number(c, ctx.date1904, x);
  if (!out) return eval::refuse(std::move(out.error()));
  if (!*out) return Value::error(ErrorValue::Value, value::kNoDetail);
  return bounded(std::move(**out));
}

Value fixed_or_dollar(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  const auto x = number_of(values[0], ctx);
  if (!x) return Value::error(x.error());
  const auto decimals = functions::optional_value_truncated_integer(values, 1, 2, ctx);
  if (!decimals) return Value::error(decimals.error());
  const auto places = static_cast<int>(std::clamp<std::int64_t>(*decimals, INT32_MIN, INT32_MAX));
  bool no_commas = false;
  if (values.size() > 2) {
    if (const auto* b = values[2].as<bool>()) no_commas = *b;
    if (const auto* n = values[2].as<double>()) no_commas = *n != 0;
  }
  std::string t = fixed(*x, places, !no_commas);
  if (name == "FIXED") return Value::text(std::move(t));
  if (!t.empty() && t.front() == '-') return Value::text("($" + t.substr(t.find_first_not_of('-')) + ")");
  return Value::text("$" + t);
}

Value convert_call(std::span<const Value> values, const sheet::Ctx& ctx) {
  if (const auto* e = values[0].as<value::ExcelError>()) return Value::error(*e);
  const auto x = number_of(values[0], ctx);
  if (!x) return Value::error(x.error());
  std::string units[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const auto t = coerce::value_to_text(values[i + 1]);
    if (!t) return Value::error(t.error());
    units[i] = t->str();
  }
  const auto r = convert(units[0], units[1], *x);
  if (!r) return Value::error(ErrorValue::Na, value::kNoDetail);
  return finished(*r);
}

Value regex_call(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx,
                 std::optional<std::string>& refusal) {
  const Value no_value = Value::error(ErrorValue::Value, value::kNoDetail);
  std::string texts[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const auto t = coerce::value_to_text(values[i]);
    if (!t) return Value::error(t.error());
    texts[i] = t->str();
  }
  const std::string_view text = texts[0];
  const std::string_view pattern = texts[1];
  if (name == "REGEXTEST") {
    const auto r = regex::test(pattern, caseless(values, 2), text);
    return r ? Value::logical(*r) : no_value;
  }
  if (name == "REGEXEXTRACT") {
    // (text, pattern, return mode, case): the first match only; the arrays of matches or
    // of groups (modes 1 and 2) are not built.
    const auto mode = functions::optional_value_number(values, 2, ctx, 0);
    if (!mode) return Value::error(mode.error());
    const double m = std::trunc(*mode);
    if (m == 1 || m == 2) {
      refusal = fmt::format("REGEXEXTRACT return mode {} (an array of {}) is not supported", m,
                            m == 1 ? "all matches" : "the capture groups");
      return no_value;
    }
    if (m != 0) return no_value;
    const auto r = regex::extract(pattern, caseless(values, 3), text);
    if (!r) return no_value;
    if (!*r) return Value::error(ErrorValue::Na, value::kNoDetail);
    return Value::text(std::move(**r));
  }
  // REGEXREPLACE: a rejected pattern wins over the replacement's error.
  const bool icase = caseless(values, 4);
  if (!regex::valid(pattern, icase)) return no_value;
  if (const auto* e = values[2].as<value::ExcelError>()) return Value::error(*e);
  const auto replacement = coerce::value_to_text(values[2]);
  if (!replacement) return Value::error(replacement.error());
  long long occurrence = 0;
  if (values.size() > 3) {
    if (const auto* n = values[3].as<double>())
      occurrence = static_cast<long long>(std::clamp(std::trunc(*n), -1e18, 1e18));
  }
  auto r = regex::replace(pattern, icase, text, replacement->view(), occurrence, 4 * kMaxChars);
  if (!r) return no_value;
  return bounded(std::move(*r));
}

}  // namespace

std::string thai_under_million(std::uint64_t k) {
  std::string out;
  if (k == 0) return out;
  std::uint64_t scale = 100000;
  for (int place = 5; place >= 0; --place, scale /= 10) {
    const auto digit = static_cast<std::size_t>(k / scale % 10);
    if (digit == 0) continue;
    if (place == 1) {
      out += digit == 1 ? "" : digit == 2 ? "ยี่" : std::string(kDigitWords[digit]);
      out += kPlaceWords[1];
    } else if (place == 0) {
      out += digit == 1 && !out.empty() ? "เอ็ด" : std::string(kDigitWords[digit]);
    } else {
      out += kDigitWords[digit];
      out += kPlaceWords[static_cast<std::size_t>(place)];
    }
  }
  return out;
}

std::string thai_number(std::uint64_t k) {
  if (k < 1000000) return thai_under_million(k);
  return thai_number(k / 1000000) + "ล้าน" + thai_under_million(k % 1000000);
}

Value bahttext(double x) {
  if (std::fabs(x) > 999999999999999.0) return Value::error(ErrorValue::Value, value::kNoDetail);
  // Whole baht and satang from the amount's 15-digit view, the satang rounded half away from
  // zero (carrying into the baht), so the fraction is never read off a product's binary error.
  const Decimal d = rounded(x, 2);
  const std::uint64_t baht = std::stoull(d.whole);
  const std::uint64_t satang = std::stoull(d.fraction);
  std::string out = x < 0 ? "ลบ" : "";
  out += baht > 0 ? thai_number(baht) : "ศูนย์";
  out += "บาท";
  out += satang > 0 ? thai_number(satang) + "สตางค์" : "ถ้วน";
  return Value::text(std::move(out));
}

eval::Outcome<Value> dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
                              const sheet::Ctx& ctx) {
  if (name == "TEXT") return text(values, ctx);
  if (name == "FIXED" || name == "DOLLAR") return fixed_or_dollar(name, values, ctx);
  if (name == "CONVERT") return convert_call(values, ctx);
  if (name == "BAHTTEXT") {
    const auto x = number_of(values[0], ctx);
    if (!x) return Value::error(x.error());
    return bahttext(*x);
  }
  if (name == "ASC" || name == "DBCS") {
    // No width conversion: the text comes back as it is.
    const auto t = coerce::value_to_text(values[0]);
    if (!t) return Value::error(t.error());
    return Value::text(*t);
  }
  if (name == "PHONETIC") return Value::error(ErrorValue::Na, value::kNoDetail);
  if (name.substr(0, 5) == "REGEX") {
    std::optional<std::string> refusal;
    Value v = regex_call(name, values, ctx, refusal);
    if (refusal) return eval::refuse(std::move(*refusal));
    return v;
  }
  return values_as_text(name, operands, values, ctx);
}

namespace {

// REGEXEXTRACT of one text and pattern: the first match (mode 0), every match as a column
// (mode 1), or the first match's capturing groups as a row (mode 2).
eval::Outcome<value::Array> regexextract_one(std::span<const Value> values, const sheet::Ctx& ctx) {
  using value::Array;
  const auto mode = functions::optional_value_number(values, 2, ctx, 0);
  if (!mode) return Array::value_result(Value::error(mode.error()));
  const double m = std::trunc(*mode);
  if (m != 1 && m != 2) {
    std::optional<std::string> refusal;
    Value v = regex_call("REGEXEXTRACT", values, ctx, refusal);
    if (refusal) return eval::refuse(std::move(*refusal));
    return Array::value_result(std::move(v));
  }
  std::string texts[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const auto t = coerce::value_to_text(values[i]);
    if (!t) return Array::value_result(Value::error(t.error()));
    texts[i] = t->str();
  }
  const Value no_value = Value::error(ErrorValue::Value, value::kNoDetail);
  const Value none = Value::error(ErrorValue::Na, value::kNoDetail);
  std::vector<Value> out;
  bool column = m == 1;
  if (column) {
    auto all = regex::extract_all(texts[1], caseless(values, 3), texts[0], 4 * kMaxChars);
    if (!all) return Array::value_result(no_value);
    if (all->empty()) return Array::value_result(none);
    for (std::string& t : *all) out.push_back(Value::text(std::move(t)));
  } else {
    auto groups = regex::extract_groups(texts[1], caseless(values, 3), texts[0]);
    if (!groups) return Array::value_result(no_value);
    if (!*groups) return Array::value_result(none);
    if ((*groups)->empty()) return eval::refuse("REGEXEXTRACT return mode 2 of a pattern without capturing groups is not supported");
    for (std::string& t : **groups) out.push_back(Value::text(std::move(t)));
  }
  const std::size_t n = out.size();
  return Array::make(column ? n : 1, column ? 1 : n, std::move(out));
}

}  // namespace

eval::Outcome<value::Array> regexextract_array(const lowered::Node& call, const sheet::Ctx& ctx) {
  using value::Array;
  sheet::Ctx inner = ctx;
  inner.lambda_array = 0;
  inner.array_context = true;
  inner.outer_array = std::nullopt;
  std::vector<Array> inputs;
  bool single = true;
  for (const lowered::Node& arg : call.children) {
    if (arg.kind() == engine_core::ast::Expr::Kind::Missing) {
      inputs.push_back(Array::value_result(Value::empty()));
      continue;
    }
    auto a = eval_array::eval_array(arg, inner);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    single = single && a->one_cell();
    inputs.push_back(std::move(*a));
  }
  if (single) {
    std::vector<Value> values;
    for (const Array& a : inputs) values.push_back(a.first());
    return regexextract_one(values, ctx);
  }
  // Over arrays of texts, patterns or modes: one value per element, an element's matches or
  // groups cut to the first, as a function's array result is where one value is wanted.
  std::optional<eval::Unsupported> refusal;
  auto out = eval_array::zip_shapes(inputs, [&](std::span<const Value> values) -> Value {
    auto r = regexextract_one(values, ctx);
    if (!r) {
      if (!refusal) refusal = std::move(r.error());
      return Value::error(ErrorValue::Value, value::kNoDetail);
    }
    return r->first();
  });
  if (refusal) return tl::make_unexpected(std::move(*refusal));
  return out;
}

}  // namespace calc::text_format
