#!/usr/bin/python3
"""Reference values for the distributions and special functions of the sim module.

Computes, with mpmath at 50 significant digits (scipy only supplies starting points and a
cross-check of every parameterisation), the cumulative probabilities and quantiles of every
distribution kind over a grid of parameters and probabilities (tails and truncation
included), and the special functions over a grid of arguments. Writes
tests/data/sim/distributions.tsv and tests/data/sim/special.tsv.

Run with Debian's python3 (python3-mpmath, python3-scipy):
    /usr/bin/python3 tools/sim_reference.py [distributions] [special]
"""
import math
import os
import sys
from fractions import Fraction

import mpmath as mp
import numpy as np
from scipy import stats

mp.mp.dps = 50
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "data", "sim")

P_GRID = [1e-12, 1e-9, 1e-6, 1e-3, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999, 1 - 1e-6, 1 - 1e-9, 1 - 1e-12]


def r(x):
    """Shortest round-trip text of a double."""
    return repr(float(x))


def params(text):
    out = {}
    for piece in text.split(","):
        k, v = piece.split("=")
        out[k.strip()] = v.strip()
    return out


def num(v):
    return mp.mpf(float(v))


# ---------------------------------------------------------------- continuous kinds


class Continuous:
    """cdf and pdf in mpmath; quantile either closed (qf) or by Newton from scipy's ppf."""

    def __init__(self, cdf, pdf, qf=None, scipy=None, lo=-mp.inf, hi=mp.inf):
        self.cdf, self.pdf, self.qf, self.scipy, self.lo, self.hi = cdf, pdf, qf, scipy, lo, hi

    def quantile(self, p):
        p = mp.mpf(p)
        if self.qf is not None:
            return self.qf(p)
        x = mp.mpf(float(self.scipy.ppf(float(p))))
        if not mp.isfinite(x) or x <= self.lo or x >= self.hi:
            x = mp.mpf(float(self.scipy.median()))
        for _ in range(200):
            f = self.pdf(x)
            step = (self.cdf(x) - p) / f if f > 0 else 0
            nx = x - step
            if nx <= self.lo:
                nx = (x + self.lo) / 2
            if nx >= self.hi:
                nx = (x + self.hi) / 2
            if abs(nx - x) <= abs(x) * mp.mpf(10) ** -40:
                x = nx
                break
            x = nx
        assert abs(self.cdf(x) - p) <= max(p, 1 - p) * mp.mpf(10) ** -30 or abs(self.cdf(x) - p) < mp.mpf(10) ** -45, (p, x)
        return x


def Phi(x):
    return mp.ncdf(x)


def beta_cdf(a, b, x):
    if x <= 0:
        return mp.mpf(0)
    if x >= 1:
        return mp.mpf(1)
    return mp.betainc(a, b, 0, x, regularized=True)


def beta_pdf(a, b, x):
    if x <= 0 or x >= 1:
        return mp.mpf(0)
    return x ** (a - 1) * (1 - x) ** (b - 1) / mp.beta(a, b)


def scaled_beta(a, b, lo, hi, sp):
    a, b, lo, hi = map(mp.mpf, (a, b, lo, hi))
    w = hi - lo
    return Continuous(lambda x: beta_cdf(a, b, (x - lo) / w), lambda x: beta_pdf(a, b, (x - lo) / w) / w, None, sp, lo, hi)


def pert_shape(mn, ml, mx):
    mu = (mn + 4 * ml + mx) / 6
    if abs(mu - ml) < 1e-12:
        a = 3.0
    else:
        a = (mu - mn) * (2 * ml - mn - mx) / ((mx - mn) * (ml - mu))
    b = a * (mx - mu) / (mu - mn)
    if not (a > 0 and b > 0):
        return 3.0, 3.0
    return a, b


def gamma_p(a, x):
    return mp.gammainc(a, 0, x, regularized=True) if x > 0 else mp.mpf(0)


def gamma_q(a, x):
    return mp.gammainc(a, x, mp.inf, regularized=True) if x > 0 else mp.mpf(1)


def continuous(kind, text):
    P = {k: float(v) for k, v in params(text).items()}
    m = {k: num(v) for k, v in P.items()}
    if kind == "Triangular":
        a, c, b = m["min"], m["likely"], m["max"]
        fc = (c - a) / (b - a)

        def cdf(x):
            if x <= a:
                return mp.mpf(0)
            if x >= b:
                return mp.mpf(1)
            if x < c:
                return (x - a) ** 2 / ((c - a) * (b - a))
            return 1 - (b - x) ** 2 / ((b - a) * (b - c))

        def pdf(x):
            if x < a or x > b:
                return mp.mpf(0)
            return 2 * (x - a) / ((b - a) * (c - a)) if x < c else 2 * (b - x) / ((b - a) * (b - c))

        qf = lambda p: a + mp.sqrt(p * (b - a) * (c - a)) if p < fc else b - mp.sqrt((b - c) * (1 - p) * (b - a))
        return Continuous(cdf, pdf, qf, stats.triang((P["likely"] - P["min"]) / (P["max"] - P["min"]), P["min"], P["max"] - P["min"]), a, b)
    if kind in ("BetaPERT", "ModifiedPERT", "Beta"):
        if kind == "BetaPERT":
            al, be = pert_shape(P["min"], P["likely"], P["max"])
            lo, hi = P["min"], P["max"]
        elif kind == "ModifiedPERT":
            rr = P["max"] - P["min"]
            al = 1 + P["gamma"] * (P["likely"] - P["min"]) / rr
            be = 1 + P["gamma"] * (P["max"] - P["likely"]) / rr
            lo, hi = P["min"], P["max"]
        else:
            al, be, lo, hi = P["alpha"], P["beta"], P.get("min", 0.0), P.get("max", 1.0)
        return scaled_beta(al, be, lo, hi, stats.beta(al, be, lo, hi - lo))
    if kind == "Lognormal":
        s2 = mp.log(1 + (m["sd"] / m["mean"]) ** 2)
        mu, s = mp.log(m["mean"]) - s2 / 2, mp.sqrt(s2)
        return Continuous(lambda x: Phi((mp.log(x) - mu) / s) if x > 0 else mp.mpf(0),
                          lambda x: mp.npdf((mp.log(x) - mu) / s) / (s * x) if x > 0 else mp.mpf(0),
                          lambda p: mp.exp(mu + s * mp.sqrt(2) * mp.erfinv(2 * p - 1)),
                          stats.lognorm(float(s), scale=float(mp.exp(mu))), mp.mpf(0))
    if kind == "Normal":
        mu, s = m["mean"], m["sd"]
        return Continuous(lambda x: Phi((x - mu) / s), lambda x: mp.npdf((x - mu) / s) / s,
                          lambda p: mu + s * mp.sqrt(2) * mp.erfinv(2 * p - 1), stats.norm(P["mean"], P["sd"]))
    if kind == "Uniform":
        a, b = m["min"], m["max"]
        return Continuous(lambda x: min(max((x - a) / (b - a), 0), 1), lambda x: 1 / (b - a) if a <= x <= b else mp.mpf(0),
                          lambda p: a + p * (b - a), stats.uniform(P["min"], P["max"] - P["min"]), a, b)
    if kind == "Exponential":
        lam = m["rate"]
        return Continuous(lambda x: -mp.expm1(-lam * x) if x > 0 else mp.mpf(0), lambda x: lam * mp.exp(-lam * x),
                          lambda p: -mp.log1p(-p) / lam, stats.expon(scale=1 / P["rate"]), mp.mpf(0))
    if kind in ("Gamma", "Erlang", "ChiSquared"):
        if kind == "ChiSquared":
            a, th = m["df"] / 2, mp.mpf(2)
        else:
            a, th = (m["shape"] if kind == "Gamma" else m["k"]), m["scale"]
        return Continuous(lambda x: gamma_p(a, x / th),
                          lambda x: (x / th) ** (a - 1) * mp.exp(-x / th) / (th * mp.gamma(a)) if x > 0 else mp.mpf(0),
                          None, stats.gamma(float(a), scale=float(th)), mp.mpf(0))
    if kind == "InverseGamma":
        a, b = m["shape"], m["scale"]
        return Continuous(lambda x: gamma_q(a, b / x) if x > 0 else mp.mpf(0),
                          lambda x: b ** a / mp.gamma(a) * x ** (-a - 1) * mp.exp(-b / x) if x > 0 else mp.mpf(0),
                          None, stats.invgamma(P["shape"], scale=P["scale"]), mp.mpf(0))
    if kind == "Weibull":
        k, lam = m["shape"], m["scale"]
        return Continuous(lambda x: -mp.expm1(-(x / lam) ** k) if x > 0 else mp.mpf(0),
                          lambda x: k / lam * (x / lam) ** (k - 1) * mp.exp(-(x / lam) ** k) if x > 0 else mp.mpf(0),
                          lambda p: lam * (-mp.log1p(-p)) ** (1 / k), stats.weibull_min(P["shape"], scale=P["scale"]), mp.mpf(0))
    if kind == "Rayleigh":
        s = m["scale"]
        return Continuous(lambda x: -mp.expm1(-x * x / (2 * s * s)) if x > 0 else mp.mpf(0),
                          lambda x: x / s ** 2 * mp.exp(-x * x / (2 * s * s)) if x > 0 else mp.mpf(0),
                          lambda p: s * mp.sqrt(-2 * mp.log1p(-p)), stats.rayleigh(scale=P["scale"]), mp.mpf(0))
    if kind == "Frechet":
        k, s = m["shape"], m["scale"]
        return Continuous(lambda x: mp.exp(-(x / s) ** (-k)) if x > 0 else mp.mpf(0),
                          lambda x: k / s * (x / s) ** (-1 - k) * mp.exp(-(x / s) ** (-k)) if x > 0 else mp.mpf(0),
                          lambda p: s * (-mp.log(p)) ** (-1 / k), stats.invweibull(P["shape"], scale=P["scale"]), mp.mpf(0))
    if kind == "Logistic":
        mu, s = m["mean"], m["scale"]
        return Continuous(lambda x: 1 / (1 + mp.exp(-(x - mu) / s)),
                          lambda x: mp.exp(-(x - mu) / s) / (s * (1 + mp.exp(-(x - mu) / s)) ** 2),
                          lambda p: mu + s * mp.log(p / (1 - p)), stats.logistic(P["mean"], P["scale"]))
    if kind == "StudentT":
        mu, s, df = m["mid"], m["scale"], m["df"]

        def cdf(x):
            t = (x - mu) / s
            b = beta_cdf(df / 2, mp.mpf(1) / 2, df / (df + t * t)) / 2
            return 1 - b if t >= 0 else b

        pdf = lambda x: (1 + ((x - mu) / s) ** 2 / df) ** (-(df + 1) / 2) / (s * mp.sqrt(df) * mp.beta(df / 2, mp.mpf(1) / 2))
        return Continuous(cdf, pdf, None, stats.t(P["df"], P["mid"], P["scale"]))
    if kind in ("GumbelMax", "GumbelMin"):
        mu, s = m["mode"], m["scale"]
        if kind == "GumbelMax":
            return Continuous(lambda x: mp.exp(-mp.exp(-(x - mu) / s)),
                              lambda x: mp.exp(-(x - mu) / s - mp.exp(-(x - mu) / s)) / s,
                              lambda p: mu - s * mp.log(-mp.log(p)), stats.gumbel_r(P["mode"], P["scale"]))
        return Continuous(lambda x: -mp.expm1(-mp.exp((x - mu) / s)),
                          lambda x: mp.exp((x - mu) / s - mp.exp((x - mu) / s)) / s,
                          lambda p: mu + s * mp.log(-mp.log1p(-p)), stats.gumbel_l(P["mode"], P["scale"]))
    if kind == "Laplace":
        mu, s = m["mean"], m["scale"]
        return Continuous(lambda x: mp.exp((x - mu) / s) / 2 if x < mu else 1 - mp.exp(-(x - mu) / s) / 2,
                          lambda x: mp.exp(-abs(x - mu) / s) / (2 * s),
                          lambda p: mu + s * mp.log(2 * p) if p < 0.5 else mu - s * mp.log(2 * (1 - p)),
                          stats.laplace(P["mean"], P["scale"]))
    if kind == "Cauchy":
        mu, s = m["mid"], m["scale"]
        return Continuous(lambda x: mp.atan((x - mu) / s) / mp.pi + mp.mpf(1) / 2,
                          lambda x: 1 / (mp.pi * s * (1 + ((x - mu) / s) ** 2)),
                          lambda p: mu + s * mp.tan(mp.pi * (p - mp.mpf(1) / 2)), stats.cauchy(P["mid"], P["scale"]))
    if kind == "F":
        d1, d2 = m["df1"], m["df2"]
        return Continuous(lambda x: beta_cdf(d1 / 2, d2 / 2, d1 * x / (d2 + d1 * x)) if x > 0 else mp.mpf(0),
                          lambda x: mp.sqrt((d1 * x) ** d1 * d2 ** d2 / (d1 * x + d2) ** (d1 + d2)) / (x * mp.beta(d1 / 2, d2 / 2)) if x > 0 else mp.mpf(0),
                          None, stats.f(P["df1"], P["df2"]), mp.mpf(0))
    if kind == "Pareto":
        xm, a = m["xmin"], m["shape"]
        return Continuous(lambda x: 1 - (xm / x) ** a if x > xm else mp.mpf(0),
                          lambda x: a * xm ** a / x ** (a + 1) if x >= xm else mp.mpf(0),
                          lambda p: xm * (1 - p) ** (-1 / a), stats.pareto(P["shape"], scale=P["xmin"]), xm)
    if kind == "LogLogistic":
        s, b = m["scale"], m["shape"]
        return Continuous(lambda x: 1 / (1 + (x / s) ** (-b)) if x > 0 else mp.mpf(0),
                          lambda x: (b / s) * (x / s) ** (b - 1) / (1 + (x / s) ** b) ** 2 if x > 0 else mp.mpf(0),
                          lambda p: s * (p / (1 - p)) ** (1 / b), stats.fisk(P["shape"], scale=P["scale"]), mp.mpf(0))
    if kind == "InverseGaussian":
        mu, lam = m["mean"], m["shape"]

        def cdf(x):
            if x <= 0:
                return mp.mpf(0)
            s = mp.sqrt(lam / x)
            return Phi(s * (x / mu - 1)) + mp.exp(2 * lam / mu) * Phi(-s * (x / mu + 1))

        pdf = lambda x: mp.sqrt(lam / (2 * mp.pi * x ** 3)) * mp.exp(-lam * (x - mu) ** 2 / (2 * mu ** 2 * x)) if x > 0 else mp.mpf(0)
        return Continuous(cdf, pdf, None, stats.invgauss(P["mean"] / P["shape"], scale=P["shape"]), mp.mpf(0))
    if kind == "PowerFunction":
        a, lo, hi = m["shape"], m.get("min", mp.mpf(0)), m.get("max", mp.mpf(1))
        return Continuous(lambda x: min(max(((x - lo) / (hi - lo)), 0), 1) ** a,
                          lambda x: a * ((x - lo) / (hi - lo)) ** (a - 1) / (hi - lo) if lo < x <= hi else mp.mpf(0),
                          lambda p: lo + (hi - lo) * p ** (1 / a), stats.powerlaw(P["shape"], P.get("min", 0), P.get("max", 1) - P.get("min", 0)), lo, hi)
    if kind == "Reciprocal":
        a, b = m["min"], m["max"]
        return Continuous(lambda x: min(max(mp.log(x / a) / mp.log(b / a), 0), 1) if x > 0 else mp.mpf(0),
                          lambda x: 1 / (x * mp.log(b / a)) if a <= x <= b else mp.mpf(0),
                          lambda p: a * (b / a) ** p, stats.loguniform(P["min"], P["max"]), a, b)
    if kind == "Trapezoidal":
        lo, a, b, hi = m["min"], m["a"], m["b"], m["max"]
        A = (a - lo) / 2 + (b - a) + (hi - b) / 2

        def cdf(x):
            if x <= lo:
                return mp.mpf(0)
            if x >= hi:
                return mp.mpf(1)
            if x <= a:
                return (x - lo) ** 2 / (2 * (a - lo)) / A
            if x <= b:
                return ((a - lo) / 2 + (x - a)) / A
            return (A - (hi - x) ** 2 / (2 * (hi - b))) / A

        def pdf(x):
            if x < lo or x > hi:
                return mp.mpf(0)
            if x < a:
                return (x - lo) / (a - lo) / A
            if x <= b:
                return 1 / A
            return (hi - x) / (hi - b) / A

        c = (P["a"] - P["min"]) / (P["max"] - P["min"])
        d = (P["b"] - P["min"]) / (P["max"] - P["min"])
        return Continuous(cdf, pdf, None, stats.trapezoid(c, d, P["min"], P["max"] - P["min"]), lo, hi)
    if kind == "Cosine":
        lo, hi = m["min"], m["max"]
        c, h = (lo + hi) / 2, (hi - lo) / 2

        def cdf(x):
            if x <= lo:
                return mp.mpf(0)
            if x >= hi:
                return mp.mpf(1)
            t = (x - c) / h
            return (t + 1 + mp.sin(mp.pi * t) / mp.pi) / 2

        pdf = lambda x: (1 + mp.cos(mp.pi * (x - c) / h)) / (2 * h) if lo <= x <= hi else mp.mpf(0)
        return Continuous(cdf, pdf, None, stats.cosine(float(c), float(h / mp.pi)), lo, hi)
    raise KeyError(kind)


# ---------------------------------------------------------------- counting kinds


def counting(kind, text):
    """(cdf over integers k in mpmath, lower end, upper end or None, scipy frozen or None)."""
    P = {k: float(v) for k, v in params(text).items()}
    m = {k: num(v) for k, v in P.items()}
    if kind == "Poisson":
        lam = m["rate"]
        return (lambda k: gamma_q(k + 1, lam) if k >= 0 else mp.mpf(0)), 0, None, stats.poisson(P["rate"])
    if kind == "Binomial":
        n, p = m["n"], m["p"]
        return (lambda k: mp.mpf(0) if k < 0 else mp.mpf(1) if k >= n else mp.betainc(n - k, k + 1, 0, 1 - p, regularized=True)), 0, int(P["n"]), stats.binom(int(P["n"]), P["p"])
    if kind == "NegativeBinomial":
        rr, p = m["r"], m["p"]
        return (lambda k: mp.betainc(rr, k + 1, 0, p, regularized=True) if k >= 0 else mp.mpf(0)), 0, None, stats.nbinom(P["r"], P["p"])
    if kind == "Geometric":
        p = m["p"]
        return (lambda k: 1 - (1 - p) ** k if k >= 1 else mp.mpf(0)), 1, None, stats.geom(P["p"])
    if kind == "Hypergeometric":
        N, K, d = int(P["population"]), int(P["successes"]), int(P["draws"])
        lo, hi = max(K + d - N, 0), min(K, d)
        total = math.comb(N, d)

        def cdf(k):
            if k < lo:
                return mp.mpf(0)
            if k >= hi:
                return mp.mpf(1)
            return mp.mpf(sum(math.comb(K, j) * math.comb(N - K, d - j) for j in range(lo, k + 1))) / total

        return cdf, lo, hi, stats.hypergeom(N, K, d)
    if kind == "DiscreteUniform":
        a, b = int(P["min"]), int(P["max"])
        return (lambda k: mp.mpf(0) if k < a else mp.mpf(1) if k >= b else mp.mpf(k - a + 1) / (b - a + 1)), a, b, stats.randint(a, b + 1)
    if kind == "BetaBinomial":
        n, al, be = int(P["n"]), m["alpha"], m["beta"]

        def cdf(k):
            if k < 0:
                return mp.mpf(0)
            if k >= n:
                return mp.mpf(1)
            return mp.fsum(mp.binomial(n, j) * mp.beta(j + al, n - j + be) / mp.beta(al, be) for j in range(0, k + 1))

        return cdf, 0, n, stats.betabinom(n, P["alpha"], P["beta"])
    if kind == "Logarithmic":
        p = m["p"]
        return (lambda k: mp.fsum(-p ** j / (j * mp.log(1 - p)) for j in range(1, k + 1)) if k >= 1 else mp.mpf(0)), 1, 1000000, stats.logser(P["p"])
    raise KeyError(kind)


def count_quantile(cdf, lo, hi, sp, p):
    """Smallest k with F(k) >= p, or None when p lies too close to a step to call."""
    start = sp.ppf(float(p)) if sp is not None else float("nan")
    k = int(start) if np.isfinite(start) else lo
    k = max(k, lo)
    if hi is not None:
        k = min(k, hi)
    while k > lo and cdf(k - 1) >= p:
        k -= 1
    while (hi is None or k < hi) and cdf(k) < p:
        k += 1
    for j in (k - 1, k):
        if j >= lo and abs(cdf(j) - p) <= mp.mpf(1e-9) * p:
            return None
    return k


# ---------------------------------------------------------------- list kinds (exact)


def list_kind(kind, text):
    """(cdf, cdf_below, quantile) in exact fractions."""
    F = Fraction
    if kind == "Discrete":
        pairs = sorted((F(float(a)), F(float(b))) for a, b in (t.split(":") for t in text.split(",")))

        def q(p):
            s = F(0)
            for v, w in pairs:
                s += w
                if s >= p:
                    return v
            return pairs[-1][0]

        return (lambda x: sum((w for v, w in pairs if v <= x), F(0)), lambda x: sum((w for v, w in pairs if v < x), F(0)), q)
    if kind == "Resample":
        vals = sorted(F(float(v)) for v in params(text)["values"].split(";") if v.strip())
        n = len(vals)
        return (lambda x: F(sum(1 for v in vals if v <= x), n), lambda x: F(sum(1 for v in vals if v < x), n),
                lambda p: vals[min(max(math.ceil(p * n), 1), n) - 1])
    if kind == "Histogram":
        P = params(text)
        lo, hi = F(float(P["min"])), F(float(P["max"]))
        ws = [F(float(w)) for w in P["weights"].split(";") if w.strip()]
        n, W = len(ws), sum(ws)
        wd = (hi - lo) / n

        def cdf(x):
            if x <= lo:
                return F(0)
            if x >= hi:
                return F(1)
            t = (x - lo) / wd
            i = min(math.floor(t), n)
            return (sum(ws[:i]) + (t - i) * (ws[i] if i < n else 0)) / W

        def q(p):
            before = F(0)
            for j, w in enumerate(ws):
                share = w / W
                if before + share > p or j == n - 1:
                    f = min(max((p - before) / share, 0), 1) if share > 0 else 0
                    return lo + wd * (j + f)
                before += share

        return cdf, cdf, q
    if kind == "Cumulative":
        pts = sorted((F(float(a)), F(float(b))) for a, b in (t.split(":") for t in text.split(",")))

        def cdf(x):
            if x <= pts[0][0]:
                return pts[0][1]
            if x >= pts[-1][0]:
                return pts[-1][1]
            for (v0, p0), (v1, p1) in zip(pts, pts[1:]):
                if v0 <= x <= v1:
                    return p0 + (x - v0) * (p1 - p0) / (v1 - v0)

        def q(p):
            for (v0, p0), (v1, p1) in zip(pts, pts[1:]):
                if p <= p1:
                    return v0 + (v1 - v0) * (p - p0) / (p1 - p0) if p1 > p0 else v0
            return pts[-1][0]

        return cdf, cdf, q
    raise KeyError(kind)


# ---------------------------------------------------------------- the grid

CASES = [
    ("Triangular", "min=0, likely=5, max=10"), ("Triangular", "min=-3, likely=-3, max=2"), ("Triangular", "min=1, likely=4, max=4"),
    ("BetaPERT", "min=0, likely=2, max=10"), ("BetaPERT", "min=-5, likely=0, max=5"),
    ("Lognormal", "mean=10, sd=2"), ("Lognormal", "mean=1, sd=3"),
    ("Normal", "mean=0, sd=1"), ("Normal", "mean=100, sd=15"), ("Normal", "mean=-3, sd=0.001"),
    ("Uniform", "min=2, max=4"), ("Uniform", "min=-10, max=10"),
    ("Discrete", "1:0.2, 2:0.5, 3:0.3"), ("Discrete", "-5:0.1, 0:0.6, 7.5:0.3"),
    ("Bernoulli", "p=0.3"),
    ("Beta", "alpha=2, beta=5"), ("Beta", "alpha=0.5, beta=0.5, min=-1, max=3"), ("Beta", "alpha=0.2, beta=3"),
    ("Beta", "alpha=30, beta=40"), ("Beta", "alpha=1, beta=1"),
    ("Exponential", "rate=1"), ("Exponential", "rate=0.01"),
    ("Gamma", "shape=0.3, scale=2"), ("Gamma", "shape=1, scale=1"), ("Gamma", "shape=4.5, scale=0.5"),
    ("Gamma", "shape=50, scale=3"), ("Gamma", "shape=400, scale=1"),
    ("Weibull", "shape=1.5, scale=2"), ("Weibull", "shape=0.5, scale=1"),
    ("Rayleigh", "scale=2"),
    ("Frechet", "shape=3, scale=2"), ("Frechet", "shape=0.8, scale=1"),
    ("Logistic", "mean=0, scale=1"), ("Logistic", "mean=5, scale=2"),
    ("StudentT", "mid=0, scale=1, df=1"), ("StudentT", "mid=0, scale=1, df=3.5"), ("StudentT", "mid=10, scale=2, df=30"),
    ("StudentT", "mid=0, scale=1, df=0.5"),
    ("GumbelMax", "mode=0, scale=1"), ("GumbelMax", "mode=10, scale=3"),
    ("Poisson", "rate=0.5"), ("Poisson", "rate=3"), ("Poisson", "rate=250"), ("Poisson", "rate=5000"),
    ("Binomial", "n=10, p=0.5"), ("Binomial", "n=1000, p=0.01"), ("Binomial", "n=50, p=0.999"),
    ("Geometric", "p=0.3"), ("Geometric", "p=1e-6"),
    ("Hypergeometric", "population=50, successes=10, draws=20"), ("Hypergeometric", "population=1000, successes=500, draws=100"),
    ("Hypergeometric", "population=100000, successes=30000, draws=2000"),
    ("ModifiedPERT", "min=0, likely=2, max=10, gamma=4"), ("ModifiedPERT", "min=0, likely=2, max=10, gamma=10"),
    ("Trapezoidal", "min=0, a=2, b=5, max=10"), ("Trapezoidal", "min=0, a=0, b=5, max=10"), ("Trapezoidal", "min=0, a=2, b=10, max=10"),
    ("Cosine", "min=0, max=10"), ("Cosine", "min=-1, max=1"),
    ("PowerFunction", "shape=2, min=0, max=1"), ("PowerFunction", "shape=0.5, min=1, max=3"),
    ("Reciprocal", "min=1, max=100"), ("Reciprocal", "min=0.5, max=0.6"),
    ("Erlang", "k=3, scale=2"),
    ("ChiSquared", "df=1"), ("ChiSquared", "df=5"), ("ChiSquared", "df=800"),
    ("F", "df1=5, df2=10"), ("F", "df1=1, df2=1"), ("F", "df1=30, df2=2.5"),
    ("Pareto", "xmin=1, shape=2"), ("Pareto", "xmin=3, shape=0.5"),
    ("LogLogistic", "scale=2, shape=3"), ("LogLogistic", "scale=1, shape=0.8"),
    ("InverseGaussian", "mean=1, shape=1"), ("InverseGaussian", "mean=3, shape=0.5"), ("InverseGaussian", "mean=1, shape=1000"),
    ("InverseGamma", "shape=3, scale=2"), ("InverseGamma", "shape=0.5, scale=1"),
    ("Laplace", "mean=0, scale=1"), ("Laplace", "mean=5, scale=0.5"),
    ("Cauchy", "mid=0, scale=1"), ("Cauchy", "mid=-2, scale=3"),
    ("GumbelMin", "mode=0, scale=1"), ("GumbelMin", "mode=10, scale=3"),
    ("NegativeBinomial", "r=5, p=0.5"), ("NegativeBinomial", "r=1, p=0.01"), ("NegativeBinomial", "r=30, p=0.9"),
    ("DiscreteUniform", "min=1, max=6"), ("DiscreteUniform", "min=-10, max=1000"),
    ("BetaBinomial", "n=10, alpha=2, beta=3"), ("BetaBinomial", "n=100, alpha=0.5, beta=0.5"),
    ("BetaBinomial", "n=100, alpha=5, beta=0.3"), ("BetaBinomial", "n=2000, alpha=3, beta=40"),
    ("Logarithmic", "p=0.5"), ("Logarithmic", "p=0.99"),
    ("Histogram", "min=0, max=10, weights=1;0;3"), ("Histogram", "min=-1, max=1, weights=2;5;1;1"),
    ("Cumulative", "0:0, 10:0.5, 20:1"), ("Cumulative", "-1:0, 0:0.1, 0.5:0.1, 2:0.7, 3:1"),
    ("Resample", "values=1;2;2;5"), ("Resample", "values=3;1;4;1;5;9;2;6"),
]

# Truncations: (kind, inner parameters, truncation keys).
TRUNCATED = [
    ("Normal", "mean=0, sd=1", "trunc_min=0"),
    ("Normal", "mean=0, sd=1", "trunc_min=-1, trunc_max=2"),
    ("Exponential", "rate=1", "trunc_max=3"),
    ("Gamma", "shape=2, scale=1", "trunc_pmin=0.05, trunc_pmax=0.9"),
    ("Poisson", "rate=3", "trunc_min=2, trunc_max=4"),
]

COUNTING = {"Poisson", "Binomial", "NegativeBinomial", "Geometric", "Hypergeometric", "DiscreteUniform", "BetaBinomial", "Logarithmic"}
LISTS = {"Discrete", "Resample", "Histogram", "Cumulative"}


def rows_for(kind, text):
    out = []
    if kind in LISTS:
        cdf, below, q = list_kind(kind, text)
        xs = set()
        for p in P_GRID:
            x = q(Fraction(p))
            out.append(("quantile", r(p), r(x), "0"))
            xs.add(float(x))
        for x in sorted(xs | {float(v) + d for v in xs for d in (-0.25, 0.25)}):
            out.append(("cdf", r(x), r(cdf(Fraction(x))), "0"))
            out.append(("cdf_below", r(x), r(below(Fraction(x))), "0"))
        return out
    if kind == "Bernoulli":
        p = float(params(text)["p"])
        for u in P_GRID:
            out.append(("quantile", r(u), "0" if u <= 1 - p else "1", "0"))
        for x, c, b in ((-1, 0, 0), (0, 1 - p, 0), (0.5, 1 - p, 1 - p), (1, 1, 1 - p), (2, 1, 1)):
            out.append(("cdf", r(x), r(c), "0"))
            out.append(("cdf_below", r(x), r(b), "0"))
        return out
    if kind in COUNTING:
        cdf, lo, hi, sp = counting(kind, text)
        ks = set()
        for p in P_GRID:
            k = count_quantile(cdf, lo, hi, sp, mp.mpf(p))
            if k is None:
                continue
            out.append(("quantile", r(p), r(k), "0"))
            ks.add(k)
        for k in sorted(ks | {k + 1 for k in ks} | {k - 1 for k in ks}):
            F = cdf(k)
            if F > 0:
                out.append(("cdf", r(k), r(F), r(F - cdf(k - 1))))
                out.append(("cdf", r(k + 0.5), r(F), r(F - cdf(k - 1))))
        return out
    d = continuous(kind, text)
    for p in P_GRID:
        x = d.quantile(p)
        # A cross-check of the parameterisation against scipy's own quantile.
        sx = float(d.scipy.ppf(p))
        if 1e-6 <= p <= 1 - 1e-6 and not math.isclose(sx, float(x), rel_tol=1e-6, abs_tol=1e-9):
            sys.exit(f"{kind} {text}: scipy ppf({p}) = {sx}, mpmath {float(x)}")
        out.append(("quantile", r(p), r(x), r(d.pdf(x))))
        xf = float(x)
        F = d.cdf(mp.mpf(xf))
        if 0 < F < 1 and mp.isfinite(F):
            out.append(("cdf", r(xf), r(F), r(d.pdf(mp.mpf(xf)))))
    return out


def truncated_rows(kind, inner, trunc):
    t = params(trunc)
    text = f"{inner}, {trunc}"
    out = []
    if kind in COUNTING:
        cdf, lo0, hi0, sp = counting(kind, inner)
        lo, hi = int(float(t["trunc_min"])), int(float(t["trunc_max"]))
        low, up = cdf(lo - 1), cdf(hi)
        mass = up - low
        for k in range(lo - 1, hi + 2):
            F = 0 if k < lo else 1 if k >= hi else (cdf(k) - low) / mass
            out.append(("cdf", r(k), r(F), "0"))
        for p in P_GRID:
            target = low + mp.mpf(p) * mass
            k = count_quantile(cdf, lo0, hi0, sp, target)
            if k is not None:
                out.append(("quantile", r(p), r(k), "0"))
        return text, out
    d = continuous(kind, inner)
    if "trunc_pmin" in t:
        lo, hi = d.quantile(mp.mpf(float(t["trunc_pmin"]))), d.quantile(mp.mpf(float(t["trunc_pmax"])))
    else:
        lo = mp.mpf(float(t["trunc_min"])) if "trunc_min" in t else None
        hi = mp.mpf(float(t["trunc_max"])) if "trunc_max" in t else None
    low = d.cdf(lo) if lo is not None else mp.mpf(0)
    mass = (d.cdf(hi) if hi is not None else mp.mpf(1)) - low
    for p in P_GRID:
        target = low + mp.mpf(p) * mass
        x = d.quantile(target)
        out.append(("quantile", r(p), r(x), r(d.pdf(x) / mass)))
        xf = mp.mpf(float(x))
        if (lo is None or xf > lo) and (hi is None or xf < hi):
            out.append(("cdf", r(float(x)), r((d.cdf(xf) - low) / mass), r(d.pdf(xf) / mass)))
    return text, out


def newton(g, dg, x0, lo=-mp.inf, hi=mp.inf):
    """The root of the increasing g near x0, by Newton steps kept inside (lo, hi)."""
    x = mp.mpf(x0)
    for _ in range(500):
        step = g(x) / dg(x)
        nx = x - step
        if nx <= lo:
            nx = (x + lo) / 2
        if nx >= hi:
            nx = (x + hi) / 2
        if abs(nx - x) <= abs(x) * mp.mpf(10) ** -40:
            return nx
        x = nx
    raise RuntimeError("no convergence")


def gamma_pq_ref(a, x):
    """P(a, x) and Q(a, x), or None where mpmath's series do not converge (only far past
    the mean of a very large shape, where P rounds to 1 and Q to 0 in a double)."""
    try:
        return mp.gammainc(a, 0, x, regularized=True), mp.gammainc(a, x, mp.inf, regularized=True)
    except mp.libmp.NoConvergence:
        return None


def special_rows():
    rows = []
    for x in [-38, -37.5, -20, -10.3, -5, -3, -1, -0.5, -1e-3, -1e-9, 0, 1e-9, 1e-3, 0.5, 1, 3, 5, 8.2]:
        rows.append(("norm_cdf", r(x), r(mp.ncdf(x))))
        if x < 8:
            rows.append(("ln_norm_cdf", r(x), r(mp.log(mp.ncdf(x)))))
    for p in [1e-300, 1e-100, 1e-20] + P_GRID + [0.5 + 1e-9, 0.3, 0.02425, 0.02]:
        rows.append(("norm_inv_cdf", r(p), r(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(p) - 1))))
    for x in [1e-300, 1e-10, 0.1, 0.5, 0.9, 1, 1.5, 2, 2.5, 3, 10, 100, 171.5, 1e4, 1e10, 1e100, -1.5, -3.5, -9.3]:  # Γ > 0 there
        rows.append(("ln_gamma", r(x), r(mp.log(abs(mp.gamma(x))))))
    for a in [0.01, 0.5, 1, 2.5, 10, 100, 299.5, 300, 1000, 1e5]:
        for f in [1e-3, 0.1, 0.5, 0.9, 1, 1.1, 2, 5]:
            x = float(a * f)
            pq = gamma_pq_ref(a, x)
            if pq is None:
                continue
            P, Q = pq
            if P > 1e-300:
                rows.append(("gammp", f"{r(a)},{r(x)}", r(P)))
            if Q > 1e-300:
                rows.append(("gammq", f"{r(a)},{r(x)}", r(Q)))
    for a, b in [(0.5, 0.5), (1, 3), (2, 5), (10, 10), (0.1, 20), (50, 200), (1000, 1000), (3, 0.5)]:
        for x in [1e-6, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 1 - 1e-6]:
            v = mp.betainc(a, b, 0, x, regularized=True)
            if v > 1e-300:
                rows.append(("betai", f"{r(a)},{r(b)},{r(x)}", r(v)))
    for a in [0.05, 0.5, 1, 3.5, 40, 299.5, 400]:
        A = mp.mpf(a)
        pdf = lambda t: mp.exp((A - 1) * mp.log(t) - t - mp.loggamma(A))
        for p in [1e-12, 1e-6, 0.01, 0.3, 0.5, 0.7, 0.99, 1 - 1e-6]:
            P = mp.mpf(p)
            # The side that is small is matched, so that the root holds all its digits.
            g = (lambda t: gamma_p(A, t) - P) if p < 0.5 else (lambda t: (1 - P) - gamma_q(A, t))
            rows.append(("inv_gamm", f"{r(p)},{r(a)}", r(newton(g, pdf, float(stats.gamma.ppf(p, a)), 0))))
    for a, b in [(0.5, 0.5), (2, 5), (0.2, 3), (30, 40), (1, 1), (5, 0.5)]:
        A, B = mp.mpf(a), mp.mpf(b)
        pdf = lambda t: beta_pdf(A, B, t)
        for p in [1e-12, 1e-6, 0.01, 0.3, 0.5, 0.7, 0.99, 1 - 1e-6]:
            P = mp.mpf(p)
            g = (lambda t: beta_cdf(A, B, t) - P) if p < 0.5 else (lambda t: (1 - P) - beta_cdf(B, A, 1 - t))
            rows.append(("inv_betai", f"{r(p)},{r(a)},{r(b)}", r(newton(g, pdf, float(stats.beta.ppf(p, a, b)), 0, 1))))
    return rows


def main():
    os.makedirs(OUT, exist_ok=True)
    which = sys.argv[1:] or ["distributions", "special"]
    if "distributions" in which:
        write_distributions()
    if "special" in which:
        write_special()


def write_distributions():
    with open(os.path.join(OUT, "distributions.tsv"), "w") as f:
        f.write("# kind\tparameters\tfunction\targument\texpected\tdensity (true pdf at the value, or the mass of a count)\n")
        f.write("# made by tools/sim_reference.py (mpmath at 50 digits; scipy for starting points and cross-checks)\n")
        for kind, text in CASES:
            for row in rows_for(kind, text):
                f.write("\t".join((kind, text) + row) + "\n")
        for kind, inner, trunc in TRUNCATED:
            text, rows = truncated_rows(kind, inner, trunc)
            for row in rows:
                f.write("\t".join((kind, text) + row) + "\n")


def write_special():
    with open(os.path.join(OUT, "special.tsv"), "w") as f:
        f.write("# function\targuments\texpected\n# made by tools/sim_reference.py (mpmath at 50 digits)\n")
        for row in special_rows():
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
