#pragma once
// The process-wide profile sink: a function that receives (label, number) events from long
// operations such as building the dependency graph. Nothing sets it in normal use; a
// diagnostic build or a benchmark may install one, once, for the life of the process.

#include <cstdint>
#include <string_view>

namespace engine_core::profile {

using Sink = void (*)(std::string_view label, std::uint64_t number);

// Installs the sink. Only the first call takes effect; later calls return false.
bool set_sink(Sink sink);
// Whether a sink has been installed.
bool enabled();
// Calls the sink with one event; does nothing when none is installed.
void event(std::string_view label, std::uint64_t number);

}  // namespace engine_core::profile
