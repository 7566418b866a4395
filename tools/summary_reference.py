#!/usr/bin/python3
"""Reference values for the summaries of trial values (sim::stats::Summary, the streamed
moments and the sensitivities), computed exactly with Python's fractions and checked against
NumPy and SciPy on the way.

Writes tests/data/sim/summary_reference.tsv, one case per line:
  summary  name  values  count  mean  sd  percentiles  skewness  kurtosis  m2  m3  m4
  rank     name  xs  ys  rho
Lists are comma-separated ("nan", "inf", "-inf" and "-0.0" included); percentiles are taken at
PROBS below. Numbers are the nearest double to the exact value, written by repr; a sum of
deviation powers past the largest double is written "inf" or "-inf".

Skewness and kurtosis are the bias-corrected sample formulas (scipy.stats.skew and kurtosis
with bias=False, which are Excel's SKEW and KURT); SciPy overflows on magnitudes near 1e300
where the exact computation does not, so there the exact value is the reference and SciPy is
only compared where it is finite. Rank correlations are Pearson's of mid-ranks (tied values
share the mean of their positions), as scipy.stats.spearmanr computes them.

Run: /usr/bin/python3 tools/summary_reference.py   (from anywhere; needs python3-scipy)
"""
import math
import os
from fractions import Fraction

import numpy
import scipy.stats

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "sim",
                   "summary_reference.tsv")
PROBS = [0.0, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.975, 1.0]
NAN, INF = math.nan, math.inf

SAMPLES = [
    ("four", [1.0, 2.0, 3.0, 4.0]),
    ("one", [5.0]),
    ("one_with_nan", [float("nan"), 7.25, INF]),
    ("two", [-3.0, 10.0]),
    ("three", [1.0, 2.0, 10.0]),
    ("ties", [2.0, 2.0, 2.0, 5.0, 5.0, 1.0, 1.0, 9.0]),
    ("constant", [2.0, 2.0, 2.0, 2.0, 2.0]),
    ("signed_zeros", [0.0, -0.0, 0.0, 1.5, -2.5, -0.0]),
    ("nonfinite_mixed", [1.0, NAN, 3.0, INF, -INF, 4.5, -2.0, NAN]),
    ("huge", [1e300, -1e300, 3e300, 2.5e300, -7e299, 1.2e300]),
    ("huge_tied", [1.7e308, 1.7e308, -1.7e308, 1e308]),
    ("tiny", [5e-324, 1e-310, -3e-320, 2.2250738585072014e-308]),
    ("spread", [0.1, 1e5, -3.7, 42.0, 0.001, 17.0, -1e4, 6.5, 6.5, 8.25]),
    ("skewed", [0.5 ** k for k in range(12)]),
]

RANKS = [
    ("ties", [1, 2, 2, 3, 3, 3, 4, 0.0, -0.0, 5], [2, 1, 4, 3, 3, 6, 5, 0, 1, 9]),
    ("point_mass", [0, 0, 0, 0, 1.5, 2.5, 0, 3.5, 0, 4.0], [0.1, 0.3, 0.2, 0.5, 0.6, 0.9, 0.4, 0.8, 0.05, 0.7]),
    ("constant", [3, 3, 3, 3], [1, 2, 3, 4]),
    ("distinct", [0.3, -1.2, 4.0, 2.5, 0.0, 7.1], [1.0, 0.2, 9.0, 3.0, 0.5, 8.0]),
]


def num(x):
    if isinstance(x, Fraction):
        try:
            x = float(x)
        except OverflowError:
            return "inf" if x > 0 else "-inf"
    return repr(float(x))


def vec(xs):
    return ",".join(num(x) if not math.isnan(x) else "nan" for x in xs)


def exact_sqrt(f):
    """The double nearest sqrt(f) for a non-negative Fraction (integer square roots)."""
    if f == 0:
        return 0.0
    shift = 2200  # enough bits for any ratio of doubles
    scaled = (f.numerator << (2 * shift)) // f.denominator
    root = math.isqrt(scaled)
    return float(Fraction(root, 1 << shift))


def percentile(sorted_vals, p):
    n = len(sorted_vals)
    if n == 1:
        return Fraction(sorted_vals[0])
    h = Fraction(p) * (n - 1)
    lo, hi = math.floor(h), math.ceil(h)
    if lo == hi:
        return Fraction(sorted_vals[lo])
    f = h - lo
    return (1 - f) * Fraction(sorted_vals[lo]) + f * Fraction(sorted_vals[hi])


def summary_line(name, values):
    finite = sorted(v for v in values if math.isfinite(v))
    n = len(finite)
    xs = [Fraction(v) for v in finite]
    mean = sum(xs) / n
    dev = [x - mean for x in xs]
    m2, m3, m4 = (sum(d ** k for d in dev) for k in (2, 3, 4))
    var = m2 / (n - 1) if n > 1 else Fraction(0)
    sd = exact_sqrt(var)
    skew = kurt = 0.0
    if n >= 3 and var > 0:
        # n/((n-1)(n-2)) * sum(d^3) / s^3, with s^3 = var^(3/2): exact but for the rounding of the root.
        s3 = var * Fraction(exact_sqrt(var))
        skew = float(Fraction(n, (n - 1) * (n - 2)) * m3 / s3)
    if n >= 4 and var > 0:
        kurt = float(Fraction(n * (n + 1), (n - 1) * (n - 2) * (n - 3)) * m4 / (var * var)
                     - Fraction(3 * (n - 1) ** 2, (n - 2) * (n - 3)))
    # Cross-checks: NumPy's percentile ("linear" is PERCENTILE.INC) and SciPy's moments, where
    # they do not overflow.
    with numpy.errstate(all="ignore"):
        arr = numpy.array(finite)
        for p in PROBS:
            ref = float(percentile(finite, p))
            got = float(numpy.percentile(arr, 100 * p))
            # NumPy interpolates through the difference of neighbours, which overflows near the
            # largest double (NaN); the exact value stands there.
            assert not math.isfinite(got) or abs(got - ref) <= 1e-12 * max(abs(ref), 1e-300), (name, p, got, ref)
        if n >= 3 and var > 0:
            sk = float(scipy.stats.skew(arr, bias=False))
            if math.isfinite(sk):
                assert abs(sk - skew) <= 1e-9 * max(1, abs(skew)), (name, sk, skew)
        if n >= 4 and var > 0:
            ku = float(scipy.stats.kurtosis(arr, bias=False))
            if math.isfinite(ku):
                assert abs(ku - kurt) <= 1e-9 * max(1, abs(kurt)), (name, ku, kurt)
    pcts = ",".join(num(percentile(finite, p)) for p in PROBS)
    return "\t".join(["summary", name, vec(values), str(n), num(mean), num(sd), pcts, num(skew), num(kurt),
                      num(m2), num(m3), num(m4)])


def mid_ranks(xs):
    order = sorted(range(len(xs)), key=lambda i: xs[i])
    ranks = [Fraction(0)] * len(xs)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and xs[order[j + 1]] == xs[order[i]]:
            j += 1
        for k in range(i, j + 1):
            ranks[order[k]] = Fraction(i + j, 2)
        i = j + 1
    return ranks


def rank_line(name, xs, ys):
    rx, ry = mid_ranks(xs), mid_ranks(ys)
    n = len(xs)
    mx, my = sum(rx) / n, sum(ry) / n
    sxy = sum((a - mx) * (b - my) for a, b in zip(rx, ry))
    sxx = sum((a - mx) ** 2 for a in rx)
    syy = sum((b - my) ** 2 for b in ry)
    rho = 0.0 if sxx == 0 or syy == 0 else float(sxy / Fraction(exact_sqrt(sxx * syy)))
    if sxx != 0 and syy != 0:
        sp = scipy.stats.spearmanr(xs, ys).correlation
        assert abs(sp - rho) <= 1e-12, (name, sp, rho)
    return "\t".join(["rank", name, vec(xs), vec(ys), num(rho)])


def main():
    lines = ["# Generated by tools/summary_reference.py; do not edit."]
    lines += [summary_line(name, values) for name, values in SAMPLES]
    lines += [rank_line(name, [float(x) for x in xs], [float(y) for y in ys]) for name, xs, ys in RANKS]
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
