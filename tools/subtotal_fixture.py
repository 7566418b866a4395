#!/usr/bin/python3
"""Writes tests/data/conformance/subtotal/subtotal_hidden_rows.xlsx: SUBTOTAL and AGGREGATE over
a column with a row hidden by an autofilter, a row hidden by hand and a nested SUBTOTAL, with
the values LibreOffice headless computes for them (the workbook is written without values and
converted by LibreOffice, which calculates and stores them). The conformance runner then checks
the engine against those stored values."""
import subprocess
import tempfile
import zipfile
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "tests/data/conformance/subtotal/subtotal_hidden_rows.xlsx"

# A1 is a header; A2:A11 hold 1..10, A8 a nested SUBTOTAL. The autofilter over A1:A6 leaves row 4
# out; row 10, outside it, is hidden by hand.
FORMULAS = [
    "SUBTOTAL(9,A2:A11)", "SUBTOTAL(109,A2:A11)", "SUBTOTAL(1,A2:A11)", "SUBTOTAL(101,A2:A11)",
    "SUBTOTAL(2,A2:A11)", "SUBTOTAL(102,A2:A11)", "SUBTOTAL(4,A2:A11)", "SUBTOTAL(104,A2:A11)",
    "AGGREGATE(9,0,A2:A11)", "AGGREGATE(9,1,A2:A11)", "AGGREGATE(9,3,A2:A11)", "AGGREGATE(9,5,A2:A11)",
    "AGGREGATE(9,4,A2:A11)", "AGGREGATE(9,6,A2:A11)", "AGGREGATE(14,5,A2:A11,2)", "AGGREGATE(15,1,A2:A11,2)",
]


def stored(formula):
    # Functions newer than the file format are stored with their prefix.
    return formula.replace("AGGREGATE(", "_xlfn.AGGREGATE(")


def sheet_xml():
    rows = ['<row r="1"><c r="A1" t="inlineStr"><is><t>n</t></is></c></row>']
    for r in range(2, 12):
        attrs = ' hidden="1"' if r in (4, 10) else ""
        if r == 8:
            cell = '<c r="A8"><f>SUBTOTAL(9,A2:A7)</f></c>'
        else:
            cell = f'<c r="A{r}"><v>{r - 1}</v></c>'
        formula = ""
        if r - 2 < len(FORMULAS):
            formula = f'<c r="C{r}"><f>{stored(FORMULAS[r - 2])}</f></c>'
        rows.append(f'<row r="{r}"{attrs}>{cell}{formula}</row>')
    for i, f in enumerate(FORMULAS[10:], start=12):
        rows.append(f'<row r="{i}"><c r="C{i}"><f>{stored(f)}</f></c></row>')
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            f'<sheetData>{"".join(rows)}</sheetData>'
            '<autoFilter ref="A1:A6"><filterColumn colId="0"><filters><filter val="1"/><filter val="2"/>'
            '<filter val="4"/><filter val="5"/></filters></filterColumn></autoFilter></worksheet>')


def write_source(path):
    ns = "http://schemas.openxmlformats.org/package/2006/relationships"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{ns}">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
                   '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets>'
                   '<definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">Data!$A$1:$A$6</definedName></definedNames>'
                   '</workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{ns}">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", sheet_xml())


def main():
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / "subtotal_hidden_rows.xlsx"
        write_source(src)
        out = Path(tmp) / "out"
        subprocess.run(["soffice", "--headless", "--norestore", "--convert-to", "xlsx:Calc MS Excel 2007 XML",
                        "--outdir", str(out), str(src)], check=True, capture_output=True)
        OUT.parent.mkdir(parents=True, exist_ok=True)
        OUT.write_bytes((out / src.name).read_bytes())


if __name__ == "__main__":
    main()
