#pragma once
// The model check in Excel, outside a run: the add-in dumps the open workbooks' formulas, the
// model is read and published, and when the reading needs values Excel computes, the add-in
// records them and the model is read once more.

#include <string>

#include <tl/expected.hpp>

#include "app/excel/requests.h"

namespace vantrio::excel {

// The run folder the model was dumped into and checked in, or a message for the user. Only
// tries the run lock (this process's Excel mutex and the run.lock file another process's run
// holds): "A run is going; the model is read when it ends." without asking Excel anything. Another
// read of this process in flight is waited for.
// Holds the busy slot "the model being read" meanwhile. Blocking; never on the main thread.
tl::expected<std::string, std::string> check_into(const Runner& runner = system_runner());

}  // namespace vantrio::excel
