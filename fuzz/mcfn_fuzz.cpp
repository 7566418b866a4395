// Feeds arbitrary text to the MC_ formula reader and writer and to the Define form's readers:
// none may crash or hang, and whatever reads as an assumption is valid, supports its displayed
// value and renders back to itself; a forecast renders back to the same reported formula.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/mcfn.h"
#include "sim/schema.h"

namespace {

using namespace sim::mcfn;

void check(const Declaration& d) {
  if (!d.dist.validate() || !d.dist.supports(d.static_value)) std::abort();
  const std::string text = render(d);
  const auto again = declared_text(text);
  if (!again) std::abort();
  const auto* a = std::get_if<Assumption>(&*again);
  if (!a || !(a->declaration == d) || render(a->declaration) != text) std::abort();
  // Every rendered formula can be regrouped and given another displayed value.
  if (!with_group(text, std::string("g")) || !with_static(text, d.static_value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto d = declared_text(text)) {
    if (const auto* a = std::get_if<Assumption>(&*d)) check(a->declaration);
    if (const auto* f = std::get_if<Forecast>(&*d)) {
      const auto reported = forecast_text(text);
      if (!reported) std::abort();
      const auto again = declared_text(render_output(*reported, f->name));
      const auto* g = again ? std::get_if<Forecast>(&*again) : nullptr;
      if (!g || !(g->inner == f->inner) || g->name != f->name) std::abort();
    }
  } else if (d.error().message.empty()) {
    std::abort();
  }
  if (auto a = parse_assumption(text); a && *a) check(**a);
  (void)forecast_text(text);
  if (auto m = corrmat_name_text(text); m && *m) {
    const auto again = corrmat_name_text(render_corrmat(**m));
    if (!again || !*again || **again != **m) std::abort();
  }
  if (auto t = parse_tag(text); t && *t) {
    const auto again = parse_tag(tag((*t)->group, (*t)->rho));
    if (!again || !*again || !(**again == **t)) std::abort();
  }
  (void)with_group(text, std::string(text.substr(0, 16)));
  double x = 0;
  if (size >= sizeof x) std::memcpy(&x, data, sizeof x);
  // A number that is not finite is never written into a formula.
  if (with_static(text, x) && !std::isfinite(x)) std::abort();

  // The form: the first line is the kind, the rest the parameter text and records.
  const std::size_t newline = text.find('\n');
  const std::string_view kind = text.substr(0, newline);
  const std::string_view params = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  const auto rows = sim::schema::read_rows(kind, params);
  std::vector<sim::schema::Record> records;
  for (const auto& [k, v] : sim::schema::read_pairs(params)) records.push_back({k, v});
  (void)sim::schema::compose(kind, records, rows);
  (void)sim::schema::truncation_mode(params);
  return 0;
}
