// Feeds arbitrary bytes to the add-in's text wire: the records must give back the text they
// came from (empty records aside) with no separator inside a field, and every number form
// that reads must be finite and write back as the same digits.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/wire/wire.h"

using namespace vantrio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string rebuilt;
  for (const auto& record : wire::records(text)) {
    if (record.empty()) std::abort();
    std::string piece;
    for (std::size_t i = 0; i < record.size(); ++i) {
      const auto field = record[i];
      if (field.find(wire::kField) != std::string_view::npos || field.find(wire::kRecord) != std::string_view::npos)
        std::abort();
      if (field.data() < text.data() || field.data() + field.size() > text.data() + text.size()) std::abort();
      if (i > 0) piece += wire::kField;
      piece += field;
    }
    if (piece.empty()) std::abort();  // an empty piece makes no record
    rebuilt += piece;
    rebuilt += wire::kRecord;
  }
  std::string expected;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = text.find(wire::kRecord, start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) {
      expected += piece;
      expected += wire::kRecord;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (rebuilt != expected) std::abort();

  for (std::size_t at = 0; at + 16 <= text.size() || at == 0; at += 16) {
    const auto digits = text.substr(at, 16);
    if (const auto v = wire::hex_f64(digits)) {
      if (!std::isfinite(*v)) std::abort();
      char back[16];
      wire::put_hex_f64(*v, back);
      for (int i = 0; i < 16; ++i) {
        char c = digits[i];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (c != back[i]) std::abort();
      }
    }
    if (text.size() < 16) break;
  }
  (void)wire::hex_f64(text);

  if (wire::doubles(text).size() != text.size() / 8) std::abort();
  return 0;
}
