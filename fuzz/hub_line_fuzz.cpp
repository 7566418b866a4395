// Bytes as they arrive on the hub socket, in a chunking the input chooses: the line read is the
// same however it was cut, a well-formed request decodes to valid UTF-8, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/hub/url.h"
#include "engine_core/reference/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 17 + 1;  // the chunk size
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  using vantrio::hub::LineReader;
  LineReader whole;
  auto whole_state = whole.feed(bytes);
  if (whole_state == LineReader::State::reading) whole_state = whole.finish();
  LineReader pieces;
  auto state = LineReader::State::reading;
  for (std::size_t i = 0; i < bytes.size() && state == LineReader::State::reading; i += step)
    state = pieces.feed(bytes.substr(i, step));
  if (state == LineReader::State::reading) state = pieces.finish();
  if (state != whole_state) std::abort();
  if (state != LineReader::State::done) return 0;
  if (pieces.line() != whole.line() || pieces.line().find('\n') != std::string::npos) std::abort();
  const auto url = vantrio::hub::request(pieces.line());
  if (!url) return 0;
  if (url->scheme != "vantrio" || !engine_core::unicode::is_valid_utf8(url->host)) std::abort();
  for (const auto& [key, value] : url->query)
    if (!engine_core::unicode::is_valid_utf8(key) || !engine_core::unicode::is_valid_utf8(value)) std::abort();
  return 0;
}
