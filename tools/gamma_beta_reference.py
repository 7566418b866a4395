#!/usr/bin/python3
"""Reference values of the gamma and beta kernels from mpmath at 50 digits.

Writes tests/data/calc/gamma_beta_reference.tsv: routine, three arguments (unused ones 0),
the value, the relative tolerance and the region the case exercises. The grids cross every
region boundary of the kernels: a and x about 1.1, a > 20 with |x/a − 1| near 0.3, integer
and half-integer shapes to 100 with x ≤ 30, q·x0 about 0.7, shapes about 40 (the shifted
recurrence against the continued fraction), b = ½ with a about 15, and x about 0.1, 0.5 and 0.9.
Inverses are solved with findroot. Tolerances: 2e-14 where the method keeps full precision;
looser where the method is an asymptotic or rational form of limited order, or cancels (said
in the region column).

Run: /usr/bin/python3 tools/gamma_beta_reference.py > tests/data/calc/gamma_beta_reference.tsv
"""
import mpmath as mp

mp.mp.dps = 50
rows = []


def add(routine, args, value, tol, region):
    # Arguments are doubles: every reference value is computed from their exact values (an
    # argument's sum like 1 + a is formed by mpmath, never rounded first).
    args = list(args) + [0] * (3 - len(args))
    rows.append((routine, *[repr(float(a)) for a in args], mp.nstr(value, 20), repr(tol), region))


def P(a, x):
    return mp.gammainc(a, 0, x, regularized=True)


def Q(a, x):
    return mp.gammainc(a, x, mp.inf, regularized=True)


def I(a, b, x):
    a, b, x = mp.mpf(a), mp.mpf(b), mp.mpf(x)
    if x > a / (a + b) and x > 0.5:
        return 1 - I(b, a, 1 - x)
    return x**a * mp.hyp2f1(a, 1 - b, a + 1, x, maxterms=10**6) / (a * mp.beta(a, b))


# ---- Γ and ln Γ ----
for x in [0.5, 1, 2, 3, 5, 0.1, 0.75, 1.3, 1.7, 2.5, 2.9, 4.2, 7.5, 9.3, 10.5, 12.25, 30.1, 88, 100.5, 150.3, 171.5]:
    add("worksheet_gamma", [x], mp.gamma(x), 2e-14, "worksheet gamma")
for x in [1e-20, 0.01, 0.3, 0.6999, 0.7, 0.9, 1.2, 1.49, 1.5, 1.9, 2.5, 3, 4.7, 7.9, 8, 20.5, 1000.25, 1e10]:
    add("worksheet_ln_gamma", [x], mp.loggamma(x), 2e-14 if abs(mp.loggamma(x)) > 0.1 else 1e-13,
        "worksheet log-gamma (absolute near its zeros)")
for x in [1e-10, 0.2, 0.45, 0.5, 0.8, 1.1, 1.5, 2.25, 2.5, 3.3, 5.5, 6.7, 7.99, 8.5, 50, 100, 1e5]:
    add("ln_gamma", [x], mp.loggamma(x), 2e-14 if abs(mp.loggamma(x)) > 0.1 else 1e-13, "general log-gamma")
for x in [0.05, 0.5, 0.8, 1.1, 1.7, 2.25, 3.1, 6.6, 9.9, 10, 25, 1e4]:
    add("log_gamma_708", [x], mp.loggamma(x), 2e-14 if abs(mp.loggamma(x)) > 0.1 else 1e-13, "GAMLN")
for x in [1e-8, 0.3, 1.4, 2.6, 5.5, 7.9, 8, 9.5, 40]:
    add("beta_series_log_gamma", [x], mp.loggamma(x), 2e-14 if abs(mp.loggamma(x)) > 0.1 else 1e-13,
        "beta-side log-gamma")
for a in [-0.5, -0.2, -1e-9, 1e-9, 0.25, 0.5, 0.75, 0.999, 1.0, 1.25, 1.5]:
    add("gam1", [a], 1 / mp.gamma(1 + mp.mpf(a)) - 1, 4e-15, "1/Γ(1+a) − 1")
for a in [-0.2, -0.05, 1e-7, 0.3, 0.6, 0.99, 1.0000001, 1.25]:
    add("gamln1", [a], mp.loggamma(1 + mp.mpf(a)), 4e-15, "ln Γ(1+a)")
for a, b in [(0.001, 8), (0.5, 10), (3, 8.5), (7.9, 100), (20, 1000), (0.3, 1e6)]:
    add("algdiv", [a, b], mp.loggamma(b) - mp.loggamma(mp.mpf(a) + b), 2e-14, "ln(Γ(b)/Γ(a+b))")
for a, b in [(1, 1), (1, 1.1), (1.3, 1.2), (1.5, 1.9), (2, 2)]:
    add("gsumln", [a, b], mp.loggamma(mp.mpf(a) + b), 2e-14, "ln Γ(a+b)")
for a, b in [(0.5, 0.5), (0.3, 5), (0.2, 50), (1.5, 3.5), (4.5, 7.5), (6, 900), (9, 12), (50, 60), (3, 1e8)]:
    add("log_beta_708", [a, b], mp.log(mp.beta(a, b)), 2e-14, "BETALN")
    add("log_beta", [a, b], mp.log(mp.beta(a, b)), 2e-14, "log_beta")

# ---- P and Q ----
pq = []
for a in [1.05, 1.1, 1.15]:
    for x in [1.05, 1.1, 1.15, 0.3, 3]:
        pq.append((a, x, "a and x about 1.1"))
for a in [25, 60, 200]:
    for r in [0.65, 0.69, 0.71, 0.75, 1.25, 1.29, 1.31, 1.4, 1.0]:
        pq.append((a, a * r, "a > 20 near |x/a − 1| = 0.3"))
for a in [1, 2, 3, 5, 10, 17, 20, 21, 40, 100]:
    for x in [0.5, 2, 4, 9.5, 15, 25, 30]:
        pq.append((a, x, "integer shape"))
for a in [1.5, 2.5, 7.5, 19.5, 20.5, 45.5, 99.5]:
    for x in [0.5, 3, 8, 19, 25, 30]:
        pq.append((a, x, "half-integer shape"))
for a in [0.1, 0.5, 0.9, 3.3, 12.7]:
    for x in [1e-3, 0.2, 1, 2.302585092994046, 7, 50]:
        pq.append((a, x, "general shape"))
pq += [(5, 4, "x = a − 1"), (3, 10, "integer sum"), (2.5, 10, "half-integer sum")]
for a, x, region in pq:
    p, q = P(a, x), Q(a, x)
    # Above a = 20 outside the mass series the front factor exp(a·ln x − x − ln Γ(a)) carries
    # about a·ln x units of rounding.
    tol = 1e-12 if a > 20 else 5e-14
    add("gamma_p", [a, x], p, tol if p > 1e-280 else 1e-12, region)
    add("gamma_q", [a, x], q, tol if q > 1e-280 else 1e-12, region)

# Shapes of 1e9 and more, where mpmath's own incomplete gamma gives up: the density
# integrated by quadrature in the standardised variable s = (t − a)/√a, over ±60 standard
# deviations, at enough digits to hold a·ln t.
def huge_pq(a, x):
    a, x = mp.mpf(a), mp.mpf(x)
    root = mp.sqrt(a)
    k = (x - a) / root
    lg = mp.loggamma(a)
    f = lambda s: mp.exp((a - 1) * mp.log(a + s * root) - (a + s * root) - lg) * root
    lo = max(mp.mpf(-60), -root * (1 - mp.mpf(10) ** -30))
    return mp.quad(f, [lo, min(k, 0), k]), mp.quad(f, [k, max(k, 0), 60])


for a in [1e9, 3e10, 1e12, 1e15, 1e100, 1e308]:
    for k in [-8, -3, -1, 0, 0.5, 2, 6]:
        mp.mp.dps = 40 + int(mp.log10(a))
        x = float(mp.mpf(a) + k * mp.sqrt(a))
        p, q = huge_pq(a, x)
        mp.mp.dps = 50
        add("gamma_p", [a, x], p, 1e-13, "huge shape (uniform expansion)")
        add("gamma_q", [a, x], q, 1e-13, "huge shape (uniform expansion)")

# ---- I_x(a, b) ----
beta_cases = []
for a, b in [(2, 3), (0.5, 0.5), (0.5, 5), (5, 0.5), (15, 0.5), (14.5, 0.5), (16, 0.5), (0.5, 15), (40, 0.5),
             (39.5, 3.5), (40.5, 3.5), (3.5, 39.5), (35, 41), (41, 35), (0.3, 2.5), (2.5, 0.3), (1, 7), (7, 1),
             (100, 200), (1000, 3), (1e5, 0.5), (2.5, 39), (12.25, 30.75), (0.1, 0.1)]:
    for x in [0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.91, 0.99, 0.999]:
        beta_cases.append((a, b, x))
for q in [2.5, 7, 20, 39.9, 40.1]:  # q·x0 about 0.7
    for x0 in [0.6 / q, 0.69 / q, 0.71 / q, 0.8 / q]:
        beta_cases.append((3.5, q, x0))
        beta_cases.append((q, 3.5, 1 - x0))
for a, b, x in beta_cases:
    if a * mp.log(x) < -650 or b * mp.log(1 - x) < -650 and x > 0.5:
        continue  # underflows
    v = I(a, b, x)
    if v == 0:
        continue
    add("beta_i", [a, b, x], v, 5e-14 if v > 1e-280 else 1e-12, "incomplete beta")
for a in [15.5, 20, 35, 100, 1000]:
    for x in [0.7, 0.9, 0.99, 0.9999]:
        # exp(−u) with u = (a − ¼)·(−ln x) carries about u units of rounding.
        add("asymptotic_half", [a, x], I(a, 0.5, x), 5e-14 if a < 100 else 2e-13, "expansion for b = ½")

# ---- Inverses ----
def solve(f, lo, hi):
    """The root of a monotone f in (lo, hi): geometric bisection to a few digits, then secant."""
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    increasing = f(hi) > f(lo)
    for _ in range(80):
        mid = mp.sqrt(lo * hi) if lo > 0 else (lo + hi) / 2
        if (f(mid) < 0) == increasing:
            lo = mid
        else:
            hi = mid
    return mp.findroot(f, (lo, hi), solver="secant")


for a in [1.5, 2, 3.3, 10, 19.9]:
    for p in [1e-10, 0.01, 0.3, 0.5, 0.9, 0.99999]:
        x = solve(lambda t: P(a, t) - p, 1e-300, 2000)
        # Above 0.9999 the method works with the tail 1 − p, which carries p's rounding.
        add("gamma_inverse_lower", [a, p], x, 1e-13 if p <= 0.9999 else 1e-12, "Halley on P, else bisection")
        x = solve(lambda t: Q(a, t) - p, 1e-300, 2000)
        add("gamma_inverse_upper", [a, p], x, 1e-13, "Halley on Q where it applies")
for p, q in [(2, 3), (0.5, 0.5), (0.5, 12), (12, 0.5), (30, 40), (1.5, 200), (0.2, 0.3)]:
    for al in [1e-8, 0.01, 0.3, 0.5, 0.7, 0.99]:
        x = solve(lambda t: I(p, q, t) - al, 1e-300, 1 - mp.mpf(10)**-45)
        add("inverse_beta", [al, p, q], x, 1e-12, "Newton with step control")
for lower in [1, 0]:
    for d1, d2 in [(1, 1), (3, 7), (10, 2), (50, 80)]:
        for al in [0.01, 0.5, 0.95]:
            target = al if lower else 1 - al
            f = solve(lambda t: I(mp.mpf(d1) / 2, mp.mpf(d2) / 2, d1 * t / (d1 * t + d2)) - target, 1e-300, 1e12)
            add("f_inverse_lower" if lower else "f_inverse_upper", [al, d1, d2], f, 1e-12, "F quantile")

print("# routine\ta1\ta2\ta3\tvalue\ttolerance\tregion")
for r in rows:
    print("\t".join(r))
