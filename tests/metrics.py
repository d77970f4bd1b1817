"""The table of metrics (velkaron._metric_table, shipped in the package so
that bench/ and docs/ read it without the test tree), for the tests."""

from velkaron._metric_table import EDGE_KINDS, EDGE_NOTES, EDGE_ROWS, TABLE, Metric, Peer

__all__ = ["EDGE_KINDS", "EDGE_NOTES", "EDGE_ROWS", "TABLE", "Metric", "Peer"]
