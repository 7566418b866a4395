#!/usr/bin/python3
"""Writes tests/data/calc/libreoffice_reference.tsv: SUBTOTAL, AGGREGATE and SUMPRODUCT over a
small column, and the radix, bit, complex, integer and combinatorial formulas of
tools/gnumeric_reference.py, recalculated by LibreOffice headless (its CSV import evaluating
formulas, its CSV export writing raw values, not values as shown).

The column A1:A8 holds 5, #DIV/0!, 2, 9, "t", "u", a blank and 3; the engine's test builds the
same column. (No logical: LibreOffice's TRUE() in a cell is the number 1.) LibreOffice's
Err:502 (invalid argument) stands for #NUM!. Rows: formula <TAB> LibreOffice's value <TAB> note, as in the Gnumeric table: a
note says why the engine answers otherwise on purpose, and the row is not compared."""
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import gnumeric_reference  # noqa: E402

OUT = Path(__file__).resolve().parent.parent / "tests/data/calc/libreoffice_reference.tsv"
COLUMN = ["5", "=1/0", "2", "9", "t", "u", "", "3"]


def aggregate_formulas():
    for f in list(range(1, 12)) + list(range(101, 112)):
        yield f"=SUBTOTAL({f},A3:A8)"
        yield f"=SUBTOTAL({f},A1:A8)"
    for f in range(1, 14):
        for o in (4, 6):
            yield f"=AGGREGATE({f},{o},A1:A8)"
    for f in range(14, 20):
        for k in (0, 1, 2, 0.3, 0.5):
            yield f"=AGGREGATE({f},6,A1:A8,{k})"
            yield f"=AGGREGATE({f},4,A3:A4,{k})"
        yield f"=AGGREGATE({f},6,A1:A8/(A1:A8>2),1)"
        yield f"=AGGREGATE({f},6,{{1,2,3,5}},1)"
    yield "=SUMPRODUCT(A3:A8,A3:A8)"
    yield "=SUMPRODUCT(A1:A8)"
    yield "=SUMPRODUCT((A3:A8>2)*A3:A8)"
    yield "=SUMPRODUCT(A3:A4,A3:A5)"
    yield "=SUMX2MY2(A3:A8,A3:A8)"
    yield "=SUMXMY2(A3:A8,{1;2;3;4;5;6})"


def note(formula, value):
    if formula.startswith(("=AGGREGATE", "=SUBTOTAL")):
        if value == "#VALUE!" and formula.startswith(("=AGGREGATE(14,", "=AGGREGATE(15,")):
            return "k below 1 or beyond the count is #NUM!; LibreOffice gives #VALUE!"
        if value == "#VALUE!" and formula.startswith("=AGGREGATE(13,"):
            return "no number repeated is #N/A, as MODE gives; LibreOffice gives #VALUE!"
        if formula.startswith(("=AGGREGATE(17,", "=AGGREGATE(19,")):
            return "the quarter k/4 is not truncated (AGGREGATE's own rule); LibreOffice truncates it"
        if value == "Err:504":
            return "a percentile beyond the exclusive range is #NUM!; LibreOffice gives its parameter error"
        return ""
    if value.startswith("Err:") and value != "Err:502":
        return "LibreOffice's own error code"
    if formula.startswith(("=SUMX2MY2(", "=SUMXMY2(", "=SUMX2PY2(")) and value == "#VALUE!":
        return ("arrays of different shapes with as many cells pair in row-major order and a pair with a "
                "text is skipped; LibreOffice refuses both")
    if formula.startswith("=SUMPRODUCT(") and "TRUE" in formula:
        return "a logical inside an array counts 0; LibreOffice counts TRUE as 1"
    if formula.startswith("=DEC2") and "-0.5" in formula:
        return "the number is truncated toward zero; LibreOffice rounds it down to -1"
    if formula == '=COMPLEX(1,2,"k")':
        return "a bad suffix is #VALUE!; LibreOffice gives its invalid-argument error"
    return gnumeric_reference.note(formula, value)


def main():
    forms = list(dict.fromkeys(list(aggregate_formulas()) + list(gnumeric_reference.formulas(
        gnumeric_reference.random.Random(3208)))))
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / "in.csv"
        rows = []
        for i, f in enumerate(forms):
            a = COLUMN[i] if i < len(COLUMN) else ""
            rows.append('"' + a.replace('"', '""') + '","' + f.replace('"', '""') + '"')
        src.write_text("\n".join(rows) + "\n")
        subprocess.run(["soffice", "--headless", "--norestore",
                        "--infilter=CSV:44,34,76,1,,1033,false,false,false,false,false,false,true",
                        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false,false,false",
                        "--outdir", str(Path(tmp) / "out"), str(src)], check=True, capture_output=True)
        lines = (Path(tmp) / "out" / "in.csv").read_text().split("\n")
    out = ["# formula\tLibreOffice (headless, raw values)\tnote: why the engine differs (tools/libreoffice_reference.py)"]
    for f, line in zip(forms, lines):
        value = line.split(",", 1)[1] if "," in line else ""
        if value.startswith('"') and value.endswith('"'):
            value = value[1:-1].replace('""', '"')
        out.append(f"{f}\t{value}\t{note(f, value)}")
    OUT.write_text("\n".join(out) + "\n")
    print(f"{len(out) - 1} rows", file=sys.stderr)


if __name__ == "__main__":
    main()
