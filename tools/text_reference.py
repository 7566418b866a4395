#!/usr/bin/python3
"""Expected results of text functions, computed by Gnumeric (ssconvert --recalc).

Writes tests/data/calc/text_gnumeric.tsv: the formula, the text Gnumeric shows for it, and,
where this engine knowingly differs, why (the row is then only documentation).

Run: /usr/bin/python3 tools/text_reference.py   (from the project root; needs gnumeric)
"""
import csv
import os
import subprocess
import tempfile

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "calc")

# (formula, why the engine differs or "")
FORMULAS = [
    ('=SUBSTITUTE("aaa","aa","b")', ""),
    ('=SUBSTITUTE("aaa","aa","b",2)', ""),
    ('=SUBSTITUTE("a-b-c","-","+",2)', ""),
    ('=SUBSTITUTE("abc","","x")', ""),
    ('=SEARCH("a?c","xxabc")', ""),
    ('=SEARCH("a*c","xxabbbc")', ""),
    ('=SEARCH("~*","a*b")', ""),
    ('=SEARCH("B","abc")', ""),
    ('=SEARCH("c","abcabc",4)', ""),
    ('=FIND("c","abcabc",4)', ""),
    ('=FIND("","abc",4)', "Gnumeric refuses a start past the last character; an empty find text is found at length + 1"),
    ('=TRIM("  a  b  ")', ""),
    ('=PROPER("2nd o\'neil")', ""),
    ('=PROPER("hELLO wORLD")', ""),
    ('=ROMAN(3999)', ""),
    ('=ROMAN(499,4)', ""),
    ('=ROMAN(499,1)', ""),
    ('=ROMAN(1999,2)', ""),
    ('=ARABIC("MCMXCIX")', ""),
    ('=ARABIC("IIII")', ""),
    ('=REPLACE("abcdef",3,2,"X")', ""),
    ('=REPLACE("abcdef",10,1,"X")', ""),
    ('=MID("abcdef",2,3)', ""),
    ('=LEFT("abc",10)', ""),
    ('=RIGHT("abc",2)', ""),
    ('=REPT("ab",3)', ""),
    ('=LEN("abc")', ""),
    ('=UPPER("abc")', ""),
    ('=EXACT("a","A")', ""),
    ('=CONCATENATE("a",1,TRUE)', ""),
    ('=TEXTJOIN("-",TRUE,"a","","b")', ""),
    ('=TEXTJOIN("-",FALSE,"a","","b")', ""),
    ('=VALUE("1,234.5")', ""),
    ('=NUMBERVALUE("1.234,5",",",".")', "Gnumeric answers #N/A to every NUMBERVALUE call (it does not compute the function)"),
    ('=CLEAN("a"&CHAR(9)&"b")', ""),
    ('=CHAR(65)', ""),
    ('=CODE("A")', ""),
]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.csv")
        out = os.path.join(tmp, "out.csv")
        with open(src, "w", newline="") as f:
            writer = csv.writer(f, quoting=csv.QUOTE_ALL)
            for formula, _ in FORMULAS:
                writer.writerow([formula])
        subprocess.run(["ssconvert", "--recalc", src, out], check=True, capture_output=True)
        with open(out, newline="") as f:
            results = [row[0] if row else "" for row in csv.reader(f)]
    results += [""] * (len(FORMULAS) - len(results))
    with open(os.path.join(DATA, "text_gnumeric.tsv"), "w") as f:
        f.write("# formula\tGnumeric's result\twhy the engine differs (empty: it agrees)\n")
        for (formula, why), got in zip(FORMULAS, results):
            f.write("%s\t%s\t%s\n" % (formula, got, why))


if __name__ == "__main__":
    main()
