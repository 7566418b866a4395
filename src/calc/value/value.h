#pragma once
// Worksheet values, arrays of values, the areas of cells an expression names, and the
// operands that arguments evaluate to before anyone decides which of these is wanted.
//
// Values are immutable once built; text and array storage are shared and reference-counted,
// so copying a value, an array or an operand never copies characters or cells.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/reference/value.h"
#include "engine_core/text/ast.h"

namespace calc::sheet {
// Index of a sheet in the model's sheet-name table.
using SheetId = std::uint16_t;
// Never a sheet: the origin sheet of an error that has no origin.
inline constexpr SheetId kNoSheet = 0xFFFF;
}  // namespace calc::sheet

namespace calc::value {

using engine_core::ast::ErrorValue;

// A non-owning reference to a callable, for visitors on hot paths: unlike std::function it
// never allocates. The callable must outlive the call it is passed to.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>>>
  FnRef(F&& f)  // NOLINT: implicit on purpose, like a function pointer
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// What a visitor answers after each value.
enum class Flow : std::uint8_t { Continue, Stop };

// Why an error was made. The detail never changes how an error propagates.
enum Detail : std::uint8_t {
  kNoDetail = 0,
  kWrongKind = 1,      // a value of the wrong kind or shape where one value was wanted
  kXorText = 2,        // a text argument of XOR that reads as no logical
  kElementWise = 3,    // made on the element-wise call path
  kDomain = 4,         // an argument outside the function's domain
  kArgCount = 5,       // an argument count outside the signature
  kNoMatch = 6,        // a search found nothing
  kBareReference = 7,  // a reference reached the scalar evaluator
  kDivByZero = 8,      // division by zero, zero to a negative power
  kNotFinite = 9,      // a numeric result that is not finite
  kNeedsInput = 10,    // needs what the engine was not given (a refused cell, a random source)
  kNoFunction = 11,    // no family implements the called function
  kTooLarge = 12,      // a function would lay out more values than an array of the engine holds
};

// The payload of an error value: where it came from, why, and which error it is.
struct ExcelError {
  std::uint32_t origin_col = 0;
  std::uint32_t origin_row = 0;
  sheet::SheetId origin_sheet = sheet::kNoSheet;  // kNoSheet: no origin (column and row are then 0)
  std::uint8_t detail = kNoDetail;
  ErrorValue kind = ErrorValue::Value;

  static ExcelError of(ErrorValue kind, std::uint8_t detail = kNoDetail) {
    ExcelError e;
    e.kind = kind;
    e.detail = detail;
    return e;
  }
  bool has_origin() const { return origin_sheet != sheet::kNoSheet; }
  ExcelError at(std::uint32_t col, std::uint32_t row, sheet::SheetId sheet) const {
    ExcelError e = *this;
    e.origin_col = col;
    e.origin_row = row;
    e.origin_sheet = sheet;
    return e;
  }
  // "#DIV/0!", "#N/A", ...; the catch-all kind shows "#ERROR!".
  std::string_view text() const { return engine_core::ast::error_text(kind); }

  friend bool operator==(const ExcelError&, const ExcelError&) = default;
};

// Shared immutable UTF-8 text. Copies share the characters; equality compares them.
class Text {
 public:
  Text();  // the empty text
  explicit Text(std::string s) : p_(std::make_shared<const std::string>(std::move(s))) {}
  explicit Text(std::string_view s) : Text(std::string(s)) {}

  std::string_view view() const { return *p_; }
  const std::string& str() const { return *p_; }
  bool shares(const Text& o) const { return p_ == o.p_; }

  friend bool operator==(const Text& a, const Text& b) { return a.p_ == b.p_ || *a.p_ == *b.p_; }

 private:
  std::shared_ptr<const std::string> p_;
};

// Nothing there: an absent or empty cell, an omitted argument, the top-left of an empty array.
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
// A blank that has passed through a value operation (unary plus of a blank, a blank caught by
// IFERROR). Every coercion treats it like Empty; a few functions tell them apart.
struct EmptyResult {
  friend bool operator==(const EmptyResult&, const EmptyResult&) = default;
};

// One worksheet value. The variant order is the tag order other code relies on.
class Value {
 public:
  using Variant = std::variant<Empty, EmptyResult, double, Text, bool, ExcelError>;
  enum class Kind : std::uint8_t { Empty, EmptyResult, Number, Text, Logical, Error };

  Value() = default;
  Value(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit on purpose

  static Value empty() { return Value(); }
  static Value empty_result() { return Value(EmptyResult{}); }
  static Value number(double x) { return Value(Variant(std::in_place_type<double>, x)); }
  static Value text(std::string s) { return Value(Text(std::move(s))); }
  static Value text(std::string_view s) { return Value(Text(s)); }
  static Value text(const char* s) { return Value(Text(std::string_view(s))); }
  static Value text(Text t) { return Value(std::move(t)); }
  static Value logical(bool b) { return Value(Variant(std::in_place_type<bool>, b)); }
  static Value error(ExcelError e) { return Value(e); }
  static Value error(ErrorValue kind, std::uint8_t detail = kNoDetail) { return Value(ExcelError::of(kind, detail)); }

  // A value from a cell value stored in a workbook file: error texts that are none of the
  // known literals become the catch-all kind; the text is copied into new shared storage.
  static Value from_scalar(const engine_core::value::Scalar& s);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_error() const { return kind() == Kind::Error; }
  // Empty or EmptyResult.
  bool is_empty_kind() const { return v_.index() <= 1; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  const Variant& get() const { return v_; }

  // Empty and EmptyResult become the number 0, as they do when placed in an array result.
  Value into_array_cell() const { return is_empty_kind() ? number(0) : *this; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

// The cells of an array past its stored values. Whole columns and rows are read only as far
// as the sheet is written; the rest of such an array, and of what operators and lifted calls
// compute from it, repeats along the padded side, so it is kept once: one value per stored
// column for every row past the stored rows, one per stored row for every column past the
// stored columns, and one for the cells past both.
struct Pad {
  std::vector<Value> below;
  std::vector<Value> right;
  Value corner;
  friend bool operator==(const Pad&, const Pad&) = default;
};

struct Stacked;

// A rectangle of values stored row by row, with shared storage.
struct Array {
  std::shared_ptr<const std::vector<Value>> values;
  std::size_t rows = 0;
  std::size_t columns = 0;
  // `values` holds, after the rows × columns stored values, the values past them (`Pad`:
  // below, right, corner, those of them the shape has); without them those cells are empty.
  bool pad_stored = false;
  // The array's whole shape goes this far past the stored rows and columns (whole columns
  // and rows read only as far as the sheet is written). Code that reads only the stored
  // values sees the written part, as it always did; code whose answer depends on the size
  // reads the whole shape through `full_rows`, `full_columns` and `at`.
  std::uint32_t more_rows = 0;
  std::uint32_t more_columns = 0;
  // As a function's value input outside an array formula only the top-left value counts.
  bool first_cell_input = false;
  // A function handed on one of its argument's arrays (LET, INDEX, IF, CHOOSE, ...).
  bool passed_on = false;
  // The array stands for one value, not an array result.
  bool single_value = false;
  // Set, the array is its pieces laid end to end (`Stacked`), and its own fields hold only its
  // whole shape: rows and columns 0, the rest in more_rows and more_columns. Only the element
  // by element steps of the evaluator (operators and lifted calls) meet such an array; every
  // other reader is handed it laid out.
  std::shared_ptr<const Stacked> stacked;

  // An array result of rows × columns values in row-major order; all flags clear.
  static Array make(std::size_t rows, std::size_t columns, std::vector<Value> values);
  // A 1×1 array result.
  static Array scalar(Value v);
  // A 1×1 array that stands for a single value.
  static Array value_result(Value v);
  // An error that stands for the whole result.
  static Array failure(Value error) { return value_result(std::move(error)); }
  // Outside an array formula an array marked first-cell-input is cut to its first value.
  static Array value_input(const Array& a, bool in_array_formula);

  std::span<const Value> cells() const {
    if (!values) return {};
    const std::span<const Value> all(*values);
    return pad_stored ? all.first(std::min(all.size(), rows * columns)) : all;
  }
  // The first value, Empty for an array without values.
  const Value& first() const;
  // The first value of the whole shape: a stack's read through its pieces as `at` reads any
  // of its cells (a piece empty along the stacking skipped, one empty across #N/A).
  Value top_left() const { return stacked ? at(0, 0) : first(); }

  std::size_t full_rows() const { return rows + more_rows; }
  std::size_t full_columns() const { return columns + more_columns; }
  bool padded() const { return more_rows != 0 || more_columns != 0; }
  // One value by its whole shape (a 1×1 stored part of a whole column's array is not).
  bool one_cell() const { return rows == 1 && columns == 1 && !padded(); }
  // The value at (row, column) of the whole shape; the caller keeps inside it.
  Value at(std::size_t row, std::size_t column) const;
  // The values past the stored ones (empty parts for the sides the shape does not pad).
  Pad pad() const;
  // The stored values with a whole shape of full_rows × full_columns (at least the stored
  // shape), the cells past them empty; flags kept.
  Array padded_to(std::size_t full_rows, std::size_t full_columns) const;
  // The same with the values past the stored ones: `past.below` one per stored column,
  // `past.right` one per stored row, `past.corner`, as far as the shape has them.
  Array padded_to(std::size_t full_rows, std::size_t full_columns, const Pad& past) const;
  // The stored values alone, as an array of their own shape; flags kept.
  Array stored() const;
};

// Arrays laid one after another, down (rows of each below the last's) or across: a whole
// column stacked between other pieces keeps its repeated part once instead of a million rows.
// Across the stacking a piece narrower than the widest reads #N/A past its own extent.
struct Stacked {
  std::vector<Array> pieces;
  bool vertical = true;
  // The array of the pieces' whole shape (rows and columns 0; see `Array::stacked`).
  static Array of(std::vector<Array> pieces, bool vertical);
  // The piece's lines along the stacking and its extent across it.
  std::size_t lines(const Array& piece) const { return vertical ? piece.full_rows() : piece.full_columns(); }
  std::size_t extent(const Array& piece) const { return vertical ? piece.full_columns() : piece.full_rows(); }
};

// Every value of the array's whole shape with how many cells hold it, each cell counted once
// (a stack's through its pieces, #N/A where a piece is narrower than the stack):
// every stored row followed by its value past the stored columns, then the values below the
// stored rows and the corner, so that the first occurrence of each value keeps row-major
// order while the repeated part costs one visit per stored row or column. Empty values past
// the stored part are visited too. True when the visit ran to the end.
bool visit_counted(const Array& a, FnRef<Flow(const Value&, std::uint64_t)> visitor);

// One cell of the engine: column, row (zero-based) and sheet.
struct CellId {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  sheet::SheetId sheet = 0;
  friend bool operator==(const CellId&, const CellId&) = default;
};

// One rectangle of cells on one sheet; bounds inclusive, first ≤ last.
struct Area {
  std::uint32_t first_col = 0;
  std::uint32_t first_row = 0;
  std::uint32_t last_col = 0;
  std::uint32_t last_row = 0;
  sheet::SheetId sheet = 0;

  static Area cell(std::uint32_t col, std::uint32_t row, sheet::SheetId sheet) { return {col, row, col, row, sheet}; }
  std::uint64_t rows() const { return std::uint64_t{last_row} - first_row + 1; }
  std::uint64_t columns() const { return std::uint64_t{last_col} - first_col + 1; }
  std::uint64_t size() const { return rows() * columns(); }
  bool is_cell() const { return first_col == last_col && first_row == last_row; }
  bool contains(std::uint32_t col, std::uint32_t row) const {
    return col >= first_col && col <= last_col && row >= first_row && row <= last_row;
  }
  friend bool operator==(const Area&, const Area&) = default;
};

// How a row is hidden.
enum class RowHidden : std::uint8_t { Other = 0, Filter = 1 };

// The formula cell an evaluation intersects with.
struct CellPos {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
};

// Whether a value is a refusal: an error that needs what the engine was not given (a refused
// cell, or a value computed from one).
inline bool is_refusal(const Value& v) {
  const auto* e = v.as<ExcelError>();
  return e != nullptr && e->detail == kNeedsInput;
}

// The cell-reading interface of the evaluator (implemented by the sheet store).
//
// Reads are tracked: every value a read hands out passes `note_read`, which remembers the
// first refusal met. The run loop clears the mark before a step and refuses the step when a
// read met one, whatever its formula made of the value (IFERROR, COUNT, a criterion, a
// lookup's probe), so no function has to pass refusals on by itself. Only cells actually
// read count: an IF branch not taken, or the cells past where a search stopped, read nothing.
class Sheets {
 public:
  virtual ~Sheets() = default;

  // Remembers `v` when it is the first refusal read since the mark was last taken.
  void note_read(const Value& v) const {
    if (is_refusal(v) && !refused_read_) refused_read_ = *v.as<ExcelError>();
  }
  // Remembers a refusal met earlier (a memoised result handed out again) unless one is held.
  void note_refusal(const std::optional<ExcelError>& e) const {
    if (e && !refused_read_) refused_read_ = e;
  }
  // The first refusal read since the last take, and a clear mark.
  std::optional<ExcelError> take_refused_read() const { return std::exchange(refused_read_, std::nullopt); }
  // Every cell of the area, row by row, left to right, absent cells as Empty, until the
  // visitor answers Stop. True when the visit ran to the end. Whole columns and whole rows
  // are read only as far as the sheet's last used row or column: a reference keeps its
  // whole extent, reading it never costs more than the sheet holds.
  virtual bool visit(const Area& area, FnRef<Flow(const Value&)> visitor) const = 0;
  // (largest column, largest row) ever written on the sheet.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> extent(sheet::SheetId sheet) const = 0;
  virtual std::optional<RowHidden> row_hidden(sheet::SheetId sheet, std::uint32_t row) const = 0;
  virtual bool is_aggregate_formula(const CellId& cell) const = 0;
  // Like visit, with the id of each cell.
  virtual bool visit_cells(const Area& area, FnRef<Flow(const CellId&, const Value&)> visitor) const = 0;
  // The value of the area's top-left cell.
  virtual Value read_one(const Area& area) const = 0;
  // The area read whole, in visit order (whole columns and rows cut as for visit).
  virtual Array read(const Area& area) const = 0;
  // The part of the area that visit and read go through.
  virtual Area readable(const Area& area) const = 0;
  // Every cell of the area in visit's order, the area taken whole (whole columns and rows
  // are not cut), where a run of cells that hold nothing is told once: the id of its first
  // cell, an empty value and the number of cells in it (a run may go on across rows). Its
  // cost follows the cells the sheet holds, not the size of the area: a whole sheet whose
  // used range reaches the grid's far corner costs what its few cells cost.
  virtual bool visit_held(const Area& area, FnRef<Flow(const CellId&, const Value&, std::uint64_t)> visitor) const = 0;
  // The smallest area holding every cell of `area` whose value is not empty (empty text
  // counts as a value), or nothing when there is none; found from the cells the store holds,
  // so that its cost is bounded by them and not by the size of the area.
  virtual std::optional<Area> held_bounds(const Area& area) const = 0;

 private:
  // One store serves one worker at a time; the mark belongs to the step being evaluated.
  mutable std::optional<ExcelError> refused_read_;
};

// What an argument or sub-expression evaluates to.
class Operand {
 public:
  struct Scalar {
    Value value;
    friend bool operator==(const Scalar&, const Scalar&) = default;
  };
  struct Reference {
    Area area;
    friend bool operator==(const Reference&, const Reference&) = default;
  };
  // A multi-area reference such as (A1:B2,D4); never empty.
  struct Union {
    std::vector<Area> areas;
    friend bool operator==(const Union&, const Union&) = default;
  };
  using Variant = std::variant<Scalar, Array, Reference, Union>;
  enum class Kind : std::uint8_t { Scalar, Array, Reference, Union };

  Operand() = default;
  Operand(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit on purpose
  static Operand scalar(Value v) { return Operand(Scalar{std::move(v)}); }
  static Operand array(Array a) { return Operand(std::move(a)); }
  static Operand reference(Area a) { return Operand(Reference{a}); }
  static Operand union_of(std::vector<Area> areas) { return Operand(Union{std::move(areas)}); }
  // A single-value array becomes a Scalar of its value; any other array stays an Array.
  static Operand built(const Array& a);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  const Variant& get() const { return v_; }

  // (rows, columns); a Scalar and a Union count as 1×1.
  std::pair<std::uint64_t, std::uint64_t> shape() const;
  // The same with an array's whole shape, its part past the stored values included.
  std::pair<std::uint64_t, std::uint64_t> whole_shape() const;
  Value top_left(const Sheets& cells) const;
  // The one value the operand yields at the formula cell (implicit intersection).
  Value single_at(const Sheets& cells, std::optional<CellPos> current) const;
  // Under the strict flag (array formulas) a multi-cell reference is #VALUE! instead of intersecting.
  Value reference_scalar_at(const Sheets& cells, std::optional<CellPos> current, bool strict) const;
  // What TRANSPOSE reads.
  Operand transpose_input(const Sheets& cells, std::optional<CellPos> current, bool whole) const;
  // The half-open rectangle [first_row, end_row) × [first_col, end_col) from the top-left
  // (of an array's whole shape; the part of it past the stored values kept once).
  Operand select_rectangle(std::uint64_t first_row, std::uint64_t end_row, std::uint64_t first_col,
                           std::uint64_t end_col) const;
  // An Array gives its first value; every other operand is given back.
  std::variant<Operand, Value> into_array_top_left() const;
  // A single blank (cell, scalar or 1×1 array) becomes a Scalar holding EmptyResult.
  Operand promote_single_blank(const Sheets& cells) const;
  // Length in UTF-16 code units of a Scalar text; nothing for other operands.
  std::optional<std::size_t> scalar_text_utf16_len() const;

  friend bool operator==(const Operand&, const Operand&) = default;

 private:
  Variant v_;
};

// Array storage compares by content.
inline bool operator==(const Array& a, const Array& b) {
  if (a.rows != b.rows || a.columns != b.columns || a.first_cell_input != b.first_cell_input ||
      a.passed_on != b.passed_on || a.single_value != b.single_value || a.more_rows != b.more_rows ||
      a.more_columns != b.more_columns)
    return false;
  if (a.padded() && !(a.pad() == b.pad())) return false;
  const auto x = a.cells();
  const auto y = b.cells();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

// UTF-16 code units of a UTF-8 text (characters outside the basic plane count 2).
std::size_t utf16_length(std::string_view text);
// The longest text a cell holds, in characters; longer text results are #VALUE!.
constexpr std::size_t kMaxTextChars = 32767;

}  // namespace calc::value
