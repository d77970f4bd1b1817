"""velkaron.FeatureExtractor: the metrics as a scikit-learn transformer."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

import _velkaron

from ._catalogue import MetricSelection, metric_names
from ._extras import require

_base = require("sklearn.base", "sklearn", "velkaron.FeatureExtractor")
_validation = require("sklearn.utils.validation", "sklearn", "velkaron.FeatureExtractor")
# scikit-learn has no type information: its classes are Any to mypy.
_TransformerMixin: Any = _base.TransformerMixin
_BaseEstimator: Any = _base.BaseEstimator


class FeatureExtractor(_TransformerMixin, _BaseEstimator):  # type: ignore[misc]
    """A scikit-learn transformer from (N, T) series, one per row, to their
    (N, K) metrics, one column per metric.

    metrics: None (all 25), a group ("basic" or "polar"), one metric name, or
        a list of names, as for `velkaron.features`; checked by `fit`.

    `fit` learns nothing from the data: it checks it and records
    `n_features_in_` (T, the number of samples per series) and, for a
    DataFrame, `feature_names_in_`; `transform` then takes series of the same
    length. NaN and infinite samples are read as the metrics define (no
    imputation is needed). std, skew and kurt pair the rows of each
    `transform` call, as `_velkaron.compute` does.
    """

    def __init__(self, metrics: MetricSelection = None) -> None:
        self.metrics = metrics

    def fit(self, X: ArrayLike, y: object = None) -> FeatureExtractor:
        """Check X and the metric names; record the number of samples."""
        _validation.validate_data(self, X, ensure_all_finite=False)
        self.metric_names_ = tuple(metric_names(self.metrics))
        return self

    def transform(self, X: ArrayLike) -> NDArray[np.float64]:
        """The (N, K) float64 metrics of the rows of X."""
        _validation.check_is_fitted(self)
        checked = _validation.validate_data(self, X, reset=False, ensure_all_finite=False)
        return _velkaron.compute(self.metric_names_, checked)

    def get_feature_names_out(self, input_features: ArrayLike | None = None) -> NDArray[np.object_]:
        """The metric names, one per output column."""
        _validation.check_is_fitted(self)
        if input_features is not None:
            given = [str(f) for f in np.asarray(input_features)]
            known = getattr(self, "feature_names_in_", None)
            if known is not None and given != list(known):
                raise ValueError("input_features differ from feature_names_in_, the columns seen in fit")
            if len(given) != self.n_features_in_:
                raise ValueError(f"input_features has {len(given)} names, fit saw {self.n_features_in_} columns")
        return np.asarray(self.metric_names_, dtype=object)

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()
        # Every metric reads NaN and infinite samples by its own rule (the
        # README's metric table), so they are data, not errors.
        tags.input_tags.allow_nan = True
        return tags
