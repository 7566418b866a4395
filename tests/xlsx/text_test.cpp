#include "xlsx/text.h"

#include <gtest/gtest.h>

namespace xlsx::text {
namespace {

TEST(TextDecode, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"_x0041_", "A"},
      {"a_x000D_b", "a\rb"},
      {"_x00e9_t_x00E9_", "\xC3\xA9t\xC3\xA9"},
      {"_X0041_", "_X0041_"},
      {"_x004G_", "_x004G_"},
      {"_x0041", "_x0041"},
      {"x_x0041", "x_x0041"},
      // Escapes never overlap: the first one eats the underscore the second would need.
      {"_x005F_x0041_", "_x0041_"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_xD83D_", "\xEF\xBF\xBD"},
      {"_xDE00__xD83D_", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"_xD83D_x_xDE00_", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"", ""},
      {"_x41_", "_x41_"},
      {"abcdef", "abcdef"},
      {"\xE6\x9D\xB1_x4EAC_", "\xE6\x9D\xB1\xE4\xBA\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.text;
}

TEST(TextEscapeAt, LooksAtSevenBytes) {
  EXPECT_TRUE(escape_at("a_x0041_", 1));
  EXPECT_FALSE(escape_at("a_x0041_", 0));
  EXPECT_FALSE(escape_at("_x0041", 0));
  EXPECT_FALSE(escape_at("_x0041_", 7));
  EXPECT_FALSE(escape_at("_x0041_", 100));
}

}  // namespace
}  // namespace xlsx::text
