"""velkaron.aeon.FeatureExtractor: the metrics as an aeon collection
transformer (the extra "aeon"). Importing `velkaron` does not import this
module."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from ._catalogue import MetricSelection
from ._collection import Collection, array_collection, channel_columns, collection_values
from ._extras import require
from ._impute import Fill, apply_fill, learn_fill
from ._panels import read_array_list
from ._sklearn import fit_parameters
from ._threads import jobs, read_n_jobs

_collection_base = require("aeon.transformations.collection", "aeon", "velkaron.aeon.FeatureExtractor")
# aeon has no type information: its classes are Any to mypy.
_BaseCollectionTransformer: Any = _collection_base.BaseCollectionTransformer

__all__ = ["FeatureExtractor"]


class FeatureExtractor(_BaseCollectionTransformer):  # type: ignore[misc]
    """An aeon collection transformer from series to their metrics: a
    collection of n_cases to an (n_cases, n_channels * K) array, channel-major
    (the columns of `velkaron.FeatureExtractor`: f"{channel}__{metric}" with
    the channel's position).

    metrics: None (every metric), a group ("basic" or "polar"), one metric name, or
        a list of names and groups, as for `velkaron.features`; checked by
        `fit`.
    impute: replace the non-finite metrics by values learnt at `fit` per
        output column, as `velkaron.FeatureExtractor(impute=True)` does; a
        bool.
    n_jobs: native threads that compute the metrics, as aeon's `n_jobs` but
        refusing negatives other than -1 (1 the calling thread, -1 every CPU
        this process may run on, k > 1 k threads); checked by `fit`, which
        keeps the count as `_n_jobs`.

    Both are checked by `fit` as `velkaron.FeatureExtractor` checks them (an
    iterator of metrics is refused). Cases may be multivariate, of unequal
    lengths (aeon's np-list) and hold NaN samples (read as the metrics
    define); when imputing the result has no missing values (the tag
    "removes_missing_values"), so aeon's pipelines take data with NaN around
    it. The number of channels is fixed at `fit`; `get_feature_names_out`
    names the columns, and `set_output(transform="pandas")` after `fit`
    gives them to `transform` as a DataFrame (aeon's `fit` starts from the
    parameters alone, so an output set before it is dropped). The values are those of
    `velkaron.features` of the same collection: one call over every series at
    equal length, one per length otherwise.

    Examples
    --------
    >>> from aeon.datasets import load_unit_test
    >>> from velkaron.aeon import FeatureExtractor
    >>> X, y = load_unit_test(split="train")
    >>> FeatureExtractor(["mean", "std"]).fit_transform(X).shape
    (20, 2)
    """

    _tags = {
        "output_data_type": "Tabular",
        "capability:multivariate": True,
        "capability:unequal_length": True,
        "capability:missing_values": True,
        "capability:multithreading": True,
        "removes_missing_values": False,  # True when imputing, set in __init__
        "X_inner_type": ["numpy3D", "np-list"],
        "algorithm_type": "feature",
        "fit_is_empty": False,
    }

    def __init__(self, metrics: MetricSelection = None, impute: bool = False, n_jobs: int = 1) -> None:
        self.metrics = metrics
        self.impute = impute
        self.n_jobs = n_jobs
        super().__init__()
        self.set_tags(**{"removes_missing_values": impute is True})

    def _fit(self, X: Any, y: Any = None) -> FeatureExtractor:
        self.metric_names_ = fit_parameters(self.metrics, self.impute)
        self._n_jobs = read_n_jobs(self.n_jobs)  # aeon's name for the threads fit settled on
        self.fill_: Fill | None = None
        collection = _collection(X)
        self.n_channels_ = collection.n_channels
        if self.impute:
            self.fill_ = learn_fill(self._values(collection))
        return self

    def _transform(self, X: Any, y: Any = None) -> NDArray[np.float64]:
        values = self._values(_collection(X))  # aeon's transform has checked the channels against fit
        return values if self.fill_ is None else apply_fill(values, self.fill_)

    def get_feature_names_out(self, input_features: Any = None) -> NDArray[np.object_]:
        """The output columns' names, f"{channel}__{metric}" with the
        channel's position, channel-major."""
        self._check_is_fitted()
        return np.asarray(channel_columns(range(self.n_channels_), self.metric_names_), dtype=object)

    def _values(self, collection: Collection) -> NDArray[np.float64]:
        with jobs(self._n_jobs):
            values = collection_values(self.metric_names_, collection)
        return values.reshape(collection.n_instances, collection.n_channels * len(self.metric_names_))

    @classmethod
    def _get_test_params(cls, parameter_set: str = "default") -> dict[str, Any] | list[dict[str, Any]]:
        """Parameter sets for aeon's estimator checks."""
        return [{}, {"metrics": ["mean", "csi", "area_ts"], "impute": True}]


def _collection(X: Any) -> Collection:
    return array_collection(X) if isinstance(X, np.ndarray) else read_array_list(X, "X")
