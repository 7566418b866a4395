// The window shell of a build that has none (linked only when src/platform/shell is absent):
// the command-line modes work, the windowed application refuses to start.

#include "app/shell/app.h"

namespace vantrio::shell {

std::span<const Page> pages() { return {}; }

tl::expected<int, std::string> run(App) { return tl::make_unexpected(std::string("this build has no window shell")); }

}  // namespace vantrio::shell
