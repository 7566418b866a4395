#!/usr/bin/python3
"""Reference values for the rank-correlation tests, from NumPy, SciPy and mpmath.

Run from the project's root with Debian's python3 (apt-get install python3-scipy
python3-mpmath):
    /usr/bin/python3 tools/correlate_reference.py
It writes tests/data/sim/correlate_reference.tsv, one case a line:
    kind <TAB> name <TAB> fields...
Lists are comma-separated, matrices are rows separated by ';', numbers in %.17g.
"""
import math
import os

import mpmath
import numpy as np
from scipy import stats

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
M64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


def num(x):
    return "%.17g" % x


def vec(xs):
    return ",".join(num(x) for x in xs)


def mat(a):
    return ";".join(vec(row) for row in a)


class Xoshiro:
    """xoshiro256++ seeded with four SplitMix64 outputs (written from the published
    reference algorithms, independently of the C++ code)."""

    def __init__(self, start):
        self.s = []
        x = start
        for _ in range(4):
            x = (x + GOLDEN) & M64
            z = x
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
            self.s.append(z ^ (z >> 31))

    def next(self):
        s = self.s
        rotl = lambda v, k: ((v << k) | (v >> (64 - k))) & M64
        result = (rotl((s[0] + s[3]) & M64, 23) + s[0]) & M64
        t = (s[1] << 17) & M64
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result


def iman_conover(columns, target, start):
    """Iman-Conover with van der Waerden scores, Fisher-Yates from the top, Cholesky factors
    of the score correlations and of 2 sin(pi r / 6), and the columns placed in the ranks of
    the new scores."""
    k, n = len(columns), len(columns[0])
    rng = Xoshiro(start)
    scores = stats.norm.ppf(np.arange(1, n + 1) / (n + 1))
    s = []
    for _ in range(k):
        p = list(scores)
        for m in range(n, 1, -1):
            j = rng.next() % m
            p[m - 1], p[j] = p[j], p[m - 1]
        s.append(p)
    s = np.array(s)
    e = np.corrcoef(s)
    q = np.linalg.cholesky(e)
    image = 2 * np.sin(np.array(target) * np.pi / 6)
    np.fill_diagonal(image, 1.0)
    p = np.linalg.cholesky(image)
    star = p @ np.linalg.inv(q) @ s
    out = []
    for c in range(k):
        ranks = np.empty(n, dtype=int)
        ranks[np.argsort(star[c], kind="stable")] = np.arange(n)
        ordered = np.sort(np.array(columns[c]), kind="stable")
        out.append([float(ordered[r]) for r in ranks])
    return out, rng.next()


def main():
    rs = np.random.default_rng(20260802)
    lines = []

    # Standard normal quantile, to 30 digits with mpmath.
    mpmath.mp.dps = 400
    for p in [1e-300, 1e-20, 1e-10, 1e-5, 0.001, 0.01, 0.02425, 0.0243, 0.1, 0.25, 0.4,
              0.49, 0.5, 0.51, 0.75, 0.9, 0.975, 0.99, 0.999, 0.99999, 1 - 1e-10,
              1.0 / 1001.0, 1000.0 / 1001.0]:
        q = mpmath.sqrt(2) * mpmath.erfinv(2 * mpmath.mpf(p) - 1)
        lines.append(f"norm_inv_cdf\tp\t{num(p)}\t{num(float(q))}")

    # Pearson and Spearman, the latter on series without ties (SciPy averages tied ranks).
    for name, n, rho in [("small", 5, 0.3), ("medium", 60, 0.7), ("negative", 200, -0.4)]:
        x = rs.standard_normal(n)
        y = rho * x + math.sqrt(1 - rho * rho) * rs.standard_normal(n)
        y = np.exp(y)  # a monotone transform: Pearson changes, Spearman does not
        lines.append(f"pearson\t{name}\t{vec(x)}\t{vec(y)}\t{num(np.corrcoef(x, y)[0, 1])}")
        lines.append(
            f"spearman\t{name}\t{vec(x)}\t{vec(y)}\t{num(stats.spearmanr(x, y).correlation)}")
    # Non-finite values: the pairs holding them are left out.
    x = rs.standard_normal(30)
    y = x + rs.standard_normal(30)
    xs, ys = list(x), list(y)
    xs[3], ys[7], xs[11], ys[11], ys[20] = math.nan, math.inf, -math.inf, math.nan, -math.inf
    keep = [i for i in range(30) if math.isfinite(xs[i]) and math.isfinite(ys[i])]
    kx, ky = x[keep], y[keep]
    fmt = lambda v: ",".join("nan" if math.isnan(a) else ("inf" if a > 0 else "-inf")
                             if math.isinf(a) else num(a) for a in v)
    lines.append(f"pearson\tnonfinite\t{fmt(xs)}\t{fmt(ys)}\t{num(np.corrcoef(kx, ky)[0, 1])}")
    lines.append(
        f"spearman\tnonfinite\t{fmt(xs)}\t{fmt(ys)}\t{num(stats.spearmanr(kx, ky).correlation)}")
    # Ties: SciPy averages tied ranks (mid-ranks), as sensitivities do; 0 and -0 are one value.
    # Fixed series, so the generator's draws above and below are unchanged.
    for name, x, y in [
        ("ties", [1, 2, 2, 3, 3, 3, 4, 0.0, -0.0, 5], [2, 1, 4, 3, 3, 6, 5, 0, 1, 9]),
        ("discrete", [0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1], [0.3, 1.2, -0.5, 2.2, 0.9, 0.1, 1.5, 0.2, -1.0, 0.8, 3.1, 1.1]),
        ("both_tied", [1, 1, 2, 2, 3, 3, 3], [5, 4, 4, 4, 1, 1, 2]),
    ]:
        lines.append(f"spearman\t{name}\t{vec(x)}\t{vec(y)}\t{num(stats.spearmanr(x, y).correlation)}")

    # Cholesky factors and eigenvalues of symmetric matrices.
    a = rs.standard_normal((6, 6))
    spd = a @ a.T + 6 * np.eye(6)
    corr = np.array([[1.0, 0.6, 0.3], [0.6, 1.0, -0.2], [0.3, -0.2, 1.0]])
    for name, m in [("spd6", spd), ("corr3", corr)]:
        lines.append(f"cholesky\t{name}\t{mat(m)}\t{mat(np.linalg.cholesky(m))}")
    sym = rs.standard_normal((7, 7))
    sym = (sym + sym.T) / 2
    for name, m in [("spd6", spd), ("corr3", corr), ("indefinite7", sym),
                    ("minus09", np.array([[1, -0.9, -0.9], [-0.9, 1, -0.9], [-0.9, -0.9, 1.0]]))]:
        lines.append(f"eigen\t{name}\t{mat(m)}\t{vec(np.linalg.eigvalsh(m))}")

    # Iman-Conover: whole reorderings and the generator's next output afterwards.
    cases = [
        ("pair", [[1.0, 0.5], [0.5, 1.0]], 40, 7),
        ("four", [[1.0, 0.8, -0.3, 0.0], [0.8, 1.0, 0.0, 0.0], [-0.3, 0.0, 1.0, 0.0],
                  [0.0, 0.0, 0.0, 1.0]], 600, 0x9E3779B97F4A7C15 * 20260802 + (1 << 63)),
    ]
    for name, target, n, start in cases:
        start &= M64
        k = len(target)
        columns = [list(rs.gamma(2.0 + c, 1.0, n)) for c in range(k)]
        out, after = iman_conover(columns, target, start)
        lines.append(f"iman_conover\t{name}\t{start}\t{mat(target)}\t{mat(columns)}\t"
                     f"{mat(out)}\t{after}")

    with open(os.path.join(ROOT, "tests/data/sim/correlate_reference.tsv"), "w") as f:
        f.write(f"# numpy {np.__version__}, scipy {stats.__name__} "
                f"{__import__('scipy').__version__}, mpmath {mpmath.__version__}\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
