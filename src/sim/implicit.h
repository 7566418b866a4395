#pragma once
// The implicit random draws of a run: the values that RAND, RANDBETWEEN and RANDARRAY calls
// of the model get in each trial. Every draw's value depends only on the run's seed, the
// trial and the draw's name, so any worker evaluating any trial gets the same number. The
// draws the base calculation recorded get pre-drawn columns, stratified like the run's
// assumptions, up to a budget; every other draw gets a keyed hash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "calc/sheet/volatiles.h"
#include "engine_core/reference/cell.h"
#include "sim/sampler.h"

namespace sim::implicit {

using calc::volatiles::Draw;
using engine_core::graph::CellId;

// How many draws get pre-drawn columns: about 4,194,304 values per run, at most 1,024
// columns, and under Quasi-Monte Carlo only the Sobol dimensions the assumptions leave.
[[nodiscard]] std::size_t budget(std::uint64_t trials, std::size_t assumptions, pipeline::Sampling sampling) noexcept;

// The draws that get columns, in the order they were first recorded, with their cells.
struct Layout {
  std::vector<Draw> draws;
  std::vector<CellId> cells;
  std::size_t overflow = 0;  // further distinct draws beyond the budget

  static Layout from_record(std::span<const Draw> recorded, std::size_t budget,
                            const std::function<CellId(const Draw&)>& cell_of);
  // Keeps the draws the predicate accepts, in order; the overflow stays.
  void retain(const std::function<bool(const Draw&, const CellId&)>& keep);
};

// The hash value of a draw in a trial: a double in (0, 1).
[[nodiscard]] double keyed(std::uint64_t seed, std::uint64_t trial, const Draw& draw) noexcept;

// The simulation's random source, shared read-only by every worker of a run.
class Source final : public calc::volatiles::RandomSource {
 public:
  // Column k holds the trials' values of the layout's draw k.
  Source(std::uint64_t seed, const Layout& layout, std::vector<std::vector<double>> columns);

  // The recorded draw's column value for the trial when there is one (and it lies in (0, 1)),
  // else `keyed`.
  double uniform(std::uint64_t trial, const Draw& draw) const override;

 private:
  struct Slot {
    Draw draw;
    std::uint32_t column = 0;
    bool used = false;
  };
  const Slot* find(const Draw& draw) const noexcept;

  std::vector<std::vector<double>> columns_;
  std::vector<Slot> slots_;  // open addressing, a power of two, at most half full
  std::uint64_t seed_ = 0;
};

}  // namespace sim::implicit

namespace sim::pipeline {

// One column of `trials` uniform numbers per layout draw; draw k continues the assumptions'
// dimensions (Sobol dimension assumptions + k under Quasi-Monte Carlo).
[[nodiscard]] tl::expected<std::vector<std::vector<double>>, std::string> implicit_draws(
    const implicit::Layout& layout, std::uint64_t trials, std::uint64_t seed, Sampling sampling,
    std::size_t assumptions);

}  // namespace sim::pipeline
