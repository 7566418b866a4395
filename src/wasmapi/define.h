#pragma once
// The define window's catalogue of distribution kinds and the texts that describe a
// distribution: display names, the number text, summary and preview lines, kind and parameters.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonkit/writer.h"
#include "sim/dist.h"

namespace wasmapi::define {

struct CatalogGroup {
  std::string_view label;
  std::vector<std::string_view> kinds;  // canonical kind texts, catalogue order
};

// The plain-words name of a kind text, compared exactly; none for any other text.
std::optional<std::string_view> display_name(std::string_view kind);
// The eight groups of the gallery; every kind once, "Triangular" first.
const std::vector<CatalogGroup>& distribution_groups();

// As the define window receives a group: {"group","kinds","labels"} (keys in ascending order),
// each label the kind's display name or, without one, the kind text.
void write(jsonkit::Writer& w, const CatalogGroup& group);

// Six decimals trimmed of trailing zeros (1e21 in full), or d.ddde-x below 1e-4 in magnitude;
// "NaN", "inf", "-inf" for the rest.
std::string trim_number(double x);

// (kind text, parameter text) of a distribution; a truncation keeps the inner kind.
std::pair<std::string, std::string> kind_params(const sim::dist::Dist& dist);
// "Triangular 1 · 2 · 4", "Discrete 3 rows", "… (truncated)".
std::string summary_text(const sim::dist::Dist& dist);
// "Normal — Mean 0 · Std. dev. 1", with the cut of a truncation at the end.
std::string preview_text(const sim::dist::Dist& dist);
std::string plain_preview(const sim::dist::Dist& dist);

}  // namespace wasmapi::define
