"""The straightforward reference, the judge of every bit: it ships in the
package (velkaron._reference), so the benchmark and the docs reach it
without the test tree; the tests import it from here."""

import hashlib

import numpy as np

from velkaron._metric_table import reference
from velkaron._reference import clipped_polygons, per_row, vertices

__all__ = ["clipped_polygons", "per_row", "reference", "reference_once", "vertices"]

_values = {}


def reference_once(name, X):
    """reference(name, X), computed once per metric and array (keyed by the
    array's every bit) in this process: tests that meet the same arrays at
    every level compute each reference once."""
    key = (name, X.shape, hashlib.sha256(np.ascontiguousarray(X).tobytes()).digest())
    if key not in _values:
        _values[key] = reference(name, X)
    return _values[key]
