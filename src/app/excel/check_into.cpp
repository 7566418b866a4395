#include "app/excel/check_into.h"

#include <fmt/format.h>

#include "app/busy/busy.h"
#include "app/cli/check.h"
#include "app/excel/calls.h"
#include "app/run/lock.h"

namespace vantrio::excel {

tl::expected<std::string, std::string> check_into(const Runner& runner) {
  // Taken in this order and released in the other: the busy slot goes first, then the lock.
  const auto lock = run::try_lock_for_read();
  if (!lock) return tl::make_unexpected(std::string("A run is going; the model is read when it ends."));
  const auto reading = busy::hold(busy::kModelRead);

  const auto folder = dump(false, runner);
  if (!folder) return tl::make_unexpected(folder.error());
  const auto first = cli::check(*folder);
  if (!first) return tl::make_unexpected(first.error());
  const auto* need = std::get_if<cli::Need>(&*first);
  if (need == nullptr) return *folder;

  if (auto recorded = record(need->path, runner); !recorded) return tl::make_unexpected(recorded.error());
  const auto second = cli::check(*folder);
  if (!second) return tl::make_unexpected(second.error());
  if (const auto* again = std::get_if<cli::Need>(&*second))
    return tl::make_unexpected(fmt::format("the reading asked twice for {}", again->path));
  return *folder;
}

}  // namespace vantrio::excel
