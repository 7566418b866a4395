// The model check after writing, apart so that the check in Excel is bound in one place.

#include "app/convert/batches.h"

namespace vantrio::convert {

tl::expected<std::filesystem::path, std::string> recheck() {
  return tl::make_unexpected(std::string("the model check in Excel is not part of this build"));
}

}  // namespace vantrio::convert
