#include "wasmapi/sweep.h"

#include <fmt/format.h>

namespace wasmapi::published {

std::vector<std::vector<double>> tornado_tests(std::span<const sim::dist::Dist> dists) {
  static constexpr double kProbabilities[] = {0.1, 0.3, 0.5, 0.7, 0.9};
  std::vector<std::vector<double>> out;
  out.reserve(dists.size());
  for (const sim::dist::Dist& d : dists) {
    std::vector<double>& t = out.emplace_back();
    t.reserve(std::size(kProbabilities));
    for (double p : kProbabilities) t.push_back(d.quantile(p));
  }
  return out;
}

tl::expected<std::vector<std::vector<double>>, std::string> sweep_rows(std::span<const double> base,
                                                                       std::span<const std::vector<double>> tests) {
  // An empty list past the end adds nothing; one with values would write past the row.
  std::size_t rows = 1;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (i >= base.size() && !tests[i].empty())
      return tl::unexpected(fmt::format("{} test lists for {} base values", tests.size(), base.size()));
    rows += tests[i].size();
  }
  std::vector<std::vector<double>> out;
  out.reserve(rows);
  out.emplace_back(base.begin(), base.end());
  for (std::size_t i = 0; i < tests.size(); ++i) {
    for (double v : tests[i]) {
      std::vector<double>& row = out.emplace_back(base.begin(), base.end());
      row[i] = v;
    }
  }
  return out;
}

}  // namespace wasmapi::published
