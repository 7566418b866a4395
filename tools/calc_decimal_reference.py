#!/usr/bin/python3
"""Expected values for the calculation engine's number conditioning, computed with exact
decimal and rational arithmetic (Python's decimal, fractions and datetime modules).

Writes, under tests/data/calc/:
  decimal_parse.tsv      text, bits of the spreadsheet's reading (exact decimal rounded to a
                         64-bit significand through the power-of-ten tables, then to 53 bits),
                         bits of the correctly rounded reading
  round_significant.tsv  bits of x, bits of x at 15 significant digits for comparison
  round_general.tsv      bits of x, bits of x at 15 significant digits, halves away from zero
  general_text.tsv       bits of x, its General-format text
  text_to_number.tsv     text, bits of its reading as a number
  serials.tsv            date system, serial, year, month, day

Run: /usr/bin/python3 tools/calc_decimal_reference.py   (from the project root)
"""
import datetime
import decimal
import os
import random
import struct
from fractions import Fraction

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "calc")
D = decimal.Decimal


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def double_of_bits(h):
    return struct.unpack("<d", struct.pack("<Q", int(h, 16)))[0]


# ---- the spreadsheet's reading: exact decimal -> 64-bit significand -> double ----------

def round_half_even(fr):
    """Nearest integer to a non-negative Fraction, ties to even."""
    q, r = divmod(fr.numerator, fr.denominator)
    twice = 2 * r
    if twice > fr.denominator or (twice == fr.denominator and q % 2 == 1):
        q += 1
    return q


def ext(x):
    """Exact positive rational -> (64-bit significand with top bit set, e): sig * 2^(e-63)."""
    e = x.numerator.bit_length() - x.denominator.bit_length()
    if Fraction(2) ** e > x:
        e -= 1
    sig = round_half_even(x / Fraction(2) ** (e - 63))
    if sig == 1 << 64:
        sig, e = 1 << 63, e + 1
    return sig, e


SMALL = {k: ext(Fraction(10) ** k) for k in range(-15, 16)}
LARGE = {j: ext(Fraction(10) ** (16 * j)) for j in range(-21, 22)}


def mul(a, b):
    p = a[0] * b[0]
    shift = 64 if p >> 127 else 63
    sig = round_half_even(Fraction(p, 1 << shift))
    e = a[1] + b[1] + shift - 63
    if sig == 1 << 64:
        sig, e = 1 << 63, e + 1
    return sig, e


def scale(x, t):
    r = t - 16 * int(t / 16)  # remainder with the sign of t
    if r:
        x = mul(x, SMALL[r])
    q = t - r
    if q:
        x = mul(x, LARGE[q // 16] if -336 <= q <= 336 else ext(Fraction(10) ** q))
    return x


def to_f64(x):
    sig, e = x
    if e < -1022 or e > 1023:
        return None
    kept, dropped = sig >> 11, sig & 0x7FF
    if dropped > 0x400 or (dropped == 0x400 and kept & 1):
        kept += 1
        if kept == 1 << 53:
            if e == 1023:
                return None
            kept, e = 1 << 52, e + 1
    return float(Fraction(kept) * Fraction(2) ** (e - 52))


def spreadsheet_parse(text):
    """The double the spreadsheet reads from a decimal text (assumed valid syntax)."""
    standard = float(text)
    if standard == 0 or standard in (float("inf"), float("-inf")):
        return standard
    negative = text.startswith("-")
    d = D(text.lstrip("+-"))
    sign, digits, exponent = d.as_tuple()
    n = int("".join(map(str, digits)))
    t = exponent
    while n % 10 == 0:
        n //= 10
        t += 1
    if n >= 1 << 64:
        return None
    r = to_f64(scale(ext(Fraction(n)), t))
    if r is None:
        return standard
    return -r if negative else r


def truncate15(text):
    """Cuts a plain decimal text toward zero to 15 significant digits."""
    out, count, point, started = [], 0, False, False
    for i, c in enumerate(text):
        if c == ".":
            point = True
            out.append(c)
        elif c in "eE":
            out.append(text[i:])
            break
        elif not c.isdigit() or (not started and c == "0"):
            out.append(c)
        else:
            started = True
            if count < 15:
                out.append(c)
                count += 1
            elif not point:
                out.append("0")
    return "".join(out)


# ---- rounding to 15 significant digits -----------------------------------------------

def round15(x, mode):
    d = D(x)  # the exact value of the double
    if d == 0:
        return x
    with decimal.localcontext() as ctx:
        ctx.prec = 15
        ctx.rounding = mode
        return float(+d)


def round_general(x):
    """The General format's 15-digit rounding as the 64-bit fraction decides it: |x| scaled
    below 1 through the power tables, half a unit of the 15th digit added in units of 2^-64,
    15 digits extracted. Away from exact ties this is rounding half away from zero."""
    if x == 0 or x != x or x in (float("inf"), float("-inf")):
        return x
    if abs(x) < 2.2250738585072014e-308:
        return 0.0
    raw = struct.unpack("<Q", struct.pack("<d", abs(x)))[0]
    biased = raw >> 52
    sig = ((raw & ((1 << 52) - 1)) | (1 << 52)) << 11
    k = (biased * 39457 - 40325054) // (1 << 17)
    s = scale((sig, biased - 1023), -k - 1)
    while s[1] >= 0:
        s = scale(s, -1)
        k += 1
    if s[1] < -64:
        return x
    f = s[0] >> (-s[1] - 1)
    half = 922 if f < 0x1999999999999999 else 9223
    sign = -1 if x < 0 else 1
    if f + half >= 1 << 64:
        return sign * float(D(10) ** (k + 1))
    f += half
    exponent, digits = k - 14, ""
    while len(digits) < 15:
        f *= 10
        d, f = f >> 64, f & ((1 << 64) - 1)
        if not digits and d == 0:
            exponent -= 1
            continue
        digits += str(d)
    r = sign * float(D(digits + "e" + str(exponent)))
    # Away from exact ties the fraction must agree with exact decimal rounding.
    exact = D(abs(x))
    unit = D(10) ** (exact.adjusted() - 14)
    rest = (exact / unit) % 1
    if abs(rest - D("0.5")) > D("1e-6"):
        assert r == round15(x, decimal.ROUND_HALF_UP), (x, r)
    return r


def shortest_digits(x):
    s = repr(abs(x))
    mant = s.split("e")[0].replace(".", "").lstrip("0").rstrip("0")
    return mant


def round_significant(x):
    if x == 0 or x != x or x in (float("inf"), float("-inf")):
        return x
    digits = shortest_digits(x)
    if len(digits) <= 15:
        return x
    if len(digits) == 16 and digits[15] == "5" and 1e14 <= abs(x) < 2.0 ** 54:
        return round15(x, decimal.ROUND_HALF_UP)
    return round15(x, decimal.ROUND_HALF_EVEN)


def plain(x):
    """Shortest round-trip digits of x written without an exponent."""
    d = D(repr(x))
    s = format(d, "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return s


def scientific(x, fifteen):
    d = D(repr(abs(x)))
    sign, digits, exponent = d.normalize().as_tuple()
    digits = list(digits)
    e = exponent + len(digits) - 1
    budget = 15 if fifteen or abs(e) <= 98 else 14
    if len(digits) > budget:
        up = digits[budget] >= 5
        digits = digits[:budget]
        if up:
            i = budget - 1
            while i >= 0 and digits[i] == 9:
                digits[i] = 0
                i -= 1
            if i >= 0:
                digits[i] += 1
            else:
                digits[0] = 1
                e += 1
    while len(digits) > 1 and digits[-1] == 0:
        digits.pop()
    text = str(digits[0]) + ("." + "".join(map(str, digits[1:])) if len(digits) > 1 else "")
    return ("-" if x < 0 else "") + text + "E" + ("-" if e < 0 else "+") + "%02d" % abs(e)


def general_text(x):
    if x == 0:
        return "0"
    r = round_general(x)
    if r == 0:
        return "0"
    if r in (float("inf"), float("-inf")):
        return scientific(x, False)  # rounding overflowed: the number as it is
    p = plain(r)
    if len(p.lstrip("-")) >= 21:
        return scientific(r, False)
    return p


# ---- inputs ----------------------------------------------------------------------------

def random_texts(rng):
    texts = []
    for _ in range(1500):
        digits = rng.randint(1, 15)
        mant = str(rng.randint(10 ** (digits - 1), 10 ** digits - 1))
        point = rng.randint(0, digits)
        body = mant[:point] + "." + mant[point:] if point < digits else mant
        if body.startswith("."):
            body = "0" + body
        exp = rng.choice([0, 0, 0, rng.randint(-20, 20), rng.randint(-330, 308)])
        texts.append(body + ("e%d" % exp if exp else ""))
    return texts


FIXED_TEXTS = [
    "0.1", "0.2", "0.3", "1.1", "2.675", "1.005", "1234.5678", "12.50", "1250e-2", "123456789012345",
    "999999999999999", "0.000001", "1e-300", "2.2250738585072014e-308", "1.7976931348623157e308",
    "9.99999999999999e307", "4.35", "8.675309", "0.07", "1e22", "1e23", "3.14159265358979",
    "100000000000000000000", "5e-324", "1e-320", "6.02214076e23", "1.602176634e-19",
    # texts where the double rounding gives another double than correct rounding
    "9117810755e65", "961e263", "8e126", "85e-37", "554518550022e-26", "51719494300e162", "755e175",
    "8494660e191", "1266360904e229", "9820e-196", "212634254e227", "70391110321898e-154",
]


def main():
    rng = random.Random(20260802)
    os.makedirs(OUT, exist_ok=True)

    texts = FIXED_TEXTS + random_texts(rng)
    with open(os.path.join(OUT, "decimal_parse.tsv"), "w") as f:
        f.write("# text\tspreadsheet reading\tcorrectly rounded reading\n")
        for t in texts:
            f.write("%s\t%s\t%s\n" % (t, bits(spreadsheet_parse(t)), bits(float(t))))

    xs = [0.1 + 0.2, 123456789012344.5, 12345678901234.25, 1 / 3, 2 / 3, 2.5, 1e15 + 0.5 * 2, 0.3, 1e-300 / 3,
          1234567890123456.0, 9007199254740993.0, 18014398509481985.0, 999999999999999.5, 0.9999999999999999,
          99999999999999.95, 1.0000000000000002, 5e-324 * 1e10, 1.7976931348623157e308, 12345678901234.75]
    for _ in range(2000):
        kind = rng.random()
        if kind < 0.4:
            xs.append(rng.uniform(-1, 1) * 10 ** rng.randint(-30, 30))
        elif kind < 0.7:
            xs.append(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(63)))[0])
        else:
            # exact ties at the 16th digit and their neighbours
            n = rng.randint(10 ** 15, 10 ** 16 - 1) // 10 * 10 + 5
            x = float(D(n) * D(10) ** rng.randint(-20, 5))
            xs.append(x)
            xs.append(float.fromhex(x.hex()) * (1 + 2 ** -52))
    xs = [x for x in xs if x == x and abs(x) != float("inf")]
    with open(os.path.join(OUT, "round_significant.tsv"), "w") as f:
        f.write("# x\tx at 15 significant digits (comparison rounding)\n")
        for x in xs:
            f.write("%s\t%s\n" % (bits(x), bits(round_significant(x))))
    with open(os.path.join(OUT, "round_general.tsv"), "w") as f:
        f.write("# x\tx at 15 significant digits, halves away from zero as the 64-bit fraction decides\n")
        for x in xs:
            f.write("%s\t%s\n" % (bits(x), bits(round_general(x))))
    with open(os.path.join(OUT, "general_text.tsv"), "w") as f:
        f.write("# x\tGeneral-format text\n")
        extra = [1e20, 1e21, 123456789012345678.0, 1e-10, 1.23456789012345e-10, 1e300, 1.23456789012345e100,
                 -2.5e300, 1.5e-7, 100000000000000000000.0, 99999999999999999999.0, 0.1 + 0.2, -1234.5]
        for x in extra + xs:
            if abs(x) < 2.2250738585072014e-308:
                continue
            f.write("%s\t%s\n" % (bits(x), general_text(x)))

    with open(os.path.join(OUT, "text_to_number.tsv"), "w") as f:
        f.write("# text\treading as a number (none: the text reads as no number)\n")
        cases = []
        for t in texts[:400]:
            v = spreadsheet_parse(truncate15(t))
            cases.append((t, v))
            if v != 0 and abs(v) < 1e300:
                cases.append(("-" + t, -v))
                cases.append(("(" + t + ")", -v))
                cases.append((t + "%", v / 100))
                cases.append(("$" + t, v))
        for digits in ["12345678901234567890", "1234567890123456789.123", "0.12345678901234567890123",
                       "98765432109876543210e-5"]:
            cases.append((digits, spreadsheet_parse(truncate15(digits))))
        grouped = [("1,234,567.891", "1234567.891"), ("12,345", "12345"), ("1,2345", "12345"),
                   (",123", "123"), ("$1,000,000", "1000000")]
        for text, bare in grouped:
            cases.append((text, spreadsheet_parse(truncate15(bare))))
        for t, v in cases:
            # An underflow to zero or to a subnormal is not a number.
            if v is None or (v == 0 and any(c in "123456789" for c in truncate15(t).split("e")[0])) or \
                    0 < abs(v) < 2.2250738585072014e-308:
                f.write("%s\tnone\n" % t)
            else:
                f.write("%s\t%s\n" % (t, bits(v)))

    with open(os.path.join(OUT, "serials.tsv"), "w") as f:
        f.write("# 1904 system\tserial\tyear\tmonth\tday\n")
        base = datetime.date(1899, 12, 30)
        serials = [1, 2, 59, 61, 62, 366, 367, 1462, 36526, 43831, 2958465] + rng.sample(range(61, 2958466), 300)
        for s in serials:
            day = datetime.date(1899, 12, 31) + datetime.timedelta(days=s) if s < 60 else base + datetime.timedelta(days=s)
            f.write("0\t%d\t%d\t%d\t%d\n" % (s, day.year, day.month, day.day))
        for s in [0, 1, 365, 366, 2957003] + rng.sample(range(0, 2957004), 200):
            day = datetime.date(1904, 1, 1) + datetime.timedelta(days=s)
            f.write("1\t%d\t%d\t%d\t%d\n" % (s, day.year, day.month, day.day))


if __name__ == "__main__":
    main()
