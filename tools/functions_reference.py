#!/usr/bin/python3
"""Expected texts of the engine's 15-digit display of numbers (decimal_15), made with
Python's shortest round-trip repr and its decimal module.

Reads the x column of tests/data/calc/round_significant.tsv together with the number at 15
significant digits beside it, and writes tests/data/calc/decimal_15.tsv:
  bits of x, the magnitude of x at 15 significant digits as a plain decimal text

Run: /usr/bin/python3 tools/functions_reference.py   (from the project root)
"""
import decimal
import os
import struct

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "calc")


def from_bits(h):
    return struct.unpack("<d", struct.pack("<Q", int(h, 16)))[0]


def plain(m):
    """The shortest round-trip text of m written without an exponent."""
    if m == 0:
        return "0"
    d = decimal.Decimal(repr(m))
    text = format(d, "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def main():
    rows = []
    with open(os.path.join(DATA, "round_significant.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            x_bits, m_bits = line.split()[:2]
            m = abs(from_bits(m_bits))
            if m != m or m in (float("inf"),):
                continue
            rows.append((x_bits, plain(m)))
    with open(os.path.join(DATA, "decimal_15.tsv"), "w") as f:
        f.write("# x\tits magnitude at 15 significant digits, as a plain decimal\n")
        for x_bits, text in rows:
            f.write("%s\t%s\n" % (x_bits, text))


if __name__ == "__main__":
    main()
