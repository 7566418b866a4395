#!/usr/bin/python3
"""Writes tests/data/calc/bessel_reference.tsv: BESSELJ, BESSELY, BESSELI and BESSELK at
mpmath's 30 digits, with the tolerance each row is held to.

Orders 0 and 1 come from 8-digit approximations: J and Y 1e-7 relative plus a small absolute
part near their zeros (the approximations' own error is absolute there); I and K 5e-7
relative (the polynomials in 3.75/x and 2/x are good to about 2e-7). Higher orders recurring
upward from them (Y, K, and J up to order |x|) carry that error along: 1e-6. J above order |x|
comes from the downward recurrence normalised by J0 + 2(J2 + J4 + ...) = 1, which does not
use the approximations: 1e-12 relative. I from order 2 recurs downward and is normalised by
the approximation of I0: 5e-7 relative.

Rows: formula <TAB> value <TAB> relative tolerance <TAB> absolute tolerance."""
import sys
from pathlib import Path

import mpmath as mp

mp.mp.dps = 30
OUT = Path(__file__).resolve().parent.parent / "tests/data/calc/bessel_reference.tsv"


def rows():
    xs = [0.1, 0.5, 1, 1.5, 2, 3, 3.75, 5, 7.9, 8, 10, 15, 30, 50, -1.5, -4, -12]
    orders = [0, 1, 2, 3, 5, 10, 20, 30, 60]
    for x in xs:
        X = mp.mpf(x)
        for n in orders:
            up = n <= abs(x)
            j = mp.besselj(n, X)
            if n <= 1:
                yield f"=BESSELJ({x!r}, {n})", j, 1e-7, 2e-8
            elif up:
                yield f"=BESSELJ({x!r}, {n})", j, 1e-6, 1e-7
            elif abs(j) > 1e-300:
                yield f"=BESSELJ({x!r}, {n})", j, 1e-12, 0
            i = mp.besseli(n, X)
            if abs(i) < 1e300 and abs(i) > 1e-300:
                yield f"=BESSELI({x!r}, {n})", i, 5e-7, 0
            if x > 0:
                y = mp.bessely(n, X)
                if abs(y) < 1e300:
                    yield f"=BESSELY({x!r}, {n})", y, 1e-7 if n <= 1 else 1e-6, 2e-8 if n <= 1 else 1e-7
                k = mp.besselk(n, X)
                if abs(k) < 1e300 and abs(k) > 1e-300:
                    yield f"=BESSELK({x!r}, {n})", k, 5e-7 if n <= 1 else 1e-6, 0


def main():
    lines = ["# formula\tvalue (mpmath, 30 digits)\trelative tolerance\tabsolute tolerance (tools/bessel_reference.py)"]
    for formula, value, rel, absolute in rows():
        lines.append(f"{formula}\t{mp.nstr(value, 17)}\t{rel:g}\t{absolute:g}")
    OUT.write_text("\n".join(lines) + "\n")
    print(f"{len(lines) - 1} rows", file=sys.stderr)


if __name__ == "__main__":
    main()
