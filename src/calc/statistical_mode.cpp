/*
 * Answers each call with the not-supported-yet outcome for its name, reading no arguments.
 */
#include "calc/statistical_mode.h"

namespace calc::statistical_mode {

eval::Outcome<value::Value> mode_lazy(std::string_view name, std::span<const lowered::Node>, const sheet::Ctx&) {
  return eval::not_supported_yet(name);
}

}  // namespace calc::statistical_mode
