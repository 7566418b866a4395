// Implicit random draws: budget, layout, pre-drawn columns and the keyed hash.

#include "sim/implicit.h"

#include <algorithm>
#include <utility>

#include "sim/rng.h"

namespace sim::implicit {

namespace {

using rng::kGolden;
using rng::mix;

// The bytes of "RAND()" followed by two zero bytes, most significant first.
constexpr std::uint64_t kTag = 0x52414E4428290000ull;
constexpr std::uint64_t kTotalValues = 4'194'304;
constexpr std::size_t kMostColumns = 1024;

std::uint64_t slot_hash(const Draw& d) noexcept {
  std::uint64_t h = mix(d.cell.sheet + kGolden);
  h = mix(h ^ ((std::uint64_t{d.cell.col} << 32 | d.cell.row) + kGolden));
  return mix(h ^ ((std::uint64_t{d.site} << 32 | d.ordinal) + kGolden));
}

}  // namespace

std::size_t budget(std::uint64_t trials, std::size_t assumptions, pipeline::Sampling sampling) noexcept {
  std::uint64_t b = kTotalValues / std::max<std::uint64_t>(trials, 1);
  if (sampling == pipeline::Sampling::Qmc) {
    b = std::min<std::uint64_t>(b, assumptions >= pipeline::kQmcDimensions ? 0 : pipeline::kQmcDimensions - assumptions);
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(b, kMostColumns));
}

Layout Layout::from_record(std::span<const Draw> recorded, std::size_t budget,
                           const std::function<CellId(const Draw&)>& cell_of) {
  Layout out;
  // The distinct draws seen so far, found through a small open-addressing table: a record
  // holds one entry per draw of the base run, which may be many.
  std::vector<const Draw*> seen(64, nullptr);
  std::size_t count = 0;
  for (const Draw& d : recorded) {
    if ((count + 1) * 2 > seen.size()) {
      std::vector<const Draw*> grown(seen.size() * 2, nullptr);
      for (const Draw* s : seen) {
        if (!s) continue;
        std::size_t i = slot_hash(*s) & (grown.size() - 1);
        while (grown[i]) i = (i + 1) & (grown.size() - 1);
        grown[i] = s;
      }
      seen = std::move(grown);
    }
    std::size_t i = slot_hash(d) & (seen.size() - 1);
    bool repeat = false;
    while (seen[i]) {
      if (*seen[i] == d) {
        repeat = true;
        break;
      }
      i = (i + 1) & (seen.size() - 1);
    }
    if (repeat) continue;
    seen[i] = &d;
    ++count;
    if (out.draws.size() < budget) {
      out.draws.push_back(d);
      out.cells.push_back(cell_of(d));
    } else {
      ++out.overflow;
    }
  }
  return out;
}

void Layout::retain(const std::function<bool(const Draw&, const CellId&)>& keep) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < draws.size(); ++i) {
    if (!keep(draws[i], cells[i])) continue;
    if (kept != i) {
      draws[kept] = draws[i];
      cells[kept] = std::move(cells[i]);
    }
    ++kept;
  }
  draws.resize(kept);
  cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(kept), cells.end());
}

double keyed(std::uint64_t seed, std::uint64_t trial, const Draw& draw) noexcept {
  std::uint64_t h = mix((seed ^ kTag) + kGolden);
  h = mix(h ^ kGolden) ^ mix(trial + kGolden);
  h = mix(h) ^ mix(std::uint64_t{draw.cell.sheet} + kGolden);
  h = mix(h) ^ mix((std::uint64_t{draw.cell.col} << 32 | draw.cell.row) + kGolden);
  h = mix(h) ^ mix((std::uint64_t{draw.site} << 32 | draw.ordinal) + kGolden);
  return (static_cast<double>(mix(h) >> 11) + 0.5) * 0x1p-53;
}

Source::Source(std::uint64_t seed, const Layout& layout, std::vector<std::vector<double>> columns)
    : columns_(std::move(columns)), seed_(seed) {
  const std::size_t n = std::min(layout.draws.size(), columns_.size());
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  slots_.resize(capacity);
  for (std::size_t k = 0; k < n; ++k) {
    const Draw& d = layout.draws[k];
    std::size_t i = slot_hash(d) & (capacity - 1);
    // A later duplicate of a draw takes the later column.
    while (slots_[i].used && !(slots_[i].draw == d)) i = (i + 1) & (capacity - 1);
    slots_[i] = Slot{d, static_cast<std::uint32_t>(k), true};
  }
}

const Source::Slot* Source::find(const Draw& draw) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_hash(draw) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used) return nullptr;
    if (s.draw == draw) return &s;
  }
}

double Source::uniform(std::uint64_t trial, const Draw& draw) const {
  if (const Slot* s = find(draw)) {
    const auto& column = columns_[s->column];
    // A value outside (0, 1) would break the engine's draws: such a column is not used.
    if (trial < column.size()) {
      const double u = column[static_cast<std::size_t>(trial)];
      if (u > 0 && u < 1) return u;
    }
  }
  return keyed(seed_, trial, draw);
}

}  // namespace sim::implicit

namespace sim::pipeline {

tl::expected<std::vector<std::vector<double>>, std::string> implicit_draws(const implicit::Layout& layout,
                                                                           std::uint64_t trials, std::uint64_t seed,
                                                                           Sampling sampling,
                                                                           std::size_t assumptions) {
  std::vector<std::vector<double>> columns;
  columns.reserve(layout.draws.size());
  for (std::size_t k = 0; k < layout.draws.size(); ++k) {
    rng::Rng generator((seed ^ 0x52414E4428290000ull) * rng::kGolden + k + 1);
    auto column = unit_column(trials, sampling, assumptions + k, generator);
    if (!column) return tl::make_unexpected(std::move(column.error()));
    columns.push_back(std::move(*column));
  }
  return columns;
}

}  // namespace sim::pipeline
