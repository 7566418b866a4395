#pragma once
// The bound on an array's whole shape. Whole columns and rows are stored only as far as the
// sheet is written, but what is computed from them cell by cell has their whole shape: BETAINV
// over the rows 100:45000 is 735 million values. An array past the bound is refused at once
// (the refusal names its size), never computed for minutes; no real model comes near it, and
// it is never more than the grid's cells.

#include <cstdint>
#include <optional>

#include "calc/eval/eval.h"

namespace calc::eval_array {

inline constexpr std::uint64_t kGridCells = std::uint64_t{1048576} * 16384;
inline constexpr std::uint64_t kMostElements = 100'000'000;
// Results of at most this many values are laid out whole, as an ordinary array is, even where
// a part of them repeats.
inline constexpr std::uint64_t kLaidOutWhole = 65536;

// The bound, kMostElements unless set.
std::uint64_t most_elements();
// Sets the bound (kept within the grid's cells) and returns the one it replaces.
std::uint64_t set_most_elements(std::uint64_t most);
// The refusal of an array whose whole shape is rows × columns, past the bound, or nothing.
std::optional<eval::Unsupported> too_many(std::uint64_t rows, std::uint64_t columns);

// Whether VSTACK and HSTACK keep a large stack whose repeated lines lie between its pieces as
// those pieces (`value::Stacked`), as they do unless set otherwise (to compare the answers with
// the stack laid out whole). Sets it and returns the setting it replaces.
bool stacks_kept();
bool set_stacks_kept(bool kept);

}  // namespace calc::eval_array
