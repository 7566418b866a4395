#!/usr/bin/python3
"""Writes the hand-made Crystal Ball reports and model workbooks of the import tests.

Nothing here comes from Crystal Ball: every report is laid out from the rows the reader looks
for ("Worksheet:", "Assumption:" beside "Cell:", "... distribution with parameters:", parameter
rows, blank rows, "(cont'd)" forecasts, "Correlations", the reference statistics).
  names.xlsx        one assumption per report name (29), location rows, an unmapped name;
                    names.tsv beside it lists what the reader must make of each
  report.xlsx       a small report of model.xlsx: three assumptions (one with a location), one
                    forecast in two sections, another forecast, statistics, one correlation
  model.xlsx        the workbook report.xlsx was made from
  moved.xlsx        the same workbook after rows moved: a formula and a text where the report
                    has an assumption and a forecast
  byte-level packages written with zipfile: sheet2_only, no_sheet, inline, rich, entities,
  bad_index, not_zip (no ZIP at all) and bomb (a part inflating past the reader's cap)
Run from the project folder: /usr/bin/python3 tools/make_import_fixtures.py
"""
import os
import zipfile

from openpyxl import Workbook

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "import")

# (report name, parameter rows, kind, parameter text) — the reader's mapping written out by hand.
NAMES = [
    ("Beta", [("Alpha", 2), ("Beta", 3), ("Minimum", 0), ("Maximum", 10)], "Beta",
     "alpha=2, beta=3, min=0, max=10"),
    ("PERT", [("Minimum", 1), ("Likeliest", 2), ("Maximum", 5)], "BetaPERT", "min=1, likely=2, max=5"),
    ("BetaPERT", [("Minimum", 1), ("Likeliest", 2), ("Maximum", 5)], "BetaPERT", "min=1, likely=2, max=5"),
    ("Beta PERT", [("Minimum", 1), ("Likeliest", 2), ("Maximum", 5)], "BetaPERT", "min=1, likely=2, max=5"),
    ("Triangular", [("Minimum", 1), ("Likeliest", 3), ("Maximum", 9)], "Triangular", "min=1, likely=3, max=9"),
    ("Normal", [("Mean", 10), ("Std. Dev. value", 4)], "Normal", "mean=10, sd=4"),
    ("Lognormal", [("Location", 0), ("Mean", 10), ("Standard Deviation", 2)], "Lognormal", "mean=10, sd=2"),
    ("Uniform", [("Minimum", 0), ("Maximum", 1)], "Uniform", "min=0, max=1"),
    ("Discrete Uniform", [("Minimum", 1), ("Maximum", 6)], "DiscreteUniform", "min=1, max=6"),
    ("Gamma", [("Location", 2), ("Shape", 2), ("Scale", 3)], "Gamma (location 2)", "shape=2, scale=3"),
    ("Weibull", [("Location", "abc"), ("Shape", 1.5), ("Scale", 2)], "Weibull (location abc)", "shape=1.5, scale=2"),
    ("Exponential", [("Rate", 0.5)], "Exponential", "rate=0.5"),
    ("Poisson", [("Rate", 3)], "Poisson", "rate=3"),
    ("Logistic", [("Mean", 0), ("Scale", 1)], "Logistic", "mean=0, scale=1"),
    ("Student t", [("Midpoint", 0), ("Scale", 1), ("Degrees of Freedom", 5)], "StudentT", "mid=0, scale=1, df=5"),
    ("Students t", [("Midpoint", 0), ("Scale", 1), ("Deg. Freedom", 5)], "StudentT", "mid=0, scale=1, df=5"),
    ("Student's t", [("Midpoint", 1), ("Scale", 2), ("Degrees of Freedom", 3)], "StudentT", "mid=1, scale=2, df=3"),
    ("Max Extreme", [("Likeliest", 0), ("Scale", 1)], "GumbelMax", "mode=0, scale=1"),
    ("Maximum Extreme", [("Likeliest", 1), ("Scale", 2)], "GumbelMax", "mode=1, scale=2"),
    ("Min Extreme", [("Likeliest", 0), ("Scale", 1)], "GumbelMin", "mode=0, scale=1"),
    ("Minimum Extreme", [("Likeliest", 1), ("Scale", 2)], "GumbelMin", "mode=1, scale=2"),
    ("Pareto", [("Location", 1), ("Shape", 3)], "Pareto", "xmin=1, shape=3"),
    ("Binomial", [("Probability", 0.2), ("Trials", 10)], "Binomial", "n=10, p=0.2"),
    ("Negative Binomial", [("Probability", 0.4), ("Shape", 3)], "NegativeBinomial", "r=3, p=0.4"),
    ("Geometric", [("Probability", 0.25)], "Geometric", "p=0.25"),
    ("Hypergeometric", [("Success", 5), ("Trials", 4), ("Population", 20)], "Hypergeometric",
     "population=20, successes=5, draws=4"),
    ("Hyper-Geometric", [("Successes", 5), ("Trials", 4), ("Population", 20)], "Hypergeometric",
     "population=20, draws=4"),
    ("Bernoulli", [("Probability", 0.3)], "Bernoulli", "p=0.3"),
    ("Yes-No", [("Probability of Yes(1)", 0.3)], "Bernoulli", "p=0.3"),
    ("Custom", [("Value 1", 4), ("Weight", 0.5)], "Custom", "Value 1=4, Weight=0.5"),
]


def text(v):
    return str(v)


def names():
    wb = Workbook()
    ws = wb.active
    ws.title = "Report"
    row = 1
    ws.cell(row=row, column=1, value="Crystal Ball Report - Full")
    row += 2
    ws.cell(row=row, column=1, value="Worksheet: [Model.xlsx]Inputs")
    row += 2
    expected = []
    for i, (name, params, kind, param_text) in enumerate(NAMES):
        cell = f"C{i + 2}"
        ws.cell(row=row, column=1, value=f"Assumption: {name} input")
        ws.cell(row=row, column=3, value=f"Cell: {cell}")
        row += 2   # one blank row before the distribution row does not end the block
        ws.cell(row=row, column=2, value=f"{name} distribution with parameters:")
        row += 1
        for label, value in params:
            ws.cell(row=row, column=2, value=label)
            ws.cell(row=row, column=4, value=value)
            row += 1
        row += 1   # a blank row ends the block
        expected.append(("Inputs", cell, f"{name} input", kind, param_text))
    ws.cell(row=row, column=1, value="Forecast: Profit")
    ws.cell(row=row, column=3, value="Cell: F2")
    row += 2
    for label, value in [("Trials", "1,000"), ("Mean", 12.5), ("Median", 12), ("Standard Deviation", 2.5),
                         ("10%", 9.1), ("90%", 15.9)]:
        ws.cell(row=row, column=1, value=label)
        ws.cell(row=row, column=2, value=value)
        row += 1
    row += 1
    ws.cell(row=row, column=1, value="Forecast: Profit (cont'd)")
    ws.cell(row=row, column=3, value="Cell: F2")
    row += 2
    ws.cell(row=row, column=1, value="Correlations")
    ws.cell(row=row, column=2, value=2)
    row += 1
    ws.cell(row=row, column=1, value="Correlation matrices")
    ws.cell(row=row, column=2, value=3)
    wb.save(os.path.join(OUT, "names.xlsx"))
    with open(os.path.join(OUT, "names.tsv"), "w", encoding="utf-8") as f:
        f.write("# sheet\tcell\tname\tkind\tparams: what the reader makes of each assumption of names.xlsx\n")
        for e in expected:
            f.write("\t".join(e) + "\n")


def report():
    wb = Workbook()
    ws = wb.active
    ws.title = "Report"
    rows = [
        (1, ["Crystal Ball Report - Full"]),
        (3, ["Worksheet: [model.xlsx]Inputs"]),
        (5, ["Assumption: Cost", None, "Cell: B2"]),
        (7, [None, "Normal distribution with parameters:"]),
        (8, [None, "Mean", None, 100]),
        (9, [None, "Std. Dev.", None, 10]),
        (11, ["Assumption: Units", None, "Cell: B3"]),
        (12, [None, "Triangular distribution with parameters:"]),
        (13, [None, "Minimum", None, 1]),
        (14, [None, "Likeliest", None, 3]),
        (15, [None, "Maximum", None, 9]),
        (17, ["Assumption: Rate", None, "Cell: B4"]),
        (18, [None, "Gamma distribution with parameters:"]),
        (19, [None, "Location", None, 2]),
        (20, [None, "Shape", None, 2]),
        (21, [None, "Scale", None, 3]),
        (23, ["Worksheet: [model.xlsx]Outputs"]),
        (24, ["Forecast: Profit", None, "Cell: B2"]),
        (26, ["Trials", 1000]),
        (27, ["Mean", 1234.5678]),
        (28, ["Median", 1200]),
        (29, ["Standard Deviation", 55.5]),
        (30, ["10%", 1100]),
        (31, ["90%", 1300]),
        (33, ["Forecast: Profit (cont'd)", None, "Cell: B2"]),
        (35, ["Forecast: Margin", None, "Cell: B3"]),
        (37, ["Correlations", 1]),
    ]
    for r, cells in rows:
        for c, v in enumerate(cells):
            if v is not None:
                ws.cell(row=r, column=c + 1, value=v)
    wb.save(os.path.join(OUT, "report.xlsx"))


def model(name, moved):
    wb = Workbook()
    inputs = wb.active
    inputs.title = "Inputs"
    inputs["A2"], inputs["A3"], inputs["A4"] = "Cost", "Units", "Rate"
    inputs["B2"] = "=SUM(B3:B4)" if moved else 100
    inputs["B3"] = 3
    inputs["B4"] = 6
    inputs["B6"] = '=MC_NORMAL(1,2,MC_STATIC(1,"Old",""))'
    outputs = wb.create_sheet("Outputs")
    outputs["B2"] = "=Inputs!B2*Inputs!B3-Inputs!B4"
    outputs["B3"] = "n/a" if moved else 5
    wb.save(os.path.join(OUT, name))


CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                 'content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')


def package(name, parts, compress=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(OUT, name), "w", compress) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        for part, body in parts:
            z.writestr(part, body)


def sst(items):
    body = "".join(f"<si>{i}</si>" for i in items)
    return f'<?xml version="1.0"?><sst xmlns="x" count="{len(items)}">{body}</sst>'


def sheet(cells):
    body = "".join(f'<c r="{r}"{attrs}>{inner}</c>' for r, attrs, inner in cells)
    return f'<?xml version="1.0"?><worksheet><sheetData><row>{body}</row></sheetData></worksheet>'


# The smallest report the reader accepts, as shared strings: one assumption.
BASIC = ["<t>Assumption: Cost</t>", "<t>Cell: B2</t>", "<t>Uniform distribution with parameters:</t>",
         "<t>Minimum</t>", "<t>Maximum</t>"]
BASIC_CELLS = [("A1", ' t="s"', "<v>0</v>"), ("C1", ' t="s"', "<v>1</v>"), ("A2", ' t="s"', "<v>2</v>"),
               ("A3", ' t="s"', "<v>3</v>"), ("B3", "", "<v>0</v>"), ("A4", ' t="s"', "<v>4</v>"),
               ("B4", "", "<v>1</v>")]


def variants():
    package("sheet2_only.xlsx", [("xl/sharedStrings.xml", sst(BASIC)), ("xl/worksheets/sheet2.xml", sheet(BASIC_CELLS))])
    package("no_sheet.xlsx", [("xl/sharedStrings.xml", sst(BASIC)), ("xl/worksheets/sheet4.xml", sheet(BASIC_CELLS))])
    inline = [(r, ' t="inlineStr"', f"<is>{BASIC[int(inner[3:-4])]}</is>") if attrs else (r, attrs, inner)
              for r, attrs, inner in BASIC_CELLS]
    package("inline.xlsx", [("xl/worksheets/sheet1.xml", sheet(inline))])
    rich = ["<r><rPr><b/></rPr><t>Assumption: </t></r><r><t xml:space=\"preserve\">Cost</t></r>"] + BASIC[1:]
    package("rich.xlsx", [("xl/sharedStrings.xml", sst(rich)), ("xl/worksheets/sheet1.xml", sheet(BASIC_CELLS))])
    entities = ["<t>Assumption: R&amp;D &quot;2&quot; &lt;x&gt; &apos;y&#39; A &amp;lt; B</t>"] + BASIC[1:]
    package("entities.xlsx", [("xl/sharedStrings.xml", sst(entities)), ("xl/worksheets/sheet1.xml", sheet(BASIC_CELLS))])
    bad = BASIC_CELLS + [("A6", ' t="s"', "<v>99</v>"), ("B6", ' t="s"', "<v>2</v>")]
    package("bad_index.xlsx", [("xl/sharedStrings.xml", sst(BASIC)), ("xl/worksheets/sheet1.xml", sheet(bad))])
    with open(os.path.join(OUT, "not_zip.xlsx"), "wb") as f:
        f.write(b"Assumption: Cost\tCell: B2\nthis is a text file, not a workbook package\n")
    # A worksheet part of 80 MiB of spaces: a few dozen kilobytes deflated, past the 64 MiB cap.
    with zipfile.ZipFile(os.path.join(OUT, "bomb.xlsx"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("xl/sharedStrings.xml", sst(BASIC))
        z.writestr("xl/worksheets/sheet1.xml", sheet(BASIC_CELLS) + " " * (80 << 20))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    names()
    report()
    model("model.xlsx", moved=False)
    model("moved.xlsx", moved=True)
    variants()
