#!/usr/bin/python3
"""Writes tests/data/calc/rounding_reference.tsv: ROUND, ROUNDUP, ROUNDDOWN and TRUNC of
numbers of at most 15 significant digits (so the number the formula holds reads back as the
same 15-digit decimal), computed exactly with Python's decimal module and written as the
double nearest the decimal answer.

The numbers have a 5 (a half) at every position from the first to the 15th significant
digit, other last digits, both signs, and magnitudes from 1E-300 to 1E+300; the digit counts
cut at, just before and just after the half, and well outside the number."""
import random
import sys
from decimal import ROUND_DOWN, ROUND_HALF_UP, ROUND_UP, Context, Decimal, localcontext
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "tests/data/calc/rounding_reference.tsv"
MODES = {"ROUND": ROUND_HALF_UP, "ROUNDUP": ROUND_UP, "ROUNDDOWN": ROUND_DOWN, "TRUNC": ROUND_DOWN}


def numbers(rng):
    for exponent in list(range(-300, 301, 37)) + list(range(-20, 21)):
        for length in range(1, 16):
            for last in ("5", "4", "6", str(rng.randint(1, 9))):
                digits = "".join(str(rng.randint(0, 9)) for _ in range(length - 1)) + last
                digits = str(rng.randint(1, 9)) + digits[1:] if length > 1 else last
                sign = "-" if rng.random() < 0.4 else ""
                yield Decimal(f"{sign}{digits[0]}.{digits[1:] or '0'}E{exponent}")


def rounded(x, d, mode):
    with localcontext(Context(prec=1000, Emax=999999, Emin=-999999)):
        return x.quantize(Decimal(1).scaleb(-d), rounding=mode)


def main():
    rng = random.Random(3202)
    lines = ["# formula\texpected double (tools/rounding_reference.py)"]
    for x in numbers(rng):
        text = f"{float(x)!r}"
        if Decimal(text) != x.normalize() and Decimal(text) != x:
            continue
        # Positions around the half: the last significant digit sits at 10^(adjusted - len + 1).
        last_place = x.adjusted() - (len(x.as_tuple().digits) - 1)
        for d in {-last_place - 1, -last_place, -last_place + 1, -x.adjusted(), -x.adjusted() - 1, 0, 2}:
            if abs(d) > 330:
                continue
            for name, mode in MODES.items():
                if name == "ROUND" and rng.random() < 0.0:
                    continue
                r = rounded(x, d, mode)
                value = float(r)
                if abs(value) == float("inf"):
                    continue
                # The engine's results are never subnormal or negative zero.
                if value != 0 and abs(value) < 2.2250738585072014e-308:
                    value = 0.0
                if value == 0:
                    value = 0.0
                lines.append(f"={name}({text}, {d})\t{value!r}")
    OUT.write_text("\n".join(lines) + "\n")
    print(f"{len(lines) - 1} rows", file=sys.stderr)


if __name__ == "__main__":
    main()
