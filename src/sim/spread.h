#pragma once
// How a caller lends the simulation its threads.

#include <cstddef>
#include <functional>

namespace sim::pipeline {

// Runs `work(begin, end)` over pieces that cover [0, count) once each, possibly several at once
// on threads of the caller's, and returns when every piece has run. The simulation starts no
// threads of its own: a caller that has some lends them in this form. Empty: one piece here.
using Spread = std::function<void(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work)>;

}  // namespace sim::pipeline
