#pragma once
// Small Unicode services on UTF-8 text: decoding one character and the character classes
// the formula language tests (letters, digit-like characters, white space).

#include <cstddef>
#include <string>
#include <string_view>

namespace engine_core::unicode {

// Whether a byte continues a UTF-8 sequence (10xxxxxx) rather than beginning a character.
constexpr bool is_continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The characters of the text: the bytes that begin one. A stray continuation byte counts for
// none, so the count of a text cut anywhere never exceeds the whole text's.
std::size_t char_count(std::string_view text) noexcept;

// The longest prefix of at most `max_bytes` bytes that cuts no character in two, as `next`
// reads the text: a character the limit would cut is left out whole, while a stray
// continuation byte (no character's part) may end the prefix.
std::string_view cut(std::string_view text, std::size_t max_bytes) noexcept;

// Decodes the character starting at byte `pos` of `text` and advances `pos` past it.
// A malformed sequence yields U+FFFD and advances by one byte, so decoding always progresses.
char32_t next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `c` to `out`.
void append(std::string& out, char32_t c);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every malformed UTF-8 sequence replaced by U+FFFD, byte by byte as `next` reads it.
std::string to_valid_utf8(std::string_view text);

// Unicode Alphabetic property (ASCII letters included).
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No (the ASCII digits included).
bool is_digit_like(char32_t c);
// Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at either end (no copy).
std::string_view trim(std::string_view text);

inline bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte-wise equality with only A-Z folded onto a-z.
bool ascii_iequal(std::string_view a, std::string_view b);
// ASCII upper-case copy (only a-z change).
std::string ascii_upper(std::string_view text);

// Full Unicode upper-case mapping, character by character (a character may become several,
// "ß" becomes "SS"); invalid bytes map to themselves as U+FFFD does.
std::u32string upper_code_points(std::string_view text);
// The same mapping as UTF-8 text.
std::string upper(std::string_view text);

// The full case mapping of one character: one to three characters.
struct CaseMapping {
  char32_t chars[3] = {0, 0, 0};
  unsigned size = 0;
  friend bool operator==(const CaseMapping& a, const CaseMapping& b) {
    if (a.size != b.size) return false;
    for (unsigned i = 0; i < a.size; ++i)
      if (a.chars[i] != b.chars[i]) return false;
    return true;
  }
};
// Full upper-case (or lower-case) mapping of one character, without regard to language; a
// character without a mapping, or one that is no scalar value, maps to itself.
CaseMapping full_upper(char32_t c);
CaseMapping full_lower(char32_t c);

}  // namespace engine_core::unicode
