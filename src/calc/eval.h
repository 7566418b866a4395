#pragma once
// The engine's refusal of a formula. A worksheet error is a value and flows on; a refusal
// says the engine cannot compute the formula without Excel, ends the evaluation of the
// formula, and passes through every function unchanged (IFERROR and IFNA never catch it).

#include <string>
#include <utility>

#include <tl/expected.hpp>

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

}  // namespace calc::eval
