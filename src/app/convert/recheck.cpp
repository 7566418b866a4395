// The model check after writing, apart so that the check in Excel is bound in one place.

#include "app/convert/batches.h"
#include "app/excel/check_into.h"

namespace vantrio::convert {

tl::expected<std::filesystem::path, std::string> recheck() {
  return excel::check_into().map([](std::string folder) { return std::filesystem::path(std::move(folder)); });
}

}  // namespace vantrio::convert
