"""Straightforward reference implementations of every metric (private:
for the tests, the benchmark and the docs, as `velkaron._reference`).

Each function follows the evaluation order of its kernel literally, one row
and one term at a time in plain Python floats, so that a test can demand the
very same bits. Where the kernel calls the C math library (fma, sin, cos,
hypot, pow, sqrt), so does the reference, through ctypes: Python's own
math.hypot is a different algorithm, and math.fma / math.pow raise where C
returns an infinity or NaN.
"""

import ctypes
import ctypes.util
import math

import numpy as np

_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
for _name, _argc in (("fma", 3), ("sin", 1), ("cos", 1), ("hypot", 2), ("pow", 2), ("sqrt", 1)):
    _fn = getattr(_libm, _name)
    _fn.restype = ctypes.c_double
    _fn.argtypes = [ctypes.c_double] * _argc

fma = _libm.fma
sin = _libm.sin
cos = _libm.cos
hypot = _libm.hypot
cpow = _libm.pow
sqrt = _libm.sqrt

NAN = float("nan")
TWO_PI = 6.283185307179586
FOUR_PI = 12.566370614359172


def div(a, b):
    """IEEE division (Python's / raises on a zero divisor)."""
    if b == 0.0:
        if a != a or a == 0.0:
            return NAN
        negative = (a < 0) != (math.copysign(1.0, b) < 0)
        return -math.inf if negative else math.inf
    return a / b


def rows(X):
    return [[float(v) for v in row] for row in np.asarray(X, dtype=np.float64)]


def per_row(fn):
    """Lift a function of one row (a list of floats) to a metric of a 2-D array."""

    def metric(X):
        return np.array([fn(r) for r in rows(X)], dtype=np.float64).reshape(-1)

    metric.__name__ = fn.__name__
    return metric


# --- row reductions ---------------------------------------------------------

def _running(r, better):
    c = r[0]
    for v in r[1:]:
        if better(v, c):
            c = v
    return c


def _max(r):
    return NAN if not r else _running(r, lambda v, c: c < v)


def _min(r):
    return NAN if not r else _running(r, lambda v, c: v < c)


def _seq_sum(terms):
    if not terms:
        return 0.0
    s = terms[0]
    for v in terms[1:]:
        s = s + v
    return s


def _sum(r):
    return _seq_sum(r)


def _mean(r):
    return div(_seq_sum(r), float(len(r)))


def _amplitude(r):
    return NAN if not r else _max(r) - _min(r)


def _abs_sum(r):
    return _seq_sum([abs(v) for v in r])


def _mse(r):
    return _seq_sum([v * v for v in r])


# --- moments ----------------------------------------------------------------

def _blocked_sum(t):
    if not t:
        return 0.0
    s = t[0]
    blocks = (len(t) - 1) // 4
    for b in range(blocks):
        k = 4 * b + 1
        s = s + ((t[k] + t[k + 1]) + (t[k + 2] + t[k + 3]))
    for j in range(4 * blocks + 1, len(t)):
        s = s + t[j]
    return s


def _power_sums(X, power):
    """Power sums of the centred rows: pairs of rows in blocked order, an
    unpaired last row sequentially."""
    data = rows(X)
    n = len(data)
    out = []
    for i, r in enumerate(data):
        mu = _mean(r)
        terms = [power(v - mu) for v in r]
        paired = i < n - n % 2
        out.append(_blocked_sum(terms) if paired else _seq_sum(terms))
    return out, np.asarray(X).shape[1]


def _p2(d):
    return d * d


def _p3(d):
    return d * (d * d)


def _p4(d):
    q = d * d
    return q * q


def metric_std(X):
    s2, t = _power_sums(X, _p2)
    return np.array([sqrt(div(s, float(t) - 1.0)) for s in s2])


def metric_skew(X):
    s2, t = _power_sums(X, _p2)
    s3, _ = _power_sums(X, _p3)
    td = float(t)
    f = div(sqrt((td - 1.0) * td), td - 2.0)
    return np.array([div(div(c, td), cpow(div(q, td), 1.5)) * f for q, c in zip(s2, s3)])


def metric_kurt(X):
    s2, t = _power_sums(X, _p2)
    s4, _ = _power_sums(X, _p4)
    td = float(t)
    return np.array([div(f * td, q * q) for q, f in zip(s2, s4)])


# --- quantiles --------------------------------------------------------------

def _quantile(r, p):
    t = len(r)
    if t == 0 or any(v != v for v in r):
        return NAN
    td = float(t)
    h = fma(p, td, 0.5)
    c = 1.0 if h < 1.0 else (td if h > td else h)
    k = int(math.floor(c))
    g = c - math.floor(c)
    # -0.0 sorts before +0.0
    s = sorted(r, key=lambda v: (v, 0 if math.copysign(1.0, v) < 0 else 1))
    a = s[k - 1]
    if g != 0.0 and k < t:
        return fma(g, s[k] - a, a)
    return a


def _median(r):
    return _quantile(r, 0.5)


def _fqr(r):
    return _quantile(r, 0.25)


def _tqr(r):
    return _quantile(r, 0.75)


def _iqr(r):
    return _quantile(r, 0.75) - _quantile(r, 0.25)


# --- first differences ------------------------------------------------------

def _diffs(r):
    return [abs(r[j + 1] - r[j]) for j in range(len(r) - 1)]


def _fslope(r):
    if len(r) <= 1:
        return 0.0
    return _running(_diffs(r), lambda v, c: c < v)


def _amd(r):
    if len(r) <= 1:
        return 0.0
    return _seq_sum(_diffs(r)) / float(len(r) - 1)


# --- polar polygon ----------------------------------------------------------

def vertices(r):
    t = len(r)
    xs, ys = [], []
    for j, v in enumerate(r):
        theta = (float(j) * TWO_PI) / float(t)
        xs.append(cos(theta) * abs(v))
        ys.append(sin(theta) * abs(v))
    return xs, ys


def _area_ts(r):
    t = len(r)
    f = sin(div(TWO_PI, float(t))) * 0.5
    acc = 0.0
    for j in range(t):
        acc = fma(abs(r[j]), abs(r[(j + 1) % t]), acc)
    return f * acc


def _angle(r):
    t = len(r)
    if t < 2:
        return 0.0
    step = TWO_PI / float(t - 1)
    best, k = abs(r[0]), 0
    for j in range(1, t):
        if abs(r[j]) > best:
            best, k = abs(r[j]), j
    return step * float(k)


def _gyration_radius(r):
    t = len(r)
    if t == 0:
        return 0.0
    xs, ys = vertices(r)
    s = sx = sy = 0.0
    for j in range(t):
        k = (j + 1) % t
        c = fma(xs[j], ys[k], -(xs[k] * ys[j]))
        s = s + c
        sx = fma(xs[j] + xs[k], c, sx)
        sy = fma(ys[k] + ys[j], c, sy)
    d = (s * 0.5) * 6.0
    cx, cy = div(sx, d), div(sy, d)
    total = 0.0
    for j in range(t):
        total = total + hypot(xs[j] - cx, ys[j] - cy)
    total = total + hypot(xs[0] - cx, ys[0] - cy)
    return total / (float(t) + 1.0)


def _csi(r):
    t = len(r)
    xs, ys = vertices(r)
    p = 0.0
    for j in range(t):
        k = (j + 1) % t
        p = p + hypot(xs[k] - xs[j], ys[k] - ys[j])
    return div(p * p, _area_ts(r) * FOUR_PI)


# --- quadrant areas ---------------------------------------------------------

QUADRANT_SIGNS = [(1.0, 1.0), (-1.0, 1.0), (-1.0, -1.0), (1.0, -1.0)]


def clip_half_plane(poly, axis, sign):
    out = []
    n = len(poly)
    for j in range(n):
        pj, pm = poly[j], poly[(j + 1) % n]
        cj, cm = pj[axis], pm[axis]
        in_j = cj * sign >= 0.0
        in_m = cm * sign >= 0.0
        if in_j:
            out.append(pj)
        if in_j != in_m:
            t = div(cj, cj - cm)
            out.append((fma(t, pm[0] - pj[0], pj[0]), fma(t, pm[1] - pj[1], pj[1])))
    return out


def clipped_polygons(r):
    xs, ys = vertices(r)
    poly = list(zip(xs, ys))
    return [clip_half_plane(clip_half_plane(poly, 0, sx), 1, sy) for sx, sy in QUADRANT_SIGNS]


def quadrant_areas(r):
    areas = []
    for w in clipped_polygons(r):
        n = len(w)
        if n < 3:
            areas.append(0.0)
            continue
        s = 0.0
        for m in range(n):
            a, b = w[m], w[(m + 1) % n]
            s = s + fma(a[0], b[1], -(b[0] * a[1]))
        areas.append(abs(s) * 0.5)
    return areas


def _polar_balance(r):
    a = quadrant_areas(r)
    mean = (((a[0] + a[1]) + a[2]) + a[3]) * 0.25
    v = 0.0
    for q in a:
        v = fma(q - mean, q - mean, v)
    return sqrt(v * 0.25)


def _area_q(q):
    def area(r):
        return quadrant_areas(r)[q]

    area.__name__ = f"_area_q{q + 1}"
    return area
