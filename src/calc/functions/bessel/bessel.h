#pragma once
// The Bessel functions BESSELI, BESSELJ, BESSELK and BESSELY of integer order. Orders 0 and 1
// come from fixed 8-digit polynomial and rational approximations; higher orders from the
// three-term recurrences. Y and K, and J and I up to order |x|, recur upward, where that is
// stable; J and I above order |x| recur downward from a starting order well above the wanted
// one (Miller's method), since recurring upward there multiplies the error of the
// approximations without bound.

#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::bessel {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

double i0(double x);
double i1(double x);
double j0(double x);
double j1(double x);
double k0(double x);
double k1(double x);
double y0(double x);
double y1(double x);

}  // namespace calc::bessel
