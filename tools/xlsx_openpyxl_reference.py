#!/usr/bin/python3
"""What openpyxl reads from the workbook part and the shared strings of the Excel corpus.

Writes, for every transitional .xlsx/.xlsm package of the corpus that openpyxl (Debian's
python3-openpyxl) reads, its sheet names, defined names, date system and number of shared
strings, and lists every file it leaves out with the reason. The reader's tests compare their
own reading of the same files with these tables.

    /usr/bin/python3 tools/xlsx_openpyxl_reference.py ../shared/corpus/excel

Output (tab-separated, fields escaped with \\\\, \\t, \\n and \\r):
    tests/data/xlsx/openpyxl_workbooks.tsv  one record a line, grouped by file:
        file <path relative to the corpus>
        date1904 <0|1>
        strings <number of string items>
        sheet <name>                                 one a sheet, in workbook order
        name <scope sheet, empty for the workbook> <name> <formula>   in document order
        link <file name>                             one an external reference, in order
    tests/data/xlsx/openpyxl_left_out.tsv   <path> <reason>

openpyxl keeps every definedName in its list except _xlnm._FilterDatabase and the
_xlnm.Print_Area and _xlnm.Print_Titles names, which it moves to the sheets (or drops when they
have no sheet); the tests allow for that.
"""

import os
import sys
import urllib.parse
import warnings
import zipfile

import openpyxl
from openpyxl.reader.excel import ExcelReader
from openpyxl.utils.datetime import CALENDAR_MAC_1904

STRICT_MAIN = b"http://purl.oclc.org/ooxml/spreadsheetml/main"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "data", "xlsx")


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r"))


def line(*fields):
    return "\t".join(escape(str(f)) for f in fields) + "\n"


def read(path):
    """The records of one package, or the reason it is left out."""
    try:
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
            if "xl/workbook.xml" not in names:
                others = [n for n in names if n.lower() == "xl/workbook.xml"]
                if others:
                    return None, ("workbook part is %s; the reader takes xl/workbook.xml by exact name"
                                  % others[0])
                return None, "no xl/workbook.xml part"
            if STRICT_MAIN in z.read("xl/workbook.xml"):
                return None, "strict OOXML: openpyxl reads transitional packages only"
    except zipfile.BadZipFile as e:
        return None, "not a ZIP package: %s" % e

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            reader = ExcelReader(path, read_only=True, keep_vba=False, data_only=False, keep_links=True)
            reader.read()
        except Exception as e:  # openpyxl refuses the file: nothing to compare with
            return None, "openpyxl cannot read it: %s: %s" % (type(e).__name__, str(e).splitlines()[0] if str(e) else "")
    wb = reader.wb
    part_sheets = [s.name for s in reader.parser.sheets]
    if list(wb.sheetnames) != part_sheets:
        missing = [repr(s) for s in part_sheets if s not in wb.sheetnames]
        return None, "openpyxl leaves out sheet(s) %s of the workbook part (no worksheet part it reads)" % ", ".join(
            missing or ["in another order"])

    records = [("date1904", 1 if wb.epoch == CALENDAR_MAC_1904 else 0), ("strings", len(reader.shared_strings))]
    records += [("sheet", name) for name in part_sheets]
    for defn in wb.defined_names.definedName:
        scope = ""
        if defn.localSheetId is not None and 0 <= defn.localSheetId < len(part_sheets):
            scope = part_sheets[defn.localSheetId]
        records.append(("name", scope, defn.name, defn.value or ""))
    for link in wb._external_links:
        # The file name a formula's [n] stands for: the target's last segment, percent escapes undone.
        target = link.file_link.Target if link.file_link is not None else ""
        name = target.replace("\\", "/").rsplit("/", 1)[-1]
        records.append(("link", urllib.parse.unquote(name, errors="replace")))
    return records, None


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "shared", "corpus", "excel")
    files = []
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as manifest:
        for row in manifest:
            if row.strip():
                files.append(row.split("\t")[0])
    files.sort()

    os.makedirs(OUT, exist_ok=True)
    kept = left_out = 0
    with open(os.path.join(OUT, "openpyxl_workbooks.tsv"), "w", encoding="utf-8", newline="") as table, \
            open(os.path.join(OUT, "openpyxl_left_out.tsv"), "w", encoding="utf-8", newline="") as skipped:
        table.write("# openpyxl %s over %s; made by tools/xlsx_openpyxl_reference.py\n"
                    % (openpyxl.__version__, os.path.basename(os.path.normpath(corpus))))
        for rel in files:
            if rel.lower().endswith(".xlsb"):
                skipped.write(line(rel, "BIFF12 package (.xlsb): openpyxl does not read it"))
                left_out += 1
                continue
            records, reason = read(os.path.join(corpus, rel))
            if records is None:
                skipped.write(line(rel, reason))
                left_out += 1
                continue
            table.write(line("file", rel))
            for record in records:
                table.write(line(*record))
            kept += 1
    print("%d files compared, %d left out" % (kept, left_out))


if __name__ == "__main__":
    main()
