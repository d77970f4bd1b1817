"""velkaron.FeatureExtractor: the metrics as a scikit-learn transformer."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, unmasked
from ._extras import pandas_if_loaded, require
from ._impute import Fill, apply_fill, learn_fill

_base = require("sklearn.base", "sklearn", "velkaron.FeatureExtractor")
_validation = require("sklearn.utils.validation", "sklearn", "velkaron.FeatureExtractor")
# scikit-learn has no type information: its classes are Any to mypy.
_TransformerMixin: Any = _base.TransformerMixin
_BaseEstimator: Any = _base.BaseEstimator


class FeatureExtractor(_TransformerMixin, _BaseEstimator):  # type: ignore[misc]
    """A scikit-learn transformer from series to their metrics: (N, T)
    series, one per row, to (N, K), one column per metric; or
    (n_instances, n_channels, T) panels to (n_instances, n_channels * K),
    channel-major, the columns named f"{channel}__{metric}" with the
    channel's position.

    metrics: None (all 25), a group ("basic" or "polar"), one metric name, or
        a list of names and groups, as for `velkaron.features`; checked by
        `fit`. An iterator is refused (scikit-learn keeps parameters as
        given, so it would be used up by the first fit).
    impute: replace the non-finite metrics (csi is +inf for a lone spike in
        a flat series, several metrics NaN for a flat series) by values learnt at `fit` per output
        column: NaN by the median of the column's finite values at fit, +inf
        by the largest, -inf by the smallest (0.0 for a column with no finite
        value at fit); see `velkaron.impute`. Nothing is learnt at
        `transform`.

    Without impute, `fit` learns nothing from the data: it checks it and
    records `n_features_in_` (T for series, n_channels for panels) and, for a
    DataFrame, `feature_names_in_`; `transform` then takes data of the same
    shape but for its first axis. NaN and infinite samples are read as the
    metrics define. std, skew and kurt pair the rows (the series in C order)
    of each `transform` call, as `_velkaron.compute` does.
    """

    def __init__(self, metrics: MetricSelection = None, impute: bool = False) -> None:
        self.metrics = metrics
        self.impute = impute

    def fit(self, X: ArrayLike, y: object = None) -> FeatureExtractor:
        """Check X and the metric names; record the shape of the series, and
        with impute the fill values of the metrics of X."""
        self._fit(X, give_values=False)
        return self

    def fit_transform(self, X: ArrayLike, y: object = None, **fit_params: object) -> NDArray[np.float64]:
        """fit(X).transform(X), the metrics computed once."""
        values = self._fit(X, give_values=True)
        assert values is not None
        return values

    def transform(self, X: ArrayLike) -> NDArray[np.float64]:
        """The float64 metrics of the series of X, one row per instance."""
        _validation.check_is_fitted(self)
        checked = self._checked(X, reset=False)
        if checked.shape[1:] != self.series_shape_:
            raise ValueError(
                f"X has series of shape {checked.shape[1:]}, fit saw {self.series_shape_} "
                "(all but the first axis)"
            )
        values = self._metrics(checked)
        return values if self.fill_ is None else apply_fill(values, self.fill_)

    def get_feature_names_out(self, input_features: ArrayLike | None = None) -> NDArray[np.object_]:
        """The metric names, one per output column (f"{channel}__{metric}"
        for panels)."""
        _validation.check_is_fitted(self)
        if input_features is not None:
            given = [str(f) for f in np.asarray(input_features)]
            known = getattr(self, "feature_names_in_", None)
            if known is not None and given != list(known):
                raise ValueError("input_features differ from feature_names_in_, the columns seen in fit")
            if len(given) != self.n_features_in_:
                raise ValueError(f"input_features has {len(given)} names, fit saw {self.n_features_in_} columns")
        if len(self.series_shape_) == 1:
            return np.asarray(self.metric_names_, dtype=object)
        channels = range(self.series_shape_[0])
        return np.asarray([f"{c}__{m}" for c in channels for m in self.metric_names_], dtype=object)

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()
        # Every metric reads NaN and infinite samples by its own rule (the
        # README's metric table), so they are data, not errors.
        tags.input_tags.allow_nan = True
        return tags

    def _fit(self, X: ArrayLike, give_values: bool) -> NDArray[np.float64] | None:
        names = _selected(self.metrics)
        checked = self._checked(X, reset=True)
        self.metric_names_ = tuple(names)
        self.series_shape_ = checked.shape[1:]
        self.fill_: Fill | None = None
        if not (self.impute or give_values):
            return None
        values = self._metrics(checked)
        if self.impute:
            self.fill_ = learn_fill(values)
            values = apply_fill(values, self.fill_)
        return values

    def _checked(self, X: ArrayLike, reset: bool) -> NDArray[Any]:
        pd = pandas_if_loaded()
        if pd is None or not isinstance(X, pd.DataFrame):
            X = unmasked(X, "X")
        checked: NDArray[Any] = _validation.validate_data(
            self, X, reset=reset, ensure_all_finite=False, allow_nd=True)
        if checked.ndim != 2 and checked.ndim != 3:
            raise ValueError(
                f"X must be (N, T) series or (n_instances, n_channels, T) panels; it is {checked.ndim}-D")
        return checked

    def _metrics(self, X: NDArray[Any]) -> NDArray[np.float64]:
        """The metrics of every series of X in one call, one row per instance."""
        series = int(np.prod(X.shape[:-1]))
        values = compute_rows(self.metric_names_, X.reshape(series, X.shape[-1]))
        return values.reshape(len(X), series // max(len(X), 1) * len(self.metric_names_))


def _selected(metrics: MetricSelection) -> list[str]:
    """metric_names(metrics), refusing an iterator, which a first fit would
    use up."""
    if metrics is not None and not isinstance(metrics, (str, bytes)):
        try:
            once = iter(metrics) is metrics
        except TypeError:
            once = False  # not iterable: metric_names says so
        if once:
            raise TypeError(
                f"metrics is an iterator ({type(metrics).__name__}), which fit would use up: "
                "pass a list, e.g. list(metrics)")
    return metric_names(metrics)
