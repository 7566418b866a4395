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

TEST(Utf8, CharacterCount) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},             // été
      {"\xE6\x9D\xB1\xF0\x9F\x98\x80", 2},  // a CJK character and an emoji
      {"a\x80\x80", 1},                     // stray continuation bytes count for none
      {"\xE6\x9D", 1},                      // a character cut off counts once
  };
  for (const auto& c : cases) EXPECT_EQ(char_count(c.text), c.count) << c.text;
}

// A cut keeps whole characters: one the limit falls inside is left out whole, never split and
// never dropped when it ends at the limit.
TEST(Utf8, CutAtCharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"[\xC3\xA9", 3, "[\xC3\xA9"},  // ends at the limit: whole
      {"[\xC3\xA9", 2, "["},          // the limit falls inside é
      {"[\xC3\xA9x", 3, "[\xC3\xA9"},
      {"a" + emoji + "b", 1, "a"},
      {"a" + emoji + "b", 2, "a"},
      {"a" + emoji + "b", 4, "a"},
      {"a" + emoji + "b", 5, "a" + emoji},
      {emoji, 3, ""},
      // Stray continuation bytes are characters of their own as decoding reads them, so a cut
      // may fall between them rather than drop them all.
      {"ab\x80\x80\x80\x80\x80", 4, "ab\x80\x80"},
      {"\x80\x80\x80", 1, "\x80"},
      // A lead byte whose sequence is cut off stands alone too.
      {"a\xE6\x9D!", 2, "a\xE6"},
      {"a\xE6\x9D\x80\x80\x80", 5, "a\xE6\x9D\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text, c.limit), c.kept) << c.text << " at " << c.limit;
}

}  // namespace
}  // namespace engine_core::unicode
