"""The straightforward reference, the judge of every bit: it ships in the
package (velkaron._reference), so the benchmark and the docs reach it
without the test tree; the tests import it from here."""

from velkaron._metric_table import reference
from velkaron._reference import clipped_polygons, per_row, vertices

__all__ = ["clipped_polygons", "per_row", "reference", "vertices"]
