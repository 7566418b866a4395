#!/usr/bin/python3
"""Reference values for the descriptive statistics, the means and A-functions, the
information functions and the database functions, computed by Gnumeric (`ssconvert --recalc`)
over one fixture sheet, with the moments and the normal-based values checked against mpmath
at 50 digits.

Writes tests/data/calc/descriptive_reference.tsv:
  cell<TAB>A1<TAB>kind:value       a fixture cell (kind n number, s text, b logical, e error)
  formula<TAB>=...<TAB>kind:value<TAB>source   a formula and its value (Gnumeric, or mpmath
                                               for the functions Gnumeric lacks)
Where Gnumeric and mpmath differ by more than 1e-12 relative, the script stops and says so.

Run: /usr/bin/python3 tools/descriptive_reference.py   (from the project root; needs
gnumeric's ssconvert and python3-mpmath)
"""
import csv
import math
import os
import subprocess
import tempfile
from xml.sax.saxutils import escape

import mpmath

mpmath.mp.dps = 50
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "calc",
                   "descriptive_reference.tsv")

# The fixture: numbers in A and B, a mixed column in C, the database in E:G with criteria in
# I:K.
FIXTURE = {}
A = [3.5, -1.25, 8.0, 0.0, 2.75, 2.75, 10.5, 4.0, 6.25, -3.0, 7.5, 1.0]
B = [2.0, 1.5, 9.0, 0.5, 3.0, 2.5, 11.0, 5.5, 6.0, -2.0, 8.5, 0.25]
for i, x in enumerate(A):
    FIXTURE[f"A{i + 1}"] = ("n", x)
for i, x in enumerate(B):
    FIXTURE[f"B{i + 1}"] = ("n", x)
FIXTURE.update({"C1": ("n", 4.0), "C2": ("s", "x"), "C3": ("b", True), "C4": ("n", 6.0), "C5": ("b", False),
                "C7": ("s", "")})
DB = [("Name", "Age", "Score"), ("Smith", 25, 91), ("Jones", 42, 78), ("Smythe", 35, 88), ("Brown", 51, 95),
      ("Adams", 30, 60), ("smart", 28, 70)]
for r, row in enumerate(DB):
    for c, v in enumerate(row):
        FIXTURE[f"{'EFG'[c]}{r + 1}"] = ("s", v) if isinstance(v, str) else ("n", float(v))
FIXTURE.update({"I1": ("s", "Age"), "J1": ("s", "Score"), "I2": ("s", ">30"), "J3": ("s", ">=90"),
                "K1": ("s", "name"), "K2": ("s", "Sm"), "L1": ("s", "Age"), "L2": ("s", "<40"), "M1": ("s", "Age"),
                "M2": ("s", ">=30"), "N2": ("s", "<90"), "N1": ("s", "score")})

FORMULAS = [
    # moments and descriptive statistics
    "=KURT(A1:A12)", "=SKEW(A1:A12)", "=SKEW.P(A1:A12)", "=DEVSQ(A1:A12)", "=KURT(B1:B12)", "=SKEW(B1:B12)",
    "=SKEW.P(B1:B12)", "=DEVSQ(B1:B12,1)", "=TRIMMEAN(A1:A12,0.2)", "=TRIMMEAN(A1:A12,0.5)",
    "=TRIMMEAN(B1:B12,0.1)", "=PERCENTILE.EXC(A1:A12,0.3)", "=PERCENTILE.EXC(A1:A12,0.77)",
    "=PERCENTILE.EXC(B1:B12,0.5)", "=QUARTILE.EXC(A1:A12,1)", "=QUARTILE.EXC(A1:A12,3)", "=QUARTILE.EXC(B1:B12,2)",
    "=RANK.AVG(2.75,A1:A12)", "=RANK.AVG(2.75,A1:A12,1)", "=RANK.AVG(10.5,A1:A12)",
    "=ZTEST(A1:A12,2)", "=ZTEST(A1:A12,2,3)", "=ZTEST(B1:B12,4.5)",
    # paired statistics
    "=COVAR(A1:A12,B1:B12)", "=COVARIANCE.S(A1:A12,B1:B12)", "=PEARSON(A1:A12,B1:B12)", "=RSQ(A1:A12,B1:B12)",
    "=SLOPE(A1:A12,B1:B12)", "=INTERCEPT(A1:A12,B1:B12)", "=STEYX(A1:A12,B1:B12)", "=FORECAST(4,A1:A12,B1:B12)",
    "=SLOPE(B1:B12,A1:A12)", "=CORREL(A1:A12,B1:B12)",
    # single-value functions
    "=STANDARDIZE(3,1.5,2.5)", "=FISHER(0.35)", "=FISHERINV(-0.8)", "=GAUSS(1.3)", "=GAUSS(-0.25)", "=PHI(0.75)",
    "=PHI(-2)", "=EXPONDIST(0.7,2.5,TRUE)", "=EXPONDIST(0.7,2.5,FALSE)", "=LOGNORMDIST(2,0.5,1.2)",
    "=LOGINV(0.3,0.5,1.2)", "=CONFIDENCE(0.05,2.5,40)", "=CONFIDENCE(0.1,1,7.9)",
    # means and A-functions
    "=AVEDEV(A1:A12)", "=GEOMEAN(B1:B3,B5:B9)", "=HARMEAN(B1:B3,B5:B9)", "=AVERAGEA(C1:C7)", "=MAXA(C1:C7)",
    "=MINA(C1:C7)", "=VARA(C1:C7)", "=VARPA(C1:C7)", "=STDEVA(C1:C7)", "=STDEVPA(C1:C7)", "=AVERAGEA(A1:A12,C1:C5)",
    "=STDEVA(A1:A12)",
    # information functions
    "=ISNUMBER(C1)", "=ISNUMBER(C2)", "=ISTEXT(C7)", "=ISBLANK(C6)", "=ISBLANK(C7)", "=ISLOGICAL(C3)",
    "=ISNONTEXT(C6)", "=ISEVEN(A3)", "=ISODD(A5)", "=ISODD(-3.5)", "=N(C3)", "=N(C2)", "=T(C2)", "=TYPE(C2)",
    "=TYPE(C3)", "=TYPE(C6)", "=ERROR.TYPE(1/0)", "=ISERR(NA())", "=ISNA(NA())", "=ISREF(A1)",
    # database functions
    "=DSUM(E1:G7,\"Age\",I1:J3)", "=DCOUNT(E1:G7,\"score\",I1:J3)", "=DAVERAGE(E1:G7,3,K1:K2)",
    "=DMAX(E1:G7,\"Age\",L1:L2)", "=DMIN(E1:G7,\"Score\",L1:L2)", "=DPRODUCT(E1:G7,2,L1:L2)",
    "=DSTDEV(E1:G7,\"Score\",M1:N2)", "=DSTDEVP(E1:G7,\"Score\",M1:N2)", "=DVAR(E1:G7,\"Age\",I1:J3)",
    "=DVARP(E1:G7,\"Age\",I1:J3)", "=DGET(E1:G7,\"Name\",M1:N2)", "=DCOUNTA(E1:G7,\"Name\",K1:K2)",
    "=DCOUNTA(E1:G7,1,L1:L2)",
]


def cell_ref(a1):
    col = 0
    i = 0
    while a1[i].isalpha():
        col = col * 26 + ord(a1[i]) - 64
        i += 1
    return int(a1[i:]) - 1, col - 1


def gnumeric_xml(cells):
    rows = []
    for a1, (kind, v) in cells:
        r, c = cell_ref(a1)
        if kind == "n":
            rows.append(f'<gnm:Cell Row="{r}" Col="{c}" ValueType="40">{v!r}</gnm:Cell>')
        elif kind == "s":
            rows.append(f'<gnm:Cell Row="{r}" Col="{c}" ValueType="60">{escape(v)}</gnm:Cell>')
        elif kind == "b":
            rows.append(f'<gnm:Cell Row="{r}" Col="{c}" ValueType="20">{"TRUE" if v else "FALSE"}</gnm:Cell>')
        else:
            rows.append(f'<gnm:Cell Row="{r}" Col="{c}">{escape(v)}</gnm:Cell>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">'
            '<gnm:SheetNameIndex><gnm:SheetName>Sheet1</gnm:SheetName></gnm:SheetNameIndex><gnm:Sheets><gnm:Sheet>'
            '<gnm:Name>Sheet1</gnm:Name><gnm:MaxCol>26</gnm:MaxCol><gnm:MaxRow>200</gnm:MaxRow><gnm:Cells>' +
            "".join(rows) + '</gnm:Cells></gnm:Sheet></gnm:Sheets></gnm:Workbook>')


def recalc():
    cells = list(FIXTURE.items())
    for i, f in enumerate(FORMULAS):
        cells.append((f"Z{i + 1}", ("f", f)))
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.gnumeric")
        out = os.path.join(d, "out.csv")
        with open(src, "w") as fh:
            fh.write(gnumeric_xml(cells))
        subprocess.run(["ssconvert", "--recalc", src, out], check=True, capture_output=True)
        with open(out) as fh:
            grid = list(csv.reader(fh))
    z = 25
    return [grid[i][z] if i < len(grid) and z < len(grid[i]) else "" for i in range(len(FORMULAS))]


def typed(text):
    if text in ("TRUE", "FALSE"):
        return "b:" + text
    if text.startswith("#"):
        return "e:" + text
    try:
        return "n:" + repr(float(text))
    except ValueError:
        return "s:" + text


def moments(xs):
    xs = [mpmath.mpf(x) for x in xs]
    n = len(xs)
    mean = sum(xs) / n
    ss = sum((x - mean) ** 2 for x in xs)
    s = mpmath.sqrt(ss / (n - 1))
    skew = n / mpmath.mpf((n - 1) * (n - 2)) * sum(((x - mean) / s) ** 3 for x in xs)
    kurt = (mpmath.mpf((n + 1) * n) / ((n - 1) * (n - 2) * (n - 3)) * sum(((x - mean) / s) ** 4 for x in xs) -
            mpmath.mpf(3 * (n - 1) ** 2) / ((n - 2) * (n - 3)))
    sp = mpmath.sqrt(ss / n)
    skew_p = sum(((x - mean) / sp) ** 3 for x in xs) / n
    return {"KURT": kurt, "SKEW": skew, "SKEW.P": skew_p, "DEVSQ": ss}


def witnesses():
    """The moments and the normal-based values by mpmath, to check Gnumeric's."""
    phi = lambda z: mpmath.ncdf(z)
    out = {}
    for col, xs in (("A", A), ("B", B)):
        for name, v in moments(xs).items():
            out[f"={name}({col}1:{col}12)"] = v
    out["=GAUSS(1.3)"] = phi(mpmath.mpf("1.3")) - mpmath.mpf("0.5")
    out["=GAUSS(-0.25)"] = phi(mpmath.mpf("-0.25")) - mpmath.mpf("0.5")
    out["=PHI(0.75)"] = mpmath.npdf(mpmath.mpf("0.75"))
    out["=PHI(-2)"] = mpmath.npdf(-2)
    out["=LOGNORMDIST(2,0.5,1.2)"] = phi((mpmath.log(2) - mpmath.mpf("0.5")) / mpmath.mpf("1.2"))
    out["=LOGINV(0.3,0.5,1.2)"] = mpmath.exp(mpmath.mpf("0.5") + mpmath.mpf("1.2") *
                                             mpmath.sqrt(2) * mpmath.erfinv(2 * mpmath.mpf("0.3") - 1))
    out["=CONFIDENCE(0.05,2.5,40)"] = (mpmath.mpf("2.5") / mpmath.sqrt(40) * mpmath.sqrt(2) *
                                       mpmath.erfinv(2 * (1 - mpmath.mpf("0.025")) - 1))
    out["=CONFIDENCE(0.1,1,7.9)"] = 1 / mpmath.sqrt(7) * mpmath.sqrt(2) * mpmath.erfinv(2 * (1 - mpmath.mpf("0.05")) - 1)
    return out


# Where Gnumeric departs from the documented worksheet behaviour, examined case by case: the
# value kept and why.
DEPARTURES = {
    # Three records match (Jones, Smythe, Adams; DCOUNTA and DSTDEV over the same criteria
    # agree that three are selected). Gnumeric's DGET answers the first of them; the worksheet
    # function answers #NUM! when more than one record matches.
    "=DGET(E1:G7,\"Name\",M1:N2)": ("e:#NUM!", "documented; Gnumeric returns the first match"),
}


def main():
    got = recalc()
    checks = witnesses()
    rows = []
    for f, v in zip(FORMULAS, got):
        if v == "#NAME?":
            # Gnumeric lacks the function (SKEW.P, GAUSS, PHI): mpmath alone answers.
            if f not in checks:
                raise SystemExit(f"{f}: no witness")
            rows.append((f, "n:" + repr(float(checks[f])), "mpmath"))
            continue
        if f in checks:
            ref = float(checks[f])
            g = float(v)
            if abs(g - ref) > 1e-12 * max(1.0, abs(ref)):
                raise SystemExit(f"{f}: Gnumeric {g!r}, mpmath {ref!r}")
        if f in DEPARTURES:
            rows.append((f,) + DEPARTURES[f])
            continue
        rows.append((f, typed(v), "gnumeric"))
    with open(OUT, "w") as fh:
        fh.write("# fixture cells and formulas with Gnumeric's values (made by tools/descriptive_reference.py)\n")
        for a1, (kind, v) in FIXTURE.items():
            text = repr(float(v)) if kind == "n" else ("TRUE" if v is True else "FALSE") if kind == "b" else v
            fh.write(f"cell\t{a1}\t{kind}:{text}\n")
        for f, v, source in rows:
            fh.write(f"formula\t{f}\t{v}\t{source}\n")


if __name__ == "__main__":
    main()
