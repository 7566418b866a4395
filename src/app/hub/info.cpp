#include "app/hub/info.h"

#include "app/main/newer.h"
#include "jsonkit/writer.h"

namespace vantrio::hub {

namespace {

// A question to Excel that ends abnormally counts as no answer.
std::optional<std::string> asked(const std::function<std::optional<std::string>()>& question) {
  try {
    return question ? question() : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::string app_info(const std::function<std::optional<std::string>()>& excel_version) {
  const std::string excel = asked(excel_version).value_or("");
  return jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_object();
    w.field("excel", excel);
    w.field("release", true);
    w.field("version", vantrio::kVersion);
    w.end_object();
  });
}

std::string excel_decimal_separator(const std::function<std::optional<std::string>()>& separator) {
  const auto mark = asked(separator);
  return jsonkit::to_text([&](jsonkit::Writer& w) { w.value(mark); });
}

}  // namespace vantrio::hub
