#!/usr/bin/python3
"""Reference values for the engine's statistical kernels (calc::stats), computed exactly with
Python's fractions where the answer is rational and with mpmath at 60 digits otherwise, and
checked against scipy and numpy on the way.

Writes tests/data/calc/stats_reference.tsv, one case per line:
  kernel, list xs, list ys (or "-"), parameters, expected
Lists and parameters are comma-separated decimal texts that read back to the same doubles;
expected is Python's shortest round-trip text of the nearest double, or an error text.

Run: /usr/bin/python3 tools/stats_reference.py   (from the project root; needs
python3-scipy and python3-mpmath)
"""
import math
import os
import random
from fractions import Fraction

import mpmath
import numpy
import scipy.special
import scipy.stats

mpmath.mp.dps = 60
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "calc", "stats_reference.tsv")


def text(xs):
    return ",".join(repr(float(x)) for x in xs)


def lists():
    rng = random.Random(20260802)
    out = [
        [1.0, 2.0, 3.0, 4.0],
        [5.0],
        [3.5, -1.25, 8.0, 0.0, 2.75, 2.75],
        [1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16],
        [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7],
    ]
    for n in (10, 37, 200):
        out.append([round(rng.gauss(50, 15), 6) for _ in range(n)])
    out.append([rng.uniform(1e-3, 1e3) for _ in range(25)])
    out.append([rng.lognormvariate(0, 3) for _ in range(60)])
    return out


def exact_percentile(xs, p):
    s = sorted(Fraction(x) for x in xs)
    n = len(s)
    h = Fraction(p) * (n - 1) + 1
    i = math.floor(h)
    f = h - i
    if f != 0 and i < n:
        return s[i - 1] + f * (s[i] - s[i - 1])
    return s[i - 1]


def exact_variance(xs, sample):
    fx = [Fraction(x) for x in xs]
    n = len(fx)
    mean = sum(fx) / n
    g = sum((x - mean) ** 2 for x in fx)
    return g / (n - 1 if sample else n)


def correlation(xs, ys):
    fx = [Fraction(x) for x in xs]
    fy = [Fraction(y) for y in ys]
    n = len(fx)
    mx, my = sum(fx) / n, sum(fy) / n
    sxy = sum((a - mx) * (b - my) for a, b in zip(fx, fy))
    sxx = sum((a - mx) ** 2 for a in fx)
    syy = sum((b - my) ** 2 for b in fy)
    return mpmath.mpf(sxy.numerator) / sxy.denominator / mpmath.sqrt(
        mpmath.mpf(sxx.numerator) / sxx.denominator * mpmath.mpf(syy.numerator) / syy.denominator)


def mp(x):
    return mpmath.mpf(Fraction(x).numerator) / Fraction(x).denominator


def close(a, b, rel):
    return abs(a - b) <= rel * max(abs(a), abs(b), 1e-300)


def normal_quantile(p):
    """The p-quantile of the standard normal at 60 digits: Newton's method from scipy's value."""
    x = mpmath.mpf(float(scipy.special.ndtri(p)))
    target = mp(p)
    for _ in range(100):
        step = (mpmath.ncdf(x) - target) / mpmath.npdf(x)
        x -= step
        if abs(step) < mpmath.mpf(10) ** -50 * (1 + abs(x)):
            break
    return x


def main():
    rows = []
    data = lists()
    for xs in data:
        for p in (0.0, 0.1, 0.25, 0.5, 0.7, 0.9, 0.99, 1.0, 1 / 3):
            want = float(exact_percentile(xs, p))
            assert close(want, float(numpy.percentile(xs, p * 100, method="linear")), 1e-13)
            rows.append(("percentile", text(xs), "-", repr(p), repr(want)))
        rows.append(("median", text(xs), "-", "-", repr(float(numpy.median(xs)))))
        for sample in (0, 1):
            if sample and len(xs) < 2:
                rows.append(("variance", text(xs), "-", "1,0", "#DIV/0!"))
                continue
            v = exact_variance(xs, sample)
            assert close(float(v), numpy.var(xs, ddof=sample), 1e-9)
            rows.append(("variance", text(xs), "-", f"{sample},0", repr(float(v))))
            rows.append(("variance", text(xs), "-", f"{sample},1",
                         repr(float(mpmath.sqrt(mp(v))))))
        if len(xs) > 1 and min(xs) > 0:
            g = mpmath.exp(mpmath.fsum(mpmath.log(mp(x)) for x in xs) / len(xs))
            assert close(float(g), scipy.stats.gmean(xs), 1e-12)
            rows.append(("geomean", text(xs), "-", "-", repr(float(g))))
        fx = [Fraction(x) for x in xs]
        mean = sum(fx) / len(fx)
        rows.append(("avedev", text(xs), "-", "-", repr(float(sum(abs(x - mean) for x in fx) / len(fx)))))
    rng = random.Random(7)
    for xs in data[5:9]:
        ys = [round(0.7 * x + rng.gauss(0, 10), 6) for x in xs]
        r = correlation(xs, ys)
        assert close(float(r), scipy.stats.pearsonr(xs, ys)[0], 1e-12)
        rows.append(("correl", text(xs), text(ys), "-", repr(float(r))))

    for z in (-37.5, -30.0, -12.5, -8.0, -5.0, -3.0, -2.9999, -1.7, -1.0, -0.7071, -0.5, -0.1, 0.0,
              0.3, 0.70710678, 0.71, 1.0, 2.0, 2.5, 3.0, 3.5, 5.6, 6.5, 8.0, 9.0):
        want = mpmath.ncdf(z)
        assert close(float(want), scipy.stats.norm.cdf(z), 1e-12)
        rows.append(("normal", repr(z), "-", "1,0,1", repr(float(want))))
        rows.append(("normal", repr(z), "-", "0,0,1", repr(float(mpmath.npdf(z)))))
    for x, m, s in ((12.0, 10.0, 2.5), (-3.0, 1.0, 0.5), (100.0, 90.0, 4.0)):
        rows.append(("normal", repr(x), "-", f"1,{m!r},{s!r}", repr(float(mpmath.ncdf(x, m, s)))))
        rows.append(("normal", repr(x), "-", f"0,{m!r},{s!r}", repr(float(mpmath.npdf(x, m, s)))))

    for p in (1e-300, 1e-100, 1e-20, 1e-10, 1e-5, 0.001, 0.01, 0.05, 0.0625, 0.07, 0.074, 0.075, 0.1,
              0.2, 0.3, 0.4, 0.45, 0.55, 0.6, 0.75, 0.8, 0.85, 0.9, 0.925, 0.93, 0.9375, 0.94, 0.95,
              0.975, 0.99, 0.999, 0.99999):
        want = normal_quantile(p)
        assert close(float(want), scipy.stats.norm.ppf(p), 1e-12)
        rows.append(("normal_inverse", repr(p), "-", "0,1", repr(float(want))))
    for p, m, s in ((0.3, 5.0, 2.0), (0.999, -1.0, 0.25)):
        rows.append(("normal_inverse", repr(p), "-", f"{m!r},{s!r}", repr(float(m + s * normal_quantile(p)))))

    with open(OUT, "w") as f:
        f.write("# kernel\txs\tys\tparameters\texpected (made by tools/stats_reference.py)\n")
        for r in rows:
            f.write("\t".join(r) + "\n")


if __name__ == "__main__":
    main()
