#include "xlsx/records.h"

namespace xlsx {

using engine_core::value::Scalar;

Scalar of_value(const ValueCell& cell) { return Scalar::from_file(cell.value, static_cast<std::uint8_t>(cell.kind)); }

std::optional<Scalar> of_formula(const FormulaCell& cell) {
  if (!cell.cached) return std::nullopt;
  return Scalar::from_file(*cell.cached, static_cast<std::uint8_t>(cell.cached_kind));
}

}  // namespace xlsx
