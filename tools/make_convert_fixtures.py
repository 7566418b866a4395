#!/usr/bin/python3
"""Writes the hand-made @RISK workbooks that the conversion tests open in the stand-in Excel.

Every workbook is made here from nothing (python3-openpyxl); no third-party file is used.
  kinds.xlsx   each translation kind in several spellings, properties, both RiskOutput shapes,
               RiskMakeInput, result cells, refusals, references setting static values, and
               plain formulas that must stay as they are
  matrix.xlsx  a matrix in C3:E5 used by position, one used through the name CorrA, the first
               one named again from a second sheet (its block would land on the first one's),
               a whole-sheet range and an oversized square range
  many.xlsx    5,000 @RISK cells and a forecast over them, more than one batch to the add-in
Run from the project folder: /usr/bin/python3 tools/make_convert_fixtures.py
"""
import os

from openpyxl import Workbook
from openpyxl.utils import get_column_letter
from openpyxl.workbook.defined_name import DefinedName

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "convert")


def save(wb, name):
    os.makedirs(OUT, exist_ok=True)
    wb.save(os.path.join(OUT, name))


def kinds():
    wb = Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    rows = [
        # column A: inputs read by the formulas; B: the @RISK cells; C: plain cells
        ("A1", 10), ("A2", "ten"), ("A3", 2), ("A4", 5),
        ("B1", "=RiskNormal(10,2)"),
        ("B2", "=_xll.RiskTriang(1,2,4)"),
        ("B3", "=risknormal(5,1,RiskName(\"Cost\"))"),
        ("B4", "=RISKUNIFORM(0,1,RiskStatic(0.25))"),
        ("B5", "=RiskNormal(10,2,RiskTruncate(,14))"),
        ("B6", "=RiskNormal(A1,2)"),
        ("B7", "=RiskNormal(A2,2)"),
        ("B8", "=RiskOutput(\"Profit\")+A1-A3"),
        ("B9", "=A1*2+RiskOutput()"),
        ("B10", "=RiskMakeInput(A1+A3)"),
        ("B11", "=RiskMean(B8)"),
        ("B12", "=RiskPearson5(2,3)"),
        ("B13", "=RiskNormal(10,2,RiskShift(2))"),
        ("B14", "=A1+RiskNormal(1,2)"),
        ("B15", "=RiskExpon(4,RiskSeed(7))"),
        ("B16", "=RiskPert(A3,A4,A1)"),
        ("C1", "=SUM(A1,A3)"),
        ("C2", "=A1*2"),
        ("C3", "=IF(A1>3,\"risk\",\"none\")"),
        ("C4", 42),
        ("C5", "plain text"),
    ]
    for cell, value in rows:
        ws[cell] = value
    save(wb, "kinds.xlsx")


def matrix():
    wb = Workbook()
    s1 = wb.active
    s1.title = "Sheet1"
    coefficients = [[1, 0.5, 0.3], [0.5, 1, 0.2], [0.3, 0.2, 1]]
    for r, row in enumerate(coefficients):
        for c, v in enumerate(row):
            s1.cell(row=3 + r, column=3 + c, value=v)   # C3:E5
            s1.cell(row=3 + r, column=9 + c, value=v)   # I3:K5, named CorrA
    s1["A1"] = "=RiskNormal(1,2,RiskCorrmat(C3:E5,1))"
    s1["A2"] = "=RiskNormal(3,1,RiskCorrmat(C3:E5,3))"
    s1["G1"] = "=RiskUniform(0,1,RiskCorrmat(CorrA,1))"
    s1["G2"] = "=RiskUniform(0,2,RiskCorrmat(CorrA,2))"
    s1["M1"] = "=RiskNormal(1,2,RiskCorrmat(A:XFD,1))"
    # square, 1,200 rows: refused from its bounds before a cell is read
    s1["M2"] = f"=RiskNormal(1,2,RiskCorrmat(N40:{get_column_letter(14 + 1199)}1239,1))"
    wb.defined_names.append(DefinedName("CorrA", attr_text="Sheet1!$I$3:$K$5"))
    s2 = wb.create_sheet("Sheet2")
    s2["A1"] = "=RiskNormal(1,2,RiskCorrmat(Sheet1!C3:E5,1))"
    s2["A2"] = "=RiskNormal(1,2,RiskCorrmat(Sheet1!C3:E5,2))"
    s2["B1"] = "=Sheet1!A1+Sheet1!A2"
    save(wb, "matrix.xlsx")


def many():
    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    for i in range(1, 5001):
        ws.cell(row=i, column=1, value=f"=RiskNormal({i},1)")
    ws["B1"] = "=RiskOutput(\"Total\")+SUM(A1:A5000)"
    ws["C1"] = "=SUM(A1:A10)"
    save(wb, "many.xlsx")


if __name__ == "__main__":
    kinds()
    matrix()
    many()
