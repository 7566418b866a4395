#!/usr/bin/python3
"""Writes tests/data/calc/trig_reference.tsv: trigonometric and hyperbolic functions at
50 digits (mpmath), rounded to the nearest double, with the tolerance in units in the last
place each row is held to.

Rows: formula <TAB> value (repr of the nearest double) <TAB> allowed ulps.
The platform's functions are held to 4 ulps. Formulas the worksheet fixes itself lose digits
near their cancellation points and get a looser bound: ASIN/ACOS near ±1 (atan(x/sqrt((1-x)(1+x))),
ACOSH near 1, ATANH near ±1 and near 0 above its log1p switch, ASINH near 0 (logarithms)."""
import random
import sys
from pathlib import Path

import mpmath as mp

mp.mp.dps = 50
OUT = Path(__file__).resolve().parent.parent / "tests/data/calc/trig_reference.tsv"


def d(x):
    return float(mp.mpf(x))


def rows():
    rng = random.Random(32)
    args = [0.1, 0.5, 1, 1.5, 2, 3, 10, 100, 1e5, 1e8, 1.3e8, -0.7, -2.5, 1e-10, 7e-5]
    # At most 15 significant digits: a formula literal reads as its 15-digit text.
    args += [float(f"{rng.uniform(-20, 20):.12g}") for _ in range(10)]
    for x in args:
        X = mp.mpf(x)
        yield f"=SIN({x!r})", mp.sin(X), 4
        yield f"=COS({x!r})", mp.cos(X), 4
        yield f"=TAN({x!r})", mp.tan(X), 4
        yield f"=ATAN({x!r})", mp.atan(X), 4
        # ln(|x| + sqrt(x^2 + 1)) keeps only about eps/|x| relative for small |x|.
        yield f"=ASINH({x!r})", mp.asinh(X), 8 if abs(x) >= 0.5 else 8 + 2 / abs(x)
        if abs(x) < 700:
            yield f"=SINH({x!r})", mp.sinh(X), 4
            yield f"=COSH({x!r})", mp.cosh(X), 4
            yield f"=TANH({x!r})", mp.tanh(X), 4
            yield f"=SECH({x!r})", mp.sech(X), 4
            yield f"=CSCH({x!r})", mp.csch(X), 4
            yield f"=COTH({x!r})", mp.coth(X), 4
        yield f"=SEC({x!r})", mp.sec(X), 4
        yield f"=CSC({x!r})", mp.csc(X), 4
        yield f"=COT({x!r})", mp.cot(X), 4
        yield f"=ACOT({x!r})", mp.acot(X) + (mp.pi if x < 0 else 0), 4
        yield f"=DEGREES({x!r})", mp.degrees(X), 2
        yield f"=RADIANS({x!r})", mp.radians(X), 2
        if x >= 0:
            yield f"=SQRTPI({x!r})", mp.sqrt(X * mp.pi), 4
        if x >= 1:
            # ln(x + sqrt(x^2 - 1)) cancels near 1.
            yield f"=ACOSH({x!r})", mp.acosh(X), 4 if x >= 1.5 else 2e8
        if abs(x) > 1:
            yield f"=ACOTH({x!r})", mp.acoth(X), 8
    for x in [0.1, 0.5, -0.3, 0.9, 0.99, -0.999, 1e-5, 0.0001, 0.00011, 0.7]:
        X = mp.mpf(x)
        near_one = abs(x) > 0.95
        yield f"=ASIN({x!r})", mp.asin(X), 64 if near_one else 4
        yield f"=ACOS({x!r})", mp.acos(X), 64 if near_one else 4
        # 0.5 ln((x + 1)/(1 - x)) keeps about eps/|x| relative above the log1p switch.
        yield f"=ATANH({x!r})", mp.atanh(X), 64 if near_one else 8 + 2 / abs(x)
    for x, y in [(1, 1), (-1, 1), (-1, -1), (1, -1), (3, 4), (-2, 0.5), (0.1, 1e5)]:
        yield f"=ATAN2({x!r}, {y!r})", mp.atan2(y, x), 4


def main():
    lines = ["# formula\tvalue at 50 digits, nearest double\tallowed ulps (tools/trig_reference.py)"]
    for formula, value, ulps in rows():
        lines.append(f"{formula}\t{d(value)!r}\t{ulps:g}")
    OUT.write_text("\n".join(lines) + "\n")
    print(f"{len(lines) - 1} rows", file=sys.stderr)


if __name__ == "__main__":
    main()
