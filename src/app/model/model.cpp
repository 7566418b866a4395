#include "app/model/model.h"

#include "app/clear/clear.h"
#include "app/cli/hub.h"
#include "app/dialogs/hub_log.h"
#include "app/excel/calls.h"
#include "app/excel/check_into.h"
#include "app/files/files.h"
#include "jsonkit/strict.h"

namespace vantrio::model {

namespace {

// The published model is ours, but it is read like any file: deeply nested text is refused.
constexpr std::size_t kModelDepth = 256;

}  // namespace

std::optional<std::string> model_get() {
  const auto folder = cli::hub_dir();
  if (!folder) return std::nullopt;
  // A folder of that name, a missing file or a failed read: no model yet.
  const auto bytes = files::read(*folder / "model.json");
  if (!bytes) return std::nullopt;
  const auto parsed = jsonkit::parse(*bytes, jsonkit::Limits{kModelDepth, std::size_t(-1)});
  if (!parsed) return std::nullopt;
  return parsed->dump(-1, ' ', false, jsonkit::Json::error_handler_t::replace);
}

tl::expected<std::string, std::string> model_check(const excel::Runner& runner) {
  return model_check_with([&runner] { return excel::check_into(runner); });
}

tl::expected<std::string, std::string> model_check_with(const Check& check) {
  if (const auto checked = check(); !checked) {
    dialogs::hub_log("check: " + checked.error());
    return tl::make_unexpected(checked.error());
  }
  auto model = model_get();
  if (!model) return tl::make_unexpected(std::string("the check published nothing"));
  return std::move(*model);
}

tl::expected<void, std::string> model_goto(std::string_view book, std::string_view sheet, std::string_view cell,
                                           const excel::Runner& runner) {
  return excel::goto_cell(book, sheet, cell, runner);
}

tl::expected<void, std::string> model_undefine(std::string_view book, std::string_view sheet, std::string_view cell,
                                               const excel::Runner& runner) {
  return clear::clear(book, sheet, cell, runner);
}

}  // namespace vantrio::model
