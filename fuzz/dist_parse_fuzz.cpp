// Feeds arbitrary kind and parameter texts to the distribution reader and, for whatever it
// accepts, runs every operation: none may crash, hang or leave its stated range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/dist.h"

using sim::dist::Dist;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the kind text, the rest the parameter text.
  const std::size_t newline = text.find('\n');
  const std::string_view kind = text.substr(0, newline);
  const std::string_view params = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  const auto d = Dist::parse(kind, params);
  if (!d) {
    if (d.error().message.empty()) std::abort();
    return 0;
  }
  for (const double p : {1e-300, 1e-12, 0.001, 0.5, 0.999, 1 - 1e-12}) {
    const double x = d->quantile(p);
    const double c = d->cdf(x);
    if (std::isnan(x) || !(c >= 0 && c <= 1)) std::abort();
    const double below = d->cdf_below(x);
    if (!(below >= 0 && below <= c)) std::abort();
    (void)d->density(x);
  }
  (void)d->plot_domain();
  (void)d->theoretical_mean();
  (void)d->static_for(0.5);
  (void)d->debug_text();
  return 0;
}
