#include "engine_core/reference/unicode.h"

#include <gtest/gtest.h>

namespace engine_core::unicode {
namespace {

TEST(Utf8, ValidityAndReplacement) {
  struct Case {
    std::string text;
    bool valid;
    std::string repaired;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xE6\x9D\xB1\xF0\x9F\x98\x80", true, "\xE6\x9D\xB1\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},  // a real U+FFFD
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"caf\xE9", false, "caf\xEF\xBF\xBD"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE6\x9D", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut off
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(to_valid_utf8(c.text), c.repaired) << c.text;
  }
}

}  // namespace
}  // namespace engine_core::unicode
