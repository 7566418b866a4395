// Pending assumptions read against the base calculation.

#include <utility>

#include "sim/base_run.h"
#include "sim/discover.h"

namespace sim::discover {

std::vector<Invalid> resolve(Discovered& discovered, const engine_core::merge::Merged& merged,
                             const pipeline::BaseRun& base) {
  if (discovered.pending.empty()) return {};
  std::vector<CellId> roots;
  for (const auto& [cell, declaration] : discovered.assumptions) roots.push_back(cell);
  for (const auto& p : discovered.pending) roots.push_back(p.cell);
  for (const auto& c : base.random_cells()) roots.push_back(c);
  const auto reached = base.downstream_of(roots);
  const std::set<CellId> downstream(reached.begin(), reached.end());
  std::vector<Pending> pending = std::move(discovered.pending);
  discovered.pending.clear();
  const auto cells = ParameterReader::index(merged);
  const Computed computed = [&base](const CellId& cell) -> tl::expected<engine_core::value::Scalar, std::string> {
    return base.value(cell);
  };
  std::vector<Invalid> failed;
  for (const Pending& p : pending) {
    const ParameterReader reader(merged, cells, downstream, p, computed);
    auto read = mcfn::read_assumption(p.tree, reader.reader());
    if (!read) {
      failed.push_back(Invalid{std::move(read.error()), p.address, p.cell});
    } else if (*read) {
      discovered.assumptions.insert_or_assign(p.cell, std::move(**read));
    }
  }
  return failed;
}

}  // namespace sim::discover
