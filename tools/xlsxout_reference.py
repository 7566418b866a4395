#!/usr/bin/python3
"""Checks the committed report and data workbooks (tests/data/app/xlsxout/report.xlsx and
data.xlsx, written by the xlsxout writer from the committed layouts with a fixed creation
time; the test XlsxoutCommitted writes the same layouts again in CI and compares them part by
part) with two readers that are not ours:

- openpyxl: sheet names, fonts, bold, number formats, alignment, wrap, column widths and row
  heights in pixels, screen gridlines, frozen panes and the quote prefix of label cells;
- LibreOffice headless: both workbooks converted to CSV (the values and texts as a spreadsheet
  sees them: a label such as "=Price" stays a text, no apostrophe shows), and the report
  rendered to PDF and, with pdftoppm, to PNG in build/xlsxout-check/ to be looked at.

Every fact it reads goes into tests/data/app/xlsxout/reference.tsv (workbook, place, property,
value); a fact that differs from what the layouts ask for is printed and the script exits 1.

Needs python3-openpyxl, libreoffice-calc-nogui and poppler-utils (scripts/setup --tools)."""
import csv
import subprocess
import sys
import tempfile
from pathlib import Path

import openpyxl

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "tests/data/app/xlsxout"
CHECK = ROOT / "build/xlsxout-check"

facts = []
wrong = []


def fact(book, place, prop, value, want=None):
    facts.append((book, place, prop, str(value)))
    if want is not None and value != want:
        wrong.append(f"{book} {place} {prop}: {value!r}, wanted {want!r}")


def col_pixels(width):
    # openpyxl gives the stored width, which for a column wider than 12 pixels is the
    # character count plus 5 pixels of padding, 7 pixels a character: pixels = width x 7.
    return None if width is None else round(width * 7)


def row_pixels(height):
    return None if height is None else round(height * 4 / 3)


def check_report(path):
    wb = openpyxl.load_workbook(path)
    fact("report", "workbook", "sheets", ",".join(wb.sheetnames), "MC Report")
    ws = wb["MC Report"]
    fact("report", "sheet", "screen gridlines", ws.sheet_view.showGridLines, False)
    widths = [150, 12, 12, 12, 66, 40, 12, 12, 12, 120, 60]
    for i, pt in enumerate(widths):
        letter = openpyxl.utils.get_column_letter(i + 1)
        fact("report", f"column {letter}", "width px", col_pixels(ws.column_dimensions[letter].width),
             max(1, round(pt * 4 / 3)))
    for r in (1, 5, 14, 45):
        fact("report", f"row {r}", "height px", row_pixels(ws.row_dimensions[r].height), 17)
    a1 = ws["A1"]
    fact("report", "A1", "font", f"{a1.font.name} {a1.font.sz:g}", "MS Sans Serif 10")
    fact("report", "A1", "bold", a1.font.b, True)
    fact("report", "E4", "bold", ws["E4"].font.b, True)
    fact("report", "K4", "bold", ws["K4"].font.b, False)  # bold rows stop at column J
    fact("report", "A5", "bold", ws["A5"].font.b, False)
    fact("report", "E5", "number format", ws["E5"].number_format, "#,##0.00")
    fact("report", "E6", "number format", ws["E6"].number_format, "#,##0")  # the later entry wins
    fact("report", "E10", "number format", ws["E10"].number_format, "0.0%")
    fact("report", "K4", "number format", ws["K4"].number_format, "@")
    fact("report", "E5", "horizontal", ws["E5"].alignment.horizontal, "right")
    fact("report", "F5", "horizontal", ws["F5"].alignment.horizontal, "center")
    fact("report", "J5", "horizontal", ws["J5"].alignment.horizontal, "right")
    fact("report", "J5", "vertical", ws["J5"].alignment.vertical, "top")
    fact("report", "A5", "horizontal", ws["A5"].alignment.horizontal, None)
    fact("report", "A11", "value", ws["A11"].value, "=not a formula")
    fact("report", "A11", "data type", ws["A11"].data_type, "s")
    fact("report", "E12", "value", ws["E12"].value, None)
    fact("report", "sheet", "charts", len(ws._charts) if hasattr(ws, "_charts") else "n/a")


def check_data(path):
    wb = openpyxl.load_workbook(path)
    fact("data", "workbook", "sheets", ",".join(wb.sheetnames), "MC Data")
    ws = wb["MC Data"]
    fact("data", "sheet", "freeze", ws.freeze_panes, "A5")
    cols = ws.column_dimensions["A"]
    fact("data", "columns", "span", f"{cols.min}-{cols.max}", "1-5")
    fact("data", "columns A-E", "width px", col_pixels(cols.width), 112)
    # One line is 20 pixels, the default height: a reader gives None for it.
    fact("data", "row 2", "height px", row_pixels(ws.row_dimensions[2].height) or 20, 20)
    fact("data", "row 3", "height px", row_pixels(ws.row_dimensions[3].height) or 20, 20)
    fact("data", "A1", "bold", ws["A1"].font.b, True)
    fact("data", "B1", "bold", ws["B1"].font.b, False)
    for cell in ("B2", "A3", "B3"):
        fact("data", cell, "bold", ws[cell].font.b, True)
        fact("data", cell, "wrap", ws[cell].alignment.wrap_text, True)
        # Bottom is the default alignment: a reader gives None for it.
        fact("data", cell, "vertical", ws[cell].alignment.vertical or "bottom", "bottom")
    fact("data", "A4", "bold", ws["A4"].font.b, False)
    for cell, want in (("B3", True), ("D3", True), ("C3", False), ("E3", False), ("A3", False)):
        fact("data", cell, "quote prefix", bool(ws[cell].quotePrefix), want)
    fact("data", "B3", "value", ws["B3"].value, "=Price")
    fact("data", "B3", "data type", ws["B3"].data_type, "s")
    fact("data", "D3", "value", ws["D3"].value, "-Cost")
    fact("data", "B5", "number format", ws["B5"].number_format, "0.000")
    fact("data", "E5", "number format", ws["E5"].number_format, "#,##0.00")
    fact("data", "C5", "number format", ws["C5"].number_format, "General")
    fact("data", "E6", "value", ws["E6"].value, None)
    fact("data", "E7", "value", ws["E7"].value, 997.5)


def libreoffice_csv(path, tmp):
    out = Path(tmp) / "csv"
    subprocess.run(["soffice", "--headless", "--norestore", f"-env:UserInstallation=file://{tmp}/profile",
                    "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false,false,false",
                    "--outdir", str(out), str(path)], check=True, capture_output=True)
    with open(out / (path.stem + ".csv"), newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def check_csv(tmp):
    report = libreoffice_csv(DATA / "report.xlsx", tmp)
    fact("report", "A1 (LibreOffice)", "text", report[0][0], "Vantrio report \u2014 Profit (MC Report)")
    fact("report", "A11 (LibreOffice)", "text", report[10][0], "=not a formula")
    fact("report", "E5 (LibreOffice)", "value", report[4][4], "1234.5678")
    fact("report", "V17 (LibreOffice)", "value", report[16][21], "-0.41")
    data = libreoffice_csv(DATA / "data.xlsx", tmp)
    fact("data", "B3 (LibreOffice)", "text", data[2][1], "=Price")
    fact("data", "D3 (LibreOffice)", "text", data[2][3], "-Cost")
    fact("data", "row 5 (LibreOffice)", "values", "|".join(data[4][:5]), "1|10.5|100|1|1050")
    fact("data", "row 6 (LibreOffice)", "values", "|".join(data[5][:5]), "2|11.25|101|2|")
    fact("data", "rows (LibreOffice)", "count", len([r for r in data if any(r)]), 10)


def render(tmp):
    CHECK.mkdir(parents=True, exist_ok=True)
    subprocess.run(["soffice", "--headless", "--norestore", f"-env:UserInstallation=file://{tmp}/profile",
                    "--convert-to", "pdf", "--outdir", str(CHECK), str(DATA / "report.xlsx")],
                   check=True, capture_output=True)
    subprocess.run(["pdftoppm", "-png", "-r", "70", str(CHECK / "report.pdf"), str(CHECK / "report")], check=True)
    pngs = sorted(CHECK.glob("report*.png"))
    print("rendered:", ", ".join(str(p.relative_to(ROOT)) for p in pngs), file=sys.stderr)


def main():
    check_report(DATA / "report.xlsx")
    check_data(DATA / "data.xlsx")
    with tempfile.TemporaryDirectory() as tmp:
        check_csv(tmp)
        render(tmp)
    lines = ["# workbook\tplace\tproperty\tvalue (openpyxl, or LibreOffice where named; tools/xlsxout_reference.py)"]
    lines += ["\t".join(f) for f in facts]
    (DATA / "reference.tsv").write_text("\n".join(lines) + "\n")
    for w in wrong:
        print("differs:", w, file=sys.stderr)
    print(f"{len(facts)} facts, {len(wrong)} differ", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
