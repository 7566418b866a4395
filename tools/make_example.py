#!/usr/bin/python3
"""Writes examples/risk-model.xlsx, the workbook the README's example run simulates.

A ten-year project cash flow. Five assumptions of five kinds on the Inputs sheet (one whose
mean reads another cell, so Excel must record its parameters before the sample is drawn), a
three-by-three MC_CORRMAT block over three of them, a few hundred ordinary cells (SUM, NPV, IF,
VLOOKUP over a tax table) and three MC_OUTPUT forecasts.

No cached values are written: the stand-in Excel recalculates the workbook when it opens it
(`ctl open … --recalc`), as Excel would. The package is written with fixed times so that the
same script always gives the same bytes.

    /usr/bin/python3 tools/make_example.py [OUT]      (needs python3-openpyxl)
"""

import datetime
import io
import sys
import zipfile

from openpyxl import Workbook
from openpyxl.utils import get_column_letter

YEARS = 10
FIXED = datetime.datetime(2026, 1, 1, 0, 0, 0)


def inputs(ws):
    ws.title = "Inputs"
    ws["A1"] = "Assumption"
    ws["B1"] = "Value"
    ws["C1"] = "Notes"
    # Constants some assumptions and the cash flow read.
    ws["A9"] = "Expected first-year volume"
    ws["B9"] = 12000
    ws["A10"] = "Discount rate"
    ws["B10"] = 0.08
    ws["A11"] = "Initial investment"
    ws["B11"] = 450000
    ws["A12"] = "Fixed costs per year"
    ws["B12"] = 95000
    ws["A13"] = "Price growth per year"
    ws["B13"] = 0.02
    rows = [
        ("Unit price", '=MC_TRIANG(38,45,55,MC_STATIC(45,"Unit price",))', "triangular"),
        # Reads B9: its parameters are recorded by Excel before the sample is drawn.
        ("First-year volume", '=MC_NORMAL(B9,1500,MC_STATIC(12000,"First-year volume",))', "normal, mean from B9"),
        ("Unit cost", '=MC_PERT(18,22,30,MC_STATIC(22,"Unit cost",))', "PERT"),
        ("Volume growth", '=MC_UNIFORM(0.01,0.07,MC_STATIC(0.04,"Volume growth",))', "uniform"),
        ("Overrun factor", '=MC_LOGNORMAL(1.05,0.08,MC_STATIC(1.05,"Overrun factor",))', "lognormal"),
    ]
    for i, (label, formula, note) in enumerate(rows, start=2):
        ws.cell(row=i, column=1, value=label)
        ws.cell(row=i, column=2, value=formula)
        ws.cell(row=i, column=3, value=note)


def correlation(ws):
    ws.title = "Correlation"
    # Price, volume and unit cost move together: a dearer product sells less, and costs
    # follow the market's prices.
    members = ["Inputs!B2", "Inputs!B3", "Inputs!B4"]
    matrix = [[1, -0.5, 0.3], [-0.5, 1, -0.2], [0.3, -0.2, 1]]
    ws["A1"] = '=MC_CORRMAT("Market")'
    for j, ref in enumerate(members):
        ws.cell(row=1, column=2 + j, value="=" + ref)
        ws.cell(row=2 + j, column=1, value="=" + ref)
    for i in range(3):
        for j in range(3):
            ws.cell(row=2 + i, column=2 + j, value=matrix[i][j])


def tax_table(ws):
    ws.title = "Tax"
    ws["A1"] = "Profit from"
    ws["B1"] = "Rate"
    brackets = [(-1e12, 0.0), (0, 0.15), (100000, 0.21), (250000, 0.25), (500000, 0.28)]
    for i, (low, rate) in enumerate(brackets, start=2):
        ws.cell(row=i, column=1, value=low)
        ws.cell(row=i, column=2, value=rate)


def cash_flow(ws):
    ws.title = "CashFlow"
    labels = [
        "Year",               # 1
        "Volume",             # 2
        "Unit price",         # 3
        "Revenue",            # 4
        "Unit cost",          # 5
        "Cost of sales",      # 6
        "Gross margin",       # 7
        "Fixed costs",        # 8
        "EBITDA",             # 9
        "Depreciation",       # 10
        "Taxable profit",     # 11
        "Tax rate",           # 12
        "Tax",                # 13
        "Net cash flow",      # 14
        "Cumulative cash",    # 15
        "Positive year",      # 16
        "Margin %",           # 17
    ]
    for r, label in enumerate(labels, start=1):
        ws.cell(row=r, column=1, value=label)
    ws["A19"] = "Year 0 investment"
    ws["B19"] = "=-Inputs!B11*Inputs!B6"
    for y in range(1, YEARS + 1):
        c = get_column_letter(1 + y)
        p = get_column_letter(y)  # the year before
        ws[f"{c}1"] = y
        ws[f"{c}2"] = "=Inputs!B3" if y == 1 else f"={p}2*(1+Inputs!B5)"
        ws[f"{c}3"] = "=Inputs!B2" if y == 1 else f"={p}3*(1+Inputs!B13)"
        ws[f"{c}4"] = f"={c}2*{c}3"
        ws[f"{c}5"] = "=Inputs!B4*Inputs!B6" if y == 1 else f"={p}5*(1+Inputs!B13/2)"
        ws[f"{c}6"] = f"={c}2*{c}5"
        ws[f"{c}7"] = f"={c}4-{c}6"
        ws[f"{c}8"] = f"=Inputs!B12*(1+0.03)^({c}1-1)"
        ws[f"{c}9"] = f"={c}7-{c}8"
        ws[f"{c}10"] = "=Inputs!B11*Inputs!B6/10"
        ws[f"{c}11"] = f"={c}9-{c}10"
        ws[f"{c}12"] = f"=VLOOKUP({c}11,Tax!$A$2:$B$6,2,TRUE)"
        ws[f"{c}13"] = f"=IF({c}11>0,{c}11*{c}12,0)"
        ws[f"{c}14"] = f"={c}9-{c}13"
        ws[f"{c}15"] = f"=$B$19+SUM($B$14:{c}14)"
        ws[f"{c}16"] = f"=IF({c}15>0,1,0)"
        ws[f"{c}17"] = f"=IF({c}4=0,0,{c}9/{c}4)"
    last = get_column_letter(1 + YEARS)
    ws["A21"] = "NPV"
    ws["B21"] = f"=B19+NPV(Inputs!B10,B14:{last}14)"
    ws["A22"] = "Total net cash"
    ws["B22"] = f"=SUM(B14:{last}14)+B19"
    ws["A23"] = "Years to pay back"
    ws["B23"] = f"=IF({last}15<=0,{YEARS + 1},{YEARS + 1}-SUM(B16:{last}16))"
    ws["A25"] = "NPV (forecast)"
    ws["B25"] = '=MC_OUTPUT(B21,"NPV")'
    ws["A26"] = "Total net cash (forecast)"
    ws["B26"] = '=MC_OUTPUT(B22,"Total net cash")'
    ws["A27"] = "Payback (forecast)"
    ws["B27"] = '=MC_OUTPUT(B23,"Years to pay back")'


def build():
    wb = Workbook()
    inputs(wb.active)
    cash_flow(wb.create_sheet())
    tax_table(wb.create_sheet())
    correlation(wb.create_sheet())
    wb.active = 1
    wb.properties.creator = "Vantrio"
    wb.properties.created = FIXED
    wb.properties.modified = FIXED
    raw = io.BytesIO()
    wb.save(raw)
    # The same bytes every time: fixed entry times, entries in a fixed order.
    out = io.BytesIO()
    with zipfile.ZipFile(raw) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for name in src.namelist():
            info = zipfile.ZipInfo(name, date_time=FIXED.timetuple()[:6])
            info.compress_type = zipfile.ZIP_DEFLATED
            dst.writestr(info, src.read(name))
    return out.getvalue()


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "examples/risk-model.xlsx"
    data = build()
    with open(path, "wb") as f:
        f.write(data)
    print(f"wrote {path} ({len(data)} bytes)")


if __name__ == "__main__":
    main()
