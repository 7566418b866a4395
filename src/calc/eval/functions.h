#pragma once
// What every function family works with: the family dispatcher's shape, the single value of
// an argument, arguments read as numbers, logicals and integers with the worksheet's
// defaults, the numbers of an aggregate with Excel's order of errors, paired numbers of two
// ranges, the first error of a collection, the numeric conditioners that make results agree
// with Excel's 15-digit display and summation, and the per-thread argument lists that keep
// a call free of allocation once warmed up.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "calc/value/coerce.h"
#include "calc/value/quirks.h"
#include "calc/sheet/sheet.h"
#include "calc/value/value.h"

namespace calc::functions {

using value::ExcelError;
using value::Operand;
using value::Value;

// A family's one entry point: the upper-case function name, the evaluated arguments, one
// single value per argument (`scalar` of it, same order) and the evaluation context. Each
// dispatcher matches the name itself.
using Dispatcher = Value (*)(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
                             const sheet::Ctx& ctx);

// The wanted thing, or the worksheet error a function gives instead.
template <class T>
using Read = tl::expected<T, ExcelError>;

// ---- Per-thread argument lists ----

namespace pool {
// The list pushed last on this thread's pool (a new one when the pool is empty), emptied,
// with room for `reserve` elements.
void take(std::vector<Operand>& out, std::size_t reserve);
void take(std::vector<Value>& out, std::size_t reserve);
// Drops the elements and pushes the emptied list, storage kept, on this thread's pool; once
// the thread's pool is gone (the thread is ending) the list is simply freed.
void give(std::vector<Operand>& list);
void give(std::vector<Value>& list);
// How many free lists this thread's pools hold (for tests).
std::size_t free_operand_lists();
std::size_t free_value_lists();
}  // namespace pool

// A list taken from the thread's pool for the length of one call and given back when it ends.
template <class T>
class PooledList {
 public:
  explicit PooledList(std::size_t reserve = 0) { pool::take(items_, reserve); }
  ~PooledList() {
    if (owned_) pool::give(items_);
  }
  PooledList(PooledList&& o) noexcept : items_(std::move(o.items_)), owned_(o.owned_) { o.owned_ = false; }
  PooledList(const PooledList&) = delete;
  PooledList& operator=(const PooledList&) = delete;
  PooledList& operator=(PooledList&&) = delete;

  std::vector<T>& items() { return items_; }
  const std::vector<T>& items() const { return items_; }
  std::span<const T> view() const { return items_; }

 private:
  std::vector<T> items_;
  bool owned_ = true;
};
using OperandBuf = PooledList<Operand>;
using ValueBuf = PooledList<Value>;

// ---- Single values of arguments ----

// The one value an argument stands for. A multi-cell reference outside array evaluation
// meets the formula cell by implicit intersection: the cell in the formula's row (one
// column), in its column (one row), or the formula cell itself (two dimensions); no such
// cell gives #VALUE! (detail 1). Everything else is read by `coerce::scalar_value`.
Value scalar(const Operand& operand, const sheet::Ctx& ctx);
// The operand as an array: an array shared as it is, a scalar as 1×1, a reference read
// whole, a union a 1×1 array holding #VALUE!.
value::Array materialize(const Operand& operand, const sheet::Ctx& ctx);

// A value read as a number: an error gives itself, empty kinds 0, logicals 1 or 0, a text
// the number it reads as in the workbook's date system (#VALUE!, detail 1, when none).
Read<double> number_of(const Value& v, const sheet::Ctx& ctx);
// `number_of`, except that a logical is #VALUE! (detail 1): the engineering, complex-number,
// error-function, Bessel and MULTINOMIAL arguments take no TRUE or FALSE as 1 or 0.
Read<double> number_not_logical(const Value& v, const sheet::Ctx& ctx);
// `scalar` of the operand, read as a number.
Read<double> scalar_number(const Operand& operand, const sheet::Ctx& ctx);
// The default when `index` is past the values; else values[index] read as a number (an
// omitted argument inside the list is Empty and reads as 0).
Read<double> optional_value_number(std::span<const Value> values, std::size_t index, const sheet::Ctx& ctx,
                                   double default_value);
// The default when `index` is past the operands; else `scalar` of operands[index] as a logical.
Read<bool> optional_scalar_logical(std::span<const Operand> operands, std::size_t index, bool default_value,
                                   const sheet::Ctx& ctx);
// The default when `index` is past the values; else values[index] read as a number,
// truncated toward zero and saturated to 64 bits (NaN gives 0).
Read<std::int64_t> optional_value_truncated_integer(std::span<const Value> values, std::size_t index,
                                                    std::int64_t default_value, const sheet::Ctx& ctx);

// ---- Collections ----

// Every value of the operand in order (a reference's blanks as Empty, a union's areas in
// order) until the visitor answers Stop; true when the visit ran to the end.
bool visit(const Operand& operand, const sheet::Ctx& ctx, value::FnRef<value::Flow(const Value&)> visitor);
// Every value of the operand's whole shape with how many cells hold it
// (`coerce::visit_operand_counted`): for what counts or tests cells, so that the cells past a
// sheet's written part and an array's repeated part count as many times as they stand for,
// at the cost of what the sheets hold.
bool visit_counted(const Operand& operand, const sheet::Ctx& ctx,
                   value::FnRef<value::Flow(const Value&, std::uint64_t)> visitor);
// `visit` for a visitor that passes over empty values: a reference's runs of cells holding
// nothing are not told, so that whole columns and sheets cost the cells their sheets hold.
bool visit_skipping_empty(const Operand& operand, const sheet::Ctx& ctx,
                          value::FnRef<value::Flow(const Value&)> visitor);

// The first error value of the collection operands (arrays, references, unions), in
// argument order; direct scalars are skipped.
std::optional<ExcelError> first_collection_error(std::span<const Operand> operands, const sheet::Ctx& ctx);
// The first error among the values.
std::optional<ExcelError> first_error(std::span<const Value> values);

// The part of a reference's area inside its sheet's written extent: every other cell of the
// area is empty. Nothing when the area holds no written cell.
std::optional<value::Area> written_part(const value::Area& area, const value::Sheets& cells);

// An operand as a rectangle of its own shape of which only the part that can hold values is
// read: a reference past its sheet's written extent is empty there, so reading costs what
// the sheet holds, never what the area spans. A union reads as a 1×1 #VALUE!.
//
// A large reference is read only as far as the box of the cells it holds: a whole column
// is not read down to a far cell of another column. Where even that box is mostly empty (a
// whole sheet holding a few cells and one in the grid's far corner) and the reader asks for
// it (`Sparse::Allowed`), only the cells held are kept, by position: reading then costs the
// cells held, whatever the area.
struct Grid {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  value::Array held;  // the top-left held.rows × held.columns part; the rest is empty
  // When set, `held` is unused: the cells held that are not empty, by ascending row-major
  // position of the operand's shape; every other position is empty.
  bool is_sparse = false;
  std::vector<std::pair<std::uint64_t, Value>> sparse;

  std::uint64_t size() const { return rows * columns; }
  // The value at a row-major position of the operand's shape.
  const Value& at(std::uint64_t position) const;
  // One past the last row-major position that can hold a value.
  std::uint64_t held_end() const;
  // Every position that may hold a value, ascending, with its value, until `visitor` answers
  // Stop (the positions not told are empty); true when the visit ran to the end.
  bool visit_held(value::FnRef<value::Flow(std::uint64_t, const Value&)> visitor) const;
  // The rows of the shape that may hold a value, ascending, each told once.
  bool visit_held_rows(value::FnRef<value::Flow(std::uint64_t)> visitor) const;
};
enum class Sparse : std::uint8_t { Never, Allowed };
Grid grid(const Operand& operand, const sheet::Ctx& ctx, Sparse sparse = Sparse::Never);

// Both grids' positions that may hold a value, ascending, each told once with the value of
// each grid there (empty where one holds nothing), until `visitor` answers Stop: what walking
// every position of equally long grids tells, at the cost of the cells they hold.
bool visit_held_pairs(const Grid& x, const Grid& y,
                      value::FnRef<value::Flow(std::uint64_t, const Value&, const Value&)> visitor);

// Equally long number lists of two ranges or arrays, position by position: a position
// where either holds an error gives that error (x first), a text in x longer than 255
// UTF-16 units #NUM!, and only positions where both hold numbers are kept. An error given
// directly as x or y is returned first; then a union is #VALUE!, and lists of different
// lengths #N/A, whatever errors they hold.
// References are paired by their own shapes: the cells past a sheet's written part are
// empty, so whole columns of differently filled sheets pair, at the cost of what they hold.
// Arrays computed from whole columns pair by their whole shapes: the pair their repeated
// parts make is kept once, as the last pair with the count of further positions it stands for.
struct Pairs {
  std::vector<double> x;
  std::vector<double> y;
  std::uint64_t last_repeats = 0;  // how many more times the last pair counts
  // The number of pairs, repeats included.
  double count() const { return static_cast<double>(x.size()) + static_cast<double>(last_repeats); }
  // How many times pair i counts.
  double weight(std::size_t i) const { return i + 1 == x.size() ? 1 + static_cast<double>(last_repeats) : 1; }
  friend bool operator==(const Pairs&, const Pairs&) = default;
};
Read<Pairs> numeric_pairs(const Operand& x, const Operand& y, const sheet::Ctx& ctx);

// ---- Aggregate folding ----

// The first pass of every aggregate, over the direct scalar arguments only: the first error
// or text that reads as no number (#VALUE!, detail 1) wins, then a text longer than 255
// UTF-16 units (#N/A).
std::optional<ExcelError> check_direct_arguments(std::span<const Operand> operands, const sheet::Ctx& ctx);

// The cell reader of the context; an empty store when the context has none.
const value::Sheets& cells_of(const sheet::Ctx& ctx);

// The most repeated numbers a fold lays out one by one for a step without a counted form
// (the repeated part of an array computed from whole columns); past it the fold gives #NUM!.
inline constexpr std::uint64_t kMaxRepeatsLaidOut = 4194304;

// An array computed from whole columns laid out value by value over its whole shape, its
// repeated part in place, for a reader that needs every value where it stands; nothing when
// the whole shape holds more than kMaxRepeatsLaidOut values. A function that cannot answer
// without it then gives `too_large_to_lay_out()`, which the call turns into the engine's
// refusal of an array of that size.
std::optional<value::Array> laid_out(const value::Array& a);
inline Value too_large_to_lay_out() { return Value::error(value::ErrorValue::Num, value::kTooLarge); }

// Appends `count` copies of x to `out` (a number held by many cells of an array computed from
// whole columns, laid out for a function that needs its numbers one by one); false, appending
// nothing, once the copies a call has laid out (`laid_out`) would pass kMaxRepeatsLaidOut.
bool append_repeated(std::vector<double>& out, double x, std::uint64_t count, std::uint64_t& laid_out);

// Folds every number an aggregate counts into `acc` with `step(acc, x)`: a direct argument
// counts as a number (its logical 1 or 0, an omitted one 0, its text the number it reads
// as); arrays, references and unions give only their numbers, and their first error ends
// the fold. Errors win in this order: the first direct error or unreadable text, a direct
// text too long, then the first error inside a collection. A number held by many cells (the
// repeated part of an array over whole columns) is folded once by `step(acc, x, count)` when
// the step has that form, else `count` times.
template <class Acc, class Step>
Read<Acc> fold_aggregate_numbers(std::span<const Operand> operands, const sheet::Ctx& ctx, Acc acc, Step step) {
  if (operands.empty()) return acc;
  if (auto e = check_direct_arguments(operands, ctx)) return tl::make_unexpected(*e);
  const auto settings = ctx.date_settings();
  const value::Sheets& cells = cells_of(ctx);
  std::uint64_t laid_out = 0;
  bool too_many = false;
  auto add = [&](double x, std::uint64_t count) {
    if constexpr (requires { step(acc, x, count); }) {
      if (count == 1)
        step(acc, x);
      else
        step(acc, x, count);
    } else {
      if (count > 1 && (too_many || (laid_out += count) > kMaxRepeatsLaidOut)) {
        too_many = true;
        return;
      }
      for (std::uint64_t i = 0; i < count; ++i) step(acc, x);
    }
  };
  for (const Operand& op : operands) {
    if (auto e = coerce::visit_aggregate_numbers_at(op, cells, settings, add)) return tl::make_unexpected(*e);
  }
  if (too_many) return tl::make_unexpected(ExcelError::of(value::ErrorValue::Num, value::kNotFinite));
  return acc;
}

// The step functions of the fold's instances.
namespace steps {
struct ProductCount {
  double product = 1;
  std::uint64_t count = 0;
};
struct SumCount {
  quirks::AdditiveAccumulator sum;
  std::uint64_t count = 0;
};
// The counted forms take a number held by `count` cells as one term.
// SUM
struct Sum {
  void operator()(quirks::AdditiveAccumulator& acc, double x) const { acc.add(x); }
  void operator()(quirks::AdditiveAccumulator& acc, double x, std::uint64_t count) const {
    acc.add(x * static_cast<double>(count));
  }
};
// SUMSQ: the square rounded to a double first.
struct SumSquares {
  void operator()(quirks::AdditiveAccumulator& acc, double x) const {
    const double square = x * x;
    acc.add(square);
  }
  void operator()(quirks::AdditiveAccumulator& acc, double x, std::uint64_t count) const {
    const double square = x * x;
    acc.add(square * static_cast<double>(count));
  }
};
// PRODUCT
struct Product {
  void operator()(ProductCount& acc, double x) const {
    acc.product = x * acc.product;
    ++acc.count;
  }
  void operator()(ProductCount& acc, double x, std::uint64_t count) const {
    acc.product = std::pow(x, static_cast<double>(count)) * acc.product;
    acc.count += count;
  }
};
// The averages.
struct Average {
  void operator()(SumCount& acc, double x) const {
    acc.sum.add(x);
    ++acc.count;
  }
  void operator()(SumCount& acc, double x, std::uint64_t count) const {
    acc.sum.add(x * static_cast<double>(count));
    acc.count += count;
  }
};
// The largest and smallest value; a NaN on one side yields the other (IEEE maxNum, minNum).
struct Largest {
  void operator()(std::optional<double>& acc, double x) const { acc = acc ? std::fmax(*acc, x) : x; }
  void operator()(std::optional<double>& acc, double x, std::uint64_t) const { (*this)(acc, x); }
};
struct Smallest {
  void operator()(std::optional<double>& acc, double x) const { acc = acc ? std::fmin(*acc, x) : x; }
  void operator()(std::optional<double>& acc, double x, std::uint64_t) const { (*this)(acc, x); }
};
// Gathering the numbers into a list.
struct Append {
  void operator()(std::vector<double>& acc, double x) const { acc.push_back(x); }
};
}  // namespace steps

// The numbers of all arguments by the aggregate rules, in argument order, cells of a
// reference row by row.
Read<std::vector<double>> gather(std::span<const Operand> operands, const sheet::Ctx& ctx);

// ---- Numeric conditioners ----

// A number as the spreadsheet sees it for comparison: 0, −0 and non-finite numbers
// unchanged, any other number rounded to 15 significant digits with its sign kept.
double as_excel_sees(double x);
// The magnitude of x as Excel shows it with 15 significant digits, without a sign:
// "0.3" for 0.1 + 0.2, "0.000012", "123456789012346000" for a 19-digit integer.
std::string decimal_15(double x);
// A running sum whose subnormal partial sums become 0 and whose final cancellation residue
// (below 8 units in the last place of the larger of the last two addends) becomes 0.
double sum_left_to_right(std::span<const double> numbers);

}  // namespace calc::functions
