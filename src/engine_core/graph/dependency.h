#pragma once
// Which cells a formula reads.
//
// The hard precedents of a formula are the single cells and rectangles whose values every
// evaluation needs and that are known before it runs; only they constrain the recalculation
// order. A reference used only as a reference (the argument of ROW, the base of OFFSET, the
// table of INDEX) or computed while the formula runs is not one: the evaluator resolves what
// it reads, and the graph's influence collection records it as a soft read.
//
// The module also holds the small rules the influence collection shares: the static area of
// an expression, the join of two range corners, the key and value parts of a VLOOKUP or
// HLOOKUP table, and the names of the functions that return references.
//
// Nothing here fails: whatever does not resolve (an unknown sheet, an undefined name, a
// reference that leaves the grid) contributes nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "engine_core/text/ast.h"
#include "engine_core/model/book_set.h"
#include "engine_core/reference/books.h"
#include "engine_core/reference/cell.h"

namespace engine_core::dependency {

// Names are followed at most this many levels deep (a name whose definition is a name, ...).
inline constexpr unsigned kNameDepth = 8;

// A rectangle known before evaluation: its sheet, first column and row, and size (at least 1).
struct StaticArea {
  books::SheetKey sheet;
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;

  graph::Area area() const { return graph::Area{sheet, col, row, col + width - 1, row + height - 1}; }
  friend bool operator==(const StaticArea&, const StaticArea&) = default;
};

// The hard precedents of a formula tree evaluated at a location: `cells` and `areas` of the
// record are filled, nothing else.
graph::Refs hard_precedents(const ast::Expr& tree, const books::At& at);

// Adds the hard precedents of one node (and its children) to the record. With
// `reference_only` set, a cell or range reached directly (through groups and names only) is
// not recorded.
void collect(const ast::Expr& tree, const books::At& at, unsigned depth, bool reference_only, graph::Refs& out);
// The rules of a call node: which arguments are read, which are used only as references.
void collect_call(const ast::Call& call, const books::At& at, unsigned depth, graph::Refs& out);

// Whether collection reads every argument of a call of this name (ASCII upper case) as a plain
// value, whatever the argument count: false for the calls it treats apart (references only,
// lookup tables split into parts, value ranges resized, references built or joined) and for
// the calls that return a reference.
bool reads_arguments_as_values(std::string_view name);
// Whether the tree evaluates to a reference rather than to a value.
bool reference_source(const ast::Expr& tree, const books::At& at, unsigned depth);
// The first argument that a call of IF, IFS, CHOOSE, SWITCH, IFERROR or IFNA (name in ASCII
// upper case, storage prefixes removed) evaluates only where its other arguments lead: the
// branches, the alternatives, the later conditions, cases and results, the fallback. None for
// any other call, or a count the call does not take.
std::optional<std::size_t> first_lazy_argument(std::string_view name, std::size_t count);
// The tree with every argument that a lazy call evaluates only where its decision leads
// replaced by an omitted argument, so that what it reads is what every evaluation reads. An
// argument holding more than values, cells, ranges and calls (a name, a table, an external or
// 3-D reference, LET, LAMBDA, an applied expression, a memoised read) is kept as written, and
// so is the inside of LET and LAMBDA. Nothing when no argument was replaced.
std::optional<ast::Expr> without_lazy_arguments(const ast::Expr& tree);
// INDEX, _RANGE, OFFSET, XLOOKUP, INDIRECT (any ASCII case).
bool returns_reference(std::string_view name);
// OFFSET and INDIRECT (any ASCII case): the reference they return cannot be bounded.
bool unbounded_reference(std::string_view name);

// The cell a reference names from the location, or the rectangle a range covers; nothing when
// the sheet does not resolve or the reference leaves the grid.
std::optional<graph::CellId> cell_at(const reference::CellRef& ref, const books::At& at);
std::optional<graph::Area> range_at(const reference::RangeRef& ref, const books::At& at);

// Whether a call looks only at where its reference is, never at what the cells hold: ROW,
// ROWS, COLUMN, COLUMNS, AREAS and ISREF with one argument, and CELL with two whose info type
// is a text literal asking for a position ("address", "col", "row", "filename", "width",
// "coord"). `name` is in ASCII upper case.
bool reads_position_only(std::string_view name, std::span<const ast::Expr> args);
// Whether CELL's info type (any ASCII case) asks only for a position.
bool positional_info_type(std::string_view info);

// The tree with its enclosing parentheses removed.
const ast::Expr& ungrouped(const ast::Expr& tree);

// The rectangle a cell, range or name of one stands for at the location.
std::optional<StaticArea> static_area(const ast::Expr& tree, const books::At& at, unsigned depth);
// The smallest area holding the two corner arguments of a "_RANGE" join on one sheet.
std::optional<graph::Area> range_join(std::span<const ast::Expr> args, const books::At& at, unsigned depth);
// For a VLOOKUP or HLOOKUP whose table is static and whose index is a literal in range: the
// key slice and the result slice it reads.
std::optional<std::array<graph::Area, 2>> lookup_slices(std::string_view name, std::span<const ast::Expr> args,
                                                        const books::At& at, unsigned depth);
// For a VLOOKUP or HLOOKUP with a static table: its key part and its value part.
std::optional<std::pair<graph::Area, graph::Area>> table_parts(std::string_view name, std::span<const ast::Expr> args,
                                                               const books::At& at, unsigned depth);
// SUMIF and AVERAGEIF read their value range with the shape of their criteria range: appends
// that resized range to `areas` and returns true, or returns false when either is not static
// or the resized range would leave the grid.
bool collect_offset_value_range(const ast::Expr& criteria, const ast::Expr& values, const books::At& at, unsigned depth,
                                graph::Refs& out);

}  // namespace engine_core::dependency
