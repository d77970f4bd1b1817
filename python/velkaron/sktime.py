"""velkaron.sktime.FeatureExtractor: the metrics as an sktime transformer
(the extra "sktime"). Importing `velkaron` does not import this module."""

from __future__ import annotations

from typing import Any

import numpy as np

from ._catalogue import MetricSelection
from ._collection import Collection, array_collection, channel_columns, collection_values
from ._extras import require
from ._impute import Fill, apply_fill, learn_fill
from ._panels import read_indexed_panel
from ._sklearn import fit_parameters
from ._threads import jobs, read_n_jobs

_transformations = require("sktime.transformations.base", "sktime", "velkaron.sktime.FeatureExtractor")
# sktime has no type information: its classes are Any to mypy.
_BaseTransformer: Any = _transformations.BaseTransformer

__all__ = ["FeatureExtractor"]


class FeatureExtractor(_BaseTransformer):  # type: ignore[misc]
    """An sktime transformer from series (or panels of them) to their
    metrics: one row per instance, one column f"{channel}__{metric}" per
    channel and metric, channel-major (a channel named by its column).

    metrics: None (every metric), a group ("basic" or "polar"), one metric name, or
        a list of names and groups, as for `velkaron.features`; checked by
        `fit`.
    impute: replace the non-finite metrics by values learnt at `fit` per
        output column, as `velkaron.FeatureExtractor(impute=True)` does; a
        bool.
    n_jobs: native threads that compute the metrics, as sktime's `n_jobs`
        (1 the calling thread, -1 every CPU this process may run on, k > 1 k
        threads); checked by `fit`.

    Both are checked by `fit` as `velkaron.FeatureExtractor` checks them (an
    iterator of metrics is refused). Instances may be multivariate, of
    unequal lengths and hold NaN samples (read as the metrics define): the
    result is a table whatever the lengths (the tag
    "capability:unequal_length:removes"), without missing values when
    imputing ("capability:missing_values:removes"), so sktime's pipelines
    take such data around it. The channels are fixed at `fit`: their number,
    and for a panel of labelled channels their labels in order. The values are those of
    `velkaron.features` of the same collection: one call over every series at
    equal length, one per length otherwise.

    Examples
    --------
    >>> from sktime.datasets import load_unit_test
    >>> from velkaron.sktime import FeatureExtractor
    >>> X, y = load_unit_test(split="train", return_type="pd-multiindex")
    >>> FeatureExtractor(["mean", "std"]).fit_transform(X).shape
    (20, 2)
    """

    _tags = {
        "authors": "velkaron developers",
        "maintainers": "velkaron developers",
        "scitype:transform-input": "Series",
        "scitype:transform-output": "Primitives",
        "scitype:instancewise": True,
        "capability:multivariate": True,
        "capability:unequal_length": True,
        "capability:unequal_length:removes": True,  # a table of metrics, whatever the lengths
        "capability:missing_values": True,
        "capability:missing_values:removes": False,  # True when imputing, set in __init__
        "capability:categorical_in_X": False,
        # the whole panel in one piece: numpy3D as it is, anything else as
        # a (instance, time) table
        "X_inner_mtype": ["pd-multiindex", "numpy3D"],
        "y_inner_mtype": "None",
        "fit_is_empty": False,
        "requires_y": False,
    }

    def __init__(self, metrics: MetricSelection = None, impute: bool = False, n_jobs: int = 1) -> None:
        self.metrics = metrics
        self.impute = impute
        self.n_jobs = n_jobs
        super().__init__()
        self.set_tags(**{"capability:missing_values:removes": impute is True})

    def _fit(self, X: Any, y: Any = None) -> FeatureExtractor:
        self.metric_names_ = fit_parameters(self.metrics, self.impute)
        read_n_jobs(self.n_jobs)
        self.fill_: Fill | None = None
        collection = _collection(X)
        self.n_channels_ = collection.n_channels
        self.channels_ = _labels(collection)
        if self.impute:
            with jobs(self.n_jobs):
                values = collection_values(self.metric_names_, collection)
            self.fill_ = learn_fill(values.reshape(collection.n_instances, -1))
        return self

    def _transform(self, X: Any, y: Any = None) -> Any:
        pd = require("pandas", "sktime", "velkaron.sktime.FeatureExtractor")
        collection = _collection(X)
        if collection.n_channels != self.n_channels_:
            raise ValueError(f"X has {collection.n_channels} channels, fit saw {self.n_channels_}")
        labels = _labels(collection)
        if labels is not None and self.channels_ is not None and labels != self.channels_:
            raise ValueError(f"X has the channels {list(labels)!r}, fit saw {list(self.channels_)!r}: "
                             "the same channels in the same order")
        with jobs(self.n_jobs):
            values = collection_values(self.metric_names_, collection)
        values = values.reshape(collection.n_instances, collection.n_channels * len(self.metric_names_))
        if self.fill_ is not None:
            values = apply_fill(values, self.fill_)
        index = collection.index if collection.index is not None else pd.RangeIndex(collection.n_instances)
        columns = channel_columns(collection.channels, self.metric_names_)
        return pd.DataFrame(values, index=index, columns=columns)

    @classmethod
    def get_test_params(cls, parameter_set: str = "default") -> list[dict[str, Any]]:
        """Parameter sets for sktime's estimator checks."""
        return [{}, {"metrics": ["mean", "csi", "area_ts"], "impute": True, "n_jobs": 2}]


def _collection(X: Any) -> Collection:
    if isinstance(X, np.ndarray):
        return array_collection(X)
    return read_indexed_panel(X, "X")


def _labels(collection: Collection) -> tuple[Any, ...] | None:
    """The channels' labels of a table, None for an array's positions."""
    return None if isinstance(collection.channels, range) or collection.channels is None \
        else tuple(collection.channels)
