// Feeds arbitrary text to the criteria reader and the wildcard matcher: the text before the
// first line break is the criterion, the rest the tested text. Reading never fails, a text
// without wildcards matches itself, and case mapping keeps valid text valid.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calc/functions/criteria.h"
#include "engine_core/reference/unicode.h"

using namespace calc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string_view left = input.substr(0, cut);
  const std::string_view right = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  const auto crit = criteria::criterion(value::Value::text(left));
  (void)crit.passes(value::Value::text(right));
  (void)crit.passes(value::Value::number(static_cast<double>(size)));
  (void)crit.passes(value::Value::empty());

  const auto pattern = criteria::compile_wild(left);
  (void)criteria::glob_match(pattern, right);
  if (!criteria::glob_match(criteria::compile_wild("*"), right)) std::abort();
  if (left.find_first_of("*?~") == std::string_view::npos && !criteria::glob_match(pattern, left)) std::abort();

  if (engine_core::unicode::is_valid_utf8(right)) {
    if (!engine_core::unicode::is_valid_utf8(criteria::simple_case(right, true))) std::abort();
    if (!engine_core::unicode::is_valid_utf8(criteria::simple_case(right, false))) std::abort();
  }
  return 0;
}
