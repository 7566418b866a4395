/*
 * Flattens a reading result into a string that a test can compare in one step. The overload for
 * whole results branches on the outcome and hands an assumption's declaration to the other
 * overload.
 */
#pragma once
// One-line descriptions of what the MC_ reader gives, so that case tables can state whole
// results.

#include <string>

#include <fmt/format.h>

#include "sim/mcfn.h"

namespace sim::testing {

// Group and coefficient are printed only when present, so an absent group reads differently from
// an empty one.
inline std::string describe(const mcfn::Declaration& d) {
  std::string out = fmt::format("{} static={} name=[{}]", d.dist.debug_text(), dist::message_number(d.static_value),
                                d.name);
  if (d.correlation_group) out += fmt::format(" group=[{}]", *d.correlation_group);
  if (d.group_rho) out += fmt::format(" rho={}", dist::message_number(*d.group_rho));
  return out;
}

inline std::string describe(const tl::expected<mcfn::Declared, mcfn::DefinitionError>& r) {
  if (!r) {
    return fmt::format("{}: {}", r.error().kind == mcfn::DefinitionError::Kind::Syntax ? "syntax" : "parameter",
                       r.error().message);
  }
  if (std::holds_alternative<mcfn::Plain>(*r)) return "Plain";
  if (const auto* f = std::get_if<mcfn::Forecast>(&*r)) return fmt::format("Forecast {} [{}]", f->inner.display(), f->name);
  if (const auto* a = std::get_if<mcfn::Assumption>(&*r)) return "Assumption " + describe(a->declaration);
  // Pending is what remains after the checks above; a further alternative in Declared would make
  // this get throw.
  const auto& h = std::get<mcfn::Pending>(*r).head;
  std::string out = fmt::format("Pending {} static={} name=[{}]", h.canonical, dist::message_number(h.static_value), h.name);
  if (h.correlation_group) out += fmt::format(" group=[{}]", *h.correlation_group);
  if (h.group_rho) out += fmt::format(" rho={}", dist::message_number(*h.group_rho));
  out += " params=";
  // Parameters appear as source text joined by bars, as in A1|1.
  for (std::size_t i = 0; i < h.params.size(); ++i) out += (i ? "|" : "") + h.params[i];
  return out;
}

}  // namespace sim::testing
