#pragma once
// The signature of every worksheet function the engine knows: how many arguments it takes,
// what each argument is, whether its last parameters repeat, whether it returns a reference
// and whether it is volatile. Lowering reads it once per call to fix the call's argument
// count verdict, argument contexts and lifting facts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine_core/text/ast.h"

namespace calc::sig {

// What an argument in one parameter position is.
enum class Kind : std::uint8_t {
  Number = 0,   // one number
  Numbers = 1,  // every number of the argument, as SUM reads them
  Text = 2,
  Logical = 3,
  Value = 4,   // any single value
  Values = 5,  // an array or range taken whole as values
  Range = 6,   // a range or array taken whole, references kept where the function needs them
};

// One parameter descriptor.
struct Param {
  std::uint8_t optional = 0;      // 1 when the argument may be left off
  std::uint8_t element_wise = 1;  // 0 when an array here is read as one value even in a lifted call
  Kind kind = Kind::Number;
  friend bool operator==(const Param&, const Param&) = default;
};

// Volatility classes.
inline constexpr std::uint8_t kStable = 0;
inline constexpr std::uint8_t kClockOrSession = 1;  // NOW, TODAY, INFO
inline constexpr std::uint8_t kRandom = 2;          // RAND, RANDBETWEEN, RANDARRAY

struct Signature {
  std::string_view name;  // ASCII upper case, dots kept
  std::span<const Param> params;
  // The first parameter of the repeating group; arguments past the list of a variadic
  // signature map back onto the group. n − 1 (0 for none) on other rows.
  std::uint8_t repeat_start = 0;
  bool variadic = false;
  bool clock = false;  // NOW alone
  bool returns_reference = false;
  std::uint8_t volatility = kStable;

  // The number of parameters that may not be left off.
  std::size_t required() const;
  // The parameter that argument `arg` (zero-based) meets, or none past a fixed list.
  std::optional<std::size_t> parameter_of(std::size_t arg) const;
  // #VALUE! for fewer arguments than the required parameters, or more than the parameters
  // of a signature that is not variadic; none otherwise.
  std::optional<engine_core::ast::ErrorValue> arity_verdict(std::size_t count) const;
};

// The signature of a name, ASCII case ignored (storage prefixes are not removed here).
const Signature* lookup(std::string_view name);
// The volatility class of a name written with or without the storage prefixes "_xlfn.",
// "_xlws." and "_xlpm."; 0 for a name without a signature.
std::uint8_t volatility(std::string_view name);
// Every signature, in table order.
std::span<const Signature> all();

}  // namespace calc::sig
