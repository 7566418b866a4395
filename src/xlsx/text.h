#pragma once
// The _xHHHH_ escapes with which spreadsheet files carry characters XML cannot hold (control
// characters, lone line ends, surrogate halves): one UTF-16 code unit each.

#include <cstddef>
#include <string>
#include <string_view>

namespace xlsx::text {

// Whether an escape begins at byte `pos`: "_", a lowercase "x", four hexadecimal digits, "_".
bool escape_at(std::string_view text, std::size_t pos);

// The text with its escapes undone. Escapes never overlap; an escaped surrogate pair becomes
// one character and a lone surrogate becomes U+FFFD. Everything else is kept as it is.
std::string decode(std::string_view text);

}  // namespace xlsx::text
