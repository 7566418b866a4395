#pragma once
// Conversions between value kinds as the spreadsheet makes them: which texts read as
// numbers (separators, percent, currency, parentheses, fractions, dates and times), how
// numbers print in the General format, which texts read as logicals, and which values an
// aggregate function counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "calc/value/date_parse.h"
#include "calc/value/value.h"

namespace calc::coerce {

using date_parse::DateSettings;
using value::ExcelError;
using value::Operand;
using value::Sheets;
using value::Value;

// The one value an operand stands for: a scalar, a 1×1 array, a one-cell reference.
// Anything else is #VALUE! (detail 1); it never intersects.
tl::expected<Value, ExcelError> scalar_value(const Operand& operand, const Sheets& cells);

// Empty kinds FALSE, numbers TRUE unless 0, "TRUE"/"FALSE" in any ASCII case after trimming.
tl::expected<bool, ExcelError> value_to_bool(const Value& v);
// Empty kinds "", numbers in the General format, logicals "TRUE"/"FALSE".
tl::expected<value::Text, ExcelError> value_to_text(const Value& v);
// Empty kinds 0, logicals 1/0, texts read as numbers (#VALUE! detail 1 when they do not).
tl::expected<double, ExcelError> value_to_number_at(const Value& v, const DateSettings& settings);
// value_to_number_at with the default date settings (no clock, 1900 system).
tl::expected<double, ExcelError> value_to_number(const Value& v);

// The worksheet's reading of a text as a number; dates and times read in the workbook's
// date system. Nothing when it does not read.
std::optional<double> text_to_number_at(std::string_view text, const DateSettings& settings);
// "w n/d" with ASCII digits only and one space.
std::optional<double> mixed_fraction(std::string_view text);

// The General format: 15 significant digits, scientific form for long numbers, "#NUM!" for
// a number that is not finite.
std::string number_to_text(double x);
// Scientific form: "1E+20", "1.5E-07", "-2.5E+300".
std::string scientific_impl(double x, bool fifteen_digits);
// The text of one finite part of a complex number.
std::string number_to_complex_text(double x);

// Every value of an operand in row-major order until the visitor answers Stop.
void visit_operand(const Operand& operand, const Sheets& cells, value::FnRef<value::Flow(const Value&)> visitor);

// Every value of an operand with how many cells hold it: an array's by `value::visit_counted`,
// a reference's cells one by one as far as its sheet is written, then the cells past that as
// one empty value with their count. True when the visit ran to the end.
bool visit_operand_counted(const Operand& operand, const Sheets& cells,
                           value::FnRef<value::Flow(const Value&, std::uint64_t)> visitor);

struct Rectangle {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<Value> values;
};
// A reference's cells in visit order; nothing for other operands.
std::optional<Rectangle> reference_rectangle(const Operand& operand, const Sheets& cells);

// Every value read strictly as a number: empty kinds 0, numbers themselves; a text or a
// logical is an error of `kind` with detail 1; an error value is itself.
tl::expected<std::vector<double>, ExcelError> strict_numeric_collection(const Operand& operand, const Sheets& cells,
                                                                        value::ErrorValue kind);

// The numbers an aggregate (SUM, AVERAGE, ...) takes from one argument, each with how many
// cells hold it (an array's repeated part past its stored values comes once with its count).
// A direct scalar counts as a number if it reads as one (#VALUE! otherwise); the values of
// arrays and references count only when they are numbers, and their first error stops the walk.
std::optional<ExcelError> visit_aggregate_numbers_at(const Operand& operand, const Sheets& cells,
                                                     const DateSettings& settings,
                                                     value::FnRef<void(double, std::uint64_t)> visitor);

}  // namespace calc::coerce
