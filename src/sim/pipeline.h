#pragma once
// The tornado data of one forecast, as the sweep of a finished run yields it.

#include <cstddef>
#include <vector>

namespace sim::pipeline {

// One assumption tested at a few values while the others stay at base.
struct TornadoBar {
  std::vector<double> inputs;   // the tested values, ascending
  std::vector<double> outputs;  // the forecast's value at each test, same order
  std::size_t assumption = 0;
  friend bool operator==(const TornadoBar&, const TornadoBar&) = default;
};

struct Tornado {
  std::vector<TornadoBar> bars;
  double base = 0;  // the forecast with every assumption at base
};

}  // namespace sim::pipeline
