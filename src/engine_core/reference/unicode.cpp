/*
 * Decodes, checks, cuts, trims and case-maps UTF-8 text. The decoder `next` carries most of it:
 * callers loop on it with a byte position until the end of the text, and `append` turns code
 * points back into bytes. ASCII is answered directly, while other characters go to ICU for their
 * properties and case mappings. Malformed bytes do not stop a loop, since they come out as U+FFFD
 * one at a time.
 */
#include "engine_core/reference/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>

namespace engine_core::unicode {

// `pos` must be below text.size(), because the first byte is read before any check. For the bytes
// E2 82 AC the lead gives 2, and the two continuation bytes give 0x82 and then 0x20AC, with `pos`
// moved on by 3.
char32_t next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  // The smallest code point that needs this sequence length; a lower result is an overlong form,
  // such as C0 80 for 0.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // The index of the last byte needed must lie inside the text, so a sequence cut off by the end
  // counts as malformed.
  if (pos + static_cast<std::size_t>(extra) >= text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    if (!is_continuation(text[pos + i])) {
      // Skips the lead byte only, so the byte that broke the sequence is decoded afresh: E2 41
      // gives U+FFFD and then "A".
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return c;
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char c : text) n += !is_continuation(c);
  return n;
}

std::string_view cut(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // A lead byte covers at most three continuation bytes: the character the limit falls in
  // begins at most three bytes before it, or the byte there is stray and begins its own.
  std::size_t start = max_bytes;
  while (start > 0 && max_bytes - start < 3 && is_continuation(text[start])) --start;
  // Either the byte at the limit begins a character, or three steps back found no lead byte and it
  // is stray; both ways the limit splits nothing.
  if (start == max_bytes || is_continuation(text[start])) return text.substr(0, max_bytes);
  std::size_t end = start;
  (void)next(text, end);
  // With "a€" (four bytes) and a limit of 3, start is 1 and the decoded end is 4, past the limit,
  // so only "a" stays. An end at or before the limit means the byte there belongs to no character.
  return text.substr(0, end > max_bytes ? start : max_bytes);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // A real U+FFFD is three bytes; a malformed sequence gives U+FFFD after one byte.
    if (next(text, pos) == 0xFFFD && pos - start == 1) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Only a hint: each malformed byte grows to the three bytes of U+FFFD, so the string may still
  // reallocate.
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) append(out, next(text, pos));
  return out;
}

// Chooses the length by the size of `c` alone and expects a scalar value; surrogates are not
// filtered here.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_digit_like(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c);
  const auto type = u_charType(static_cast<UChar32>(c));
  // Takes in more than decimal digits, for example "²" and the Roman numeral "Ⅷ".
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // A separate position, so that `begin` stays in front of the first character that is not a
    // space.
    std::size_t p = begin;
    if (!is_white_space(next(text, p))) break;
    begin = p;
  }
  // Scan forward remembering the end of the last non-space character; decoding backwards
  // through UTF-8 is not worth the code for texts this short.
  std::size_t end = begin;
  std::size_t p = begin;
  while (p < text.size()) {
    const char32_t c = next(text, p);
    // For " a b " the end moves to 2 and then to 4, and the inner space is kept. Text of white
    // space alone leaves end equal to begin, an empty view.
    if (!is_white_space(c)) end = p;
  }
  return text.substr(begin, end - begin);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Folding A-Z never changes the length, so different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

namespace {

// The full mapping of one character by an ICU string case mapper.
template <class Mapper>
CaseMapping full_mapping(char32_t c, Mapper mapper) {
  CaseMapping out;
  // `out` holds the character itself and is the answer on each path where the mapping fails.
  out.chars[0] = c;
  out.size = 1;
  UChar in[2];
  int32_t in_len = 0;
  UBool bad = false;
  // ICU works on UTF-16: a character above U+FFFF takes both units, and a value past U+10FFFF sets
  // `bad`.
  U16_APPEND(in, in_len, 2, static_cast<UChar32>(c), bad);
  if (bad) return out;
  UChar buf[8];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = mapper(buf, 8, in, in_len, "", &err);
  // The length n is used instead of a terminator, so a result that fills all eight units is still
  // read correctly.
  if (U_FAILURE(err) || n > 8) return out;
  CaseMapping mapped;
  for (int32_t i = 0; i < n;) {
    UChar32 u = 0;
    U16_NEXT(buf, i, n, u);
    if (mapped.size == 3) return out;  // longer than any mapping Unicode defines
    mapped.chars[mapped.size++] = static_cast<char32_t>(u);
  }
  return mapped.size == 0 ? out : mapped;
}

// Appends the full upper-case mapping of one character.
void append_upper(std::u32string& out, char32_t c) {
  const CaseMapping m = full_upper(c);
  out.append(m.chars, m.size);
}

}  // namespace

CaseMapping full_upper(char32_t c) {
  if (c < 0x80) return {{static_cast<char32_t>(ascii_upper(static_cast<char>(c))), 0, 0}, 1};
  return full_mapping(c, u_strToUpper);
}

// The character is mapped alone, so rules that look at its neighbours do not apply: "Σ" becomes
// "σ" even where it ends a word.
CaseMapping full_lower(char32_t c) {
  if (c < 0x80) return {{static_cast<char32_t>(ascii_lower(static_cast<char>(c))), 0, 0}, 1};
  return full_mapping(c, u_strToLower);
}

std::u32string upper_code_points(std::string_view text) {
  std::u32string out;
  // There are at most as many characters as bytes, though mappings to several characters can still
  // exceed this.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_upper(out, next(text, pos));
  return out;
}

// The byte length may change, and malformed bytes come out as encoded U+FFFD, so offsets into the
// input do not carry over to the result.
std::string upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : upper_code_points(text)) append(out, c);
  return out;
}

}  // namespace engine_core::unicode
