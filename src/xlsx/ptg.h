#pragma once
// Formulas of .xlsb workbooks: BIFF12 parsed formulas (tokens in reverse Polish order and their
// extra data) turned back into the A1 formula text the rest of the system parses, or refused
// with the reason.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace xlsx::ptg {

// One built-in function: its name, its number in the file format's function table, and how
// many arguments a fixed-count call token passes (0 for functions that take a variable number
// of arguments, which files call with the variable-count token, and for those that take none).
struct Function {
  std::string_view name;
  std::uint16_t id;
  std::uint8_t fixed;
};

// The built-in functions this reader knows, in ascending order of id.
extern const std::span<const Function> FUNCTIONS;

// The function with this id (its low 15 bits), or nothing.
const Function* function(std::uint16_t id);

// Whether a function takes no arguments at all (NA, PI, TRUE, FALSE, RAND, NOW, TODAY).
bool takes_none(const Function& f);

// One entry of the external-sheet table: the workbook (0 for this workbook, k for the k-th
// external workbook) and the first and last sheet indexes.
struct Xti {
  std::uint32_t book = 0;
  std::int32_t first = 0;
  std::int32_t last = 0;
  friend bool operator==(const Xti&, const Xti&) = default;
};

// What a formula's tokens point into. A defined name that could not be read keeps its place
// as an empty entry, so the names after it keep their indexes.
struct Context {
  std::vector<std::string> sheets;
  std::vector<Xti> xti;
  std::vector<std::optional<std::string>> names;
  // Sheet names of external workbook k at index k - 1, as far as the workbook lists them.
  std::vector<std::vector<std::string>> external_sheets;
  std::uint32_t base_row = 0;
  std::uint32_t base_col = 0;
};

// Why a formula was refused.
struct UnsupportedFunction {
  std::uint16_t id;
  friend bool operator==(const UnsupportedFunction&, const UnsupportedFunction&) = default;
};
struct UnsupportedToken {
  std::uint8_t token;
  friend bool operator==(const UnsupportedToken&, const UnsupportedToken&) = default;
};
struct Malformed {
  std::string_view reason;
  friend bool operator==(const Malformed&, const Malformed&) = default;
};
using Bail = std::variant<UnsupportedFunction, UnsupportedToken, Malformed>;

// "unsupported function id 400", "unsupported token 0x18", "malformed token stream: {reason}".
std::string text(const Bail& bail);

// An entry of the operand stack: its text and how tightly it binds (1 comparisons ... 9
// references, constants, calls and parenthesised expressions).
struct Operand {
  std::string text;
  std::uint8_t precedence = 9;
};

// The formula text (without "=") of a token stream and its extra data.
tl::expected<std::string, Bail> decompile(std::span<const std::uint8_t> tokens, std::span<const std::uint8_t> extra,
                                          const Context& context);

// A read text and the offset just after it, or the reason the bytes ran out.
using Read = tl::expected<std::pair<std::string, std::size_t>, std::string_view>;

// A cell reference of 6 bytes at `at` (row, then column with its relative flags); with
// `relative_to_base` its relative parts are offsets from the base cell.
Read read_loc(std::span<const std::uint8_t> bytes, std::size_t at, std::uint32_t base_row, std::uint32_t base_col,
              bool relative_to_base);
// An area of 12 bytes at `at` (first row, last row, first column, last column).
Read read_area(std::span<const std::uint8_t> bytes, std::size_t at, std::uint32_t base_row, std::uint32_t base_col,
               bool relative_to_base);
// A string with a 16-bit count of UTF-16 code units.
Read read_wide(std::span<const std::uint8_t> bytes, std::size_t at);

// The text of a worksheet error code: #NULL!, #DIV/0!, #VALUE!, #NAME?, #NUM!, #N/A, and
// #REF! for every other code.
std::string_view error_text(std::uint8_t code);

// Column letters of a zero-based column (0 A, 26 AA, 16383 XFD).
std::string col_name(std::uint32_t col);
// The sheet prefix, "!" included, of an external-sheet index.
std::string sheet_prefix(std::uint16_t index, const Context& context);
// A sheet name as it must stand before "!", quoted when it has to be.
std::string quote_sheet(std::string_view name);
// A number as the readers write it: integers below 1e15 without a point, anything else in the
// shortest positional form that reads back the same; "inf", "-inf", "NaN".
std::string num_text(double x);

}  // namespace xlsx::ptg
