#pragma once
// Calls one row of a command table as a window would and waits for its answer: the row's
// tasks on the recorder's runtime and pool, and what they post, have all run when it returns.

#include <chrono>
#include <future>
#include <string>

#include "app/commands/table.h"

namespace vantrio::testing {

inline shell::Answer call_row(const commands::Table& table, shell::Recorder& app, std::string name,
                              std::string args = "{}", std::string window = "main") {
  std::promise<shell::Answer> answer;
  auto got = answer.get_future();
  table.invoke(app, {std::move(window), std::move(name), std::move(args),
                     [&](shell::Answer a) { answer.set_value(std::move(a)); }});
  app.settle();
  // A row that never answered is a failure of the test, not a wait without end.
  if (got.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return tl::make_unexpected(std::string("no answer"));
  return got.get();
}

}  // namespace vantrio::testing
