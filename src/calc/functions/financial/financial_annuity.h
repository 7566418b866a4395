#pragma once
// The arithmetic of the financial families: level payments and their parts, the rate and
// internal-rate searches, flows on dates, and depreciation. Pure functions of doubles; the
// dispatchers read the arguments and turn results into worksheet values.
//
// Every search and every walk here is bounded: RATE and IRR by their secant steps, XIRR by
// its evaluations, the depreciation walks by the point where their state stops changing
// and by kMaxPeriods beyond it.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "calc/value/value.h"

namespace calc::financial_annuity {

// The finisher of every financial result: not finite is #NUM! (detail 9); subnormal and
// negative zero are 0.
value::Value num(double x);

// ln(1 + r) and e^x − 1 in the forms whose last digits the results depend on.
double log1p_series(double r);
double expm1_corrected(double x);

// The worksheet power; a failure is NaN.
double power(double base, double exponent);
// A whole-number power by repeated squaring (MIRR's compounding, DOLLARDE's scale).
double whole_power(double base, std::uint64_t exponent);

std::optional<double> pmt_number(double rate, double nper, double pv, double fv, double type);
value::Value pmt(double rate, double nper, double pv, double fv, double type);
value::Value fv(double rate, double nper, double pmt, double pv, double type);
value::Value pv(double rate, double nper, double pmt, double fv, double type);
value::Value nper(double rate, double pmt, double pv, double fv, double type);

}  // namespace calc::financial_annuity

namespace calc::financial_solver {

// RATE's secant search on the annuity equation (at most 200 steps).
value::Value rate(double nper, double pmt, double pv, double fv, double type, double guess);
// IRR's secant search on the discount variable: the first attempt from the guess, then from
// 0.1 (when a guess was given), −1/11 and 2. Nothing when every attempt fails.
std::optional<double> irr_number(std::span<const double> values, bool guess_given, double guess);

}  // namespace calc::financial_solver

namespace calc::financial_periodic {

// IPMT (principal false) or PPMT (principal true).
value::Value part_payment(bool principal, double rate, double per, double nper, double pv, double fv, double type);
// CUMIPMT's and CUMPRINC's sums (interest, principal) over whole periods start to end;
// nothing when the arguments are refused.
std::optional<std::pair<double, double>> cumulative_payment(std::int64_t start, std::int64_t end, double rate,
                                                            double nper, double pv, double type);

}  // namespace calc::financial_periodic

namespace calc::financial_irregular {

// Flows on whole-day dates, discounted to the first date over years of 365 days.
value::Value xnpv(std::span<const double> values, std::span<const double> dates, double rate);
// XIRR's bracketing search (at most 100 evaluations).
value::Value xirr(std::span<const double> values, std::span<const double> dates, double guess);

}  // namespace calc::financial_irregular

namespace calc::financial_depreciation {

// A depreciation walk that would still need more periods than this once its state has
// stopped settling is refused (#NUM!, detail 4).
inline constexpr std::int64_t kMaxPeriods = 1'000'000;

value::Value sln(double cost, double salvage, double life);
// period and month already whole.
value::Value db(double cost, double salvage, double life, double period, double month);
value::Value ddb(double cost, double salvage, double life, double period, double factor);
value::Value syd(double cost, double salvage, double life, double per);
// VDB's total over [start, end]; #NUM! (detail 0) for refused arguments.
value::Value vdb(bool no_switch, double cost, double salvage, double life, double start, double end, double factor);

}  // namespace calc::financial_depreciation
