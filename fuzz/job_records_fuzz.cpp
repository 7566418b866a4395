// Bytes as the job file's three lists ([sampled assumptions, read forecasts, warnings]): never
// a crash; what reads writes, in both forms, and reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsonkit/record.h"
#include "jsonkit/strict.h"
#include "wasmapi/message.h"
#include "wasmapi/published.h"

namespace {

struct Lists {
  std::vector<wasmapi::published::Sampled> sampled;
  std::vector<wasmapi::published::Read> reads;
  std::vector<wasmapi::out::MessageOut> warnings;
  bool operator==(const Lists&) const = default;
};

template <class T, class F>
bool read_list(const jsonkit::Json& v, std::vector<T>& out, F read) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    auto r = read(e);
    if (!r) return false;
    out.push_back(std::move(*r));
  }
  return true;
}

bool read_lists(std::string_view text, Lists& out) {
  auto parsed = jsonkit::parse(text, jsonkit::Limits{64, 1 << 20});
  if (!parsed || !parsed->is_array() || parsed->size() != 3) return false;
  const auto& j = *parsed;
  return read_list(j[0], out.sampled, wasmapi::published::read_sampled) &&
         read_list(j[1], out.reads, wasmapi::published::read_read) &&
         read_list(j[2], out.warnings, wasmapi::out::read_message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Lists first;
  if (!read_lists(std::string_view(reinterpret_cast<const char*>(data), size), first)) return 0;
  for (jsonkit::Style style : {jsonkit::Style::compact, jsonkit::Style::indented}) {
    const std::string text = jsonkit::to_text(
        [&](jsonkit::Writer& w) {
          w.begin_array();
          w.begin_array();
          for (const auto& s : first.sampled) write(w, s);
          w.end_array();
          w.begin_array();
          for (const auto& r : first.reads) write(w, r);
          w.end_array();
          write(w, first.warnings);
          w.end_array();
        },
        style);
    Lists again;
    if (!read_lists(text, again) || !(again == first)) std::abort();
  }
  return 0;
}
