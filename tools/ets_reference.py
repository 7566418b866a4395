#!/usr/bin/python3
"""Reference values for FORECAST.ETS and its siblings (calc::forecast_ets).

No independent program fits the same way (LibreOffice's ETS functions choose their
parameters otherwise), so this is a short transcription of the method itself, written from its
description alone: additive Holt-Winters in error-correction form, a grid search of
alpha, beta and gamma on the sum of squared one-step errors, and season detection by the
largest autocorrelation above 0.6.

Writes tests/data/calc/ets_reference.tsv, one case per line:
  function, values, timeline, further arguments, expected
Lists are comma-separated; expected is the shortest round-trip text of the double, or an
error text.

Run: /usr/bin/python3 tools/ets_reference.py   (from the project root)
"""
import math
import os
import statistics

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "calc", "ets_reference.tsv")
GRID = [0.001] + [i / 10 for i in range(1, 11)]


def run(y, m, a, b, g):
    n = len(y)
    if m < 2:
        level, trend, season = y[0], y[1] - y[0], [0.0]
    else:
        level = sum(y[:m]) / m
        if n < 2 * m:
            trend = y[1] - y[0]
        else:
            d = 0.0
            for i in range(m):
                d += y[m + i] - y[i]
            trend = (d / m) / m
        season = [y[i] - level for i in range(m)]
    errors = []
    for t in range(1, n):
        pos = t % m if m >= 2 else 0
        s = season[pos] if m >= 2 else 0.0
        errors.append(y[t] - (level + trend + s))
        new_level = (1 - a) * (level + trend) + a * (y[t] - s)
        if m >= 2:
            season[pos] = (1 - g) * s + g * (y[t] - new_level)
        trend = (1 - b) * trend + b * (new_level - level)
        level = new_level
    return dict(season=season, errors=errors, level=level, trend=trend, a=a, b=b, g=g)


def sse(fit):
    s = 0.0
    for e in fit["errors"]:
        s += e * e
    return s


def best(y, m):
    seasonal = m >= 2
    inc = run(y, m, 0.9, 0.001, 0.001 if seasonal else 2.0 ** -52)
    inc_sse = sse(inc)
    for a in GRID:
        for b in GRID:
            for g in (GRID if seasonal else [0.001]):
                c = run(y, m, a, b, g)
                c_sse = sse(c)
                if inc_sse - c_sse > 1e-20:
                    inc, inc_sse = c, c_sse
    return inc


def detect(y):
    n = len(y)
    if n < 6:
        return 0
    mean = sum(y) / n
    c = sum((v - mean) ** 2 for v in y)
    if c == 0:
        return 0
    best_lag, best_r = 0, 0.0
    for lag in range(2, n // 2 + 1):
        r = 0.0
        for t in range(lag, n):
            r += (y[t] - mean) * (y[t - lag] - mean)
        r /= c
        if r > best_r:
            best_lag, best_r = lag, r
    return best_lag if best_r > 0.6 else 0


def season_of(y, asked):
    if asked == 1:
        return detect(y)
    return asked


def forecast(y, t, target, asked=1):
    m = season_of(y, asked)
    fit = best(y, m)
    step = t[1] - t[0]
    k = round((target - t[-1]) / step)
    base = fit["level"] + k * fit["trend"]
    if m < 2:
        return base
    return fit["season"][(len(y) + k - 1) % m] + base


def confint(y, t, target, conf=0.95, asked=1):
    m = season_of(y, asked)
    fit = best(y, m)
    step = t[1] - t[0]
    k = round((target - t[-1]) / step)
    z = statistics.NormalDist().inv_cdf((conf + 1) / 2)
    mse = sse(fit) / len(fit["errors"])
    return z * math.sqrt(mse) * math.sqrt(1 + fit["a"] ** 2 * k)


def stat(y, t, which, asked=1):
    m = season_of(y, asked)
    fit = best(y, m)
    e = fit["errors"]
    n_e = len(e)
    if which == 1:
        return fit["a"]
    if which == 2:
        return fit["b"]
    if which == 3:
        return fit["g"]
    if which == 4:
        naive = sum(abs(y[i] - y[i - 1]) for i in range(1, len(y))) / (len(y) - 1)
        return 0.0 if naive == 0 else (sum(abs(x) for x in e) / n_e) / naive
    if which == 5:
        acc = 0.0
        for i in range(1, min(len(y) - 1, n_e) + 1):
            et = e[i - 1]
            acc += 2 * abs(et) / (abs(y[i]) + abs(y[i] - et))
        return acc / n_e
    if which == 6:
        return sum(abs(x) for x in e) / n_e
    if which == 7:
        return math.sqrt(sum(x * x for x in e) / n_e)
    return t[1] - t[0]


def text(xs):
    return ",".join(repr(float(x)) for x in xs)


def main():
    seasonal = [10, 14, 8, 25, 16, 22, 14, 35, 15, 27, 18, 40, 28, 40, 25, 65]
    trendy = [3.2, 4.1, 5.3, 5.9, 7.4, 8.0, 9.1, 10.6, 11.2, 12.5]
    wavy = [math.sin(i * 2 * math.pi / 6) * 5 + i * 0.3 + (i % 3) * 0.1 for i in range(30)]
    line = [2 * i + 1 for i in range(12)]
    period4 = [[10, 20, 15, 5][i % 4] + i * 0.05 for i in range(24)]
    series = [(period4, list(range(1, 25))), (seasonal, list(range(1, 17))), (trendy, [10 * i for i in range(10)]),
              (wavy, [40000 + i for i in range(30)]), (line, list(range(12)))]
    rows = []
    for y, t in series:
        rows.append(("FORECAST.ETS.SEASONALITY", y, t, "", detect(y)))
        for extra in (1, 3, 7):
            target = t[-1] + extra * (t[1] - t[0])
            for asked in (1, 0, 4):
                if asked >= 2 and len(y) < 2 * asked:
                    continue
                rows.append(("FORECAST.ETS", y, t, f"{target},{asked}", forecast(y, t, target, asked)))
            rows.append(("FORECAST.ETS.CONFINT", y, t, f"{target},0.9", confint(y, t, target, 0.9)))
        for which in range(1, 9):
            rows.append(("FORECAST.ETS.STAT", y, t, f"{which}", stat(y, t, which)))
    with open(OUT, "w") as f:
        f.write("# function\tvalues\ttimeline\targuments\texpected (made by tools/ets_reference.py)\n")
        for name, y, t, args, want in rows:
            f.write(f"{name}\t{text(y)}\t{text(t)}\t{args}\t{float(want)!r}\n")


if __name__ == "__main__":
    main()
