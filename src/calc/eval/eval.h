#pragma once
// The engine's refusal of a formula. A worksheet error is a value and flows on; a refusal
// says the engine cannot compute the formula without Excel, ends the evaluation of the
// formula, and passes through every function unchanged (IFERROR and IFNA never catch it).

#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::eval {

// One sentence saying why the engine cannot compute the formula.
struct Unsupported {
  std::string reason;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

// What an evaluation gives: the wanted thing, or a refusal.
template <class T>
using Outcome = tl::expected<T, Unsupported>;

inline tl::unexpected<Unsupported> refuse(std::string reason) { return tl::unexpected(Unsupported{std::move(reason)}); }

// The refusal of a function whose evaluation is not built yet: never a wrong value.
inline tl::unexpected<Unsupported> not_supported_yet(std::string_view name) {
  std::string reason(name);
  reason += " is not supported yet";
  return refuse(std::move(reason));
}

// The one value of a formula cell that does not spill. Legacy array formulas, dynamic-array
// formulas and formulas whose top operator builds an array (`shaped`, the root's
// kBuildsArray fact) are evaluated as arrays and cut to their top-left value; a dynamic-array
// result larger than one cell is refused, since it would spill. Any other formula returning
// a reference written in it, or one made by INDEX, OFFSET, INDIRECT, XLOOKUP, LET, SWITCH or
// the slicing functions, meets the formula cell by implicit intersection.
Outcome<value::Value> eval_formula_shaped(const lowered::Node& root, const sheet::Ctx& ctx, bool shaped);
// A formula whose top is an operator, value by value; `top` marks the formula's outermost
// addition or subtraction, which cancels a residue near zero.
Outcome<value::Value> eval_formula_operator(const lowered::Node& node, const sheet::Ctx& ctx, bool top);

}  // namespace calc::eval
