"""velkaron.FeatureExtractor: the metrics as a scikit-learn transformer."""

from __future__ import annotations

from collections.abc import Sequence
from numbers import Integral
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._catalogue import MetricSelection, metric_names
from ._collection import Collection, channel_columns, collection_values
from ._compute import compute_rows, unmasked
from ._extras import pandas_if_loaded, require
from ._impute import Fill, apply_fill, learn_fill
from ._threads import jobs, read_n_jobs
from ._panels import (
    is_array_list, is_frame_list, is_nested, multiindex_reading, read_array_list, read_frame_list, read_indexed_panel,
    read_nested, refuse_text_columns,
)

_base = require("sklearn.base", "sklearn", "velkaron.FeatureExtractor")
_validation = require("sklearn.utils.validation", "sklearn", "velkaron.FeatureExtractor")
_output_config: Any = require("sklearn.utils._set_output", "sklearn", "velkaron.FeatureExtractor")._get_output_config
_constraints: Any = require("sklearn.utils._param_validation", "sklearn", "velkaron.FeatureExtractor")
# scikit-learn has no type information: its classes are Any to mypy.
_TransformerMixin: Any = _base.TransformerMixin
_BaseEstimator: Any = _base.BaseEstimator


# The parameters' types, as scikit-learn checks them: velkaron's sktime and
# aeon transformers check theirs by the same table.
PARAMETERS: dict[str, list[Any]] = {
    "metrics": [None, str, "array-like"],
    "impute": ["boolean"],
}


# The scikit-learn transformer's n_jobs, then read_n_jobs: -1 or positive, not bool.
JOBS: dict[str, list[Any]] = {"n_jobs": [None, Integral]}


def fit_parameters(metrics: MetricSelection, impute: bool) -> list[str]:
    """The metric names of `metrics`, after the checks of `fit`: an iterator
    refused (a first fit would use it up), the types as scikit-learn checks
    them (an InvalidParameterError, a ValueError and a TypeError), the names
    known."""
    _refuse_iterator(metrics)
    _constraints.validate_parameter_constraints(
        PARAMETERS, {"metrics": metrics, "impute": impute}, caller_name="FeatureExtractor")
    return metric_names(metrics)


class FeatureExtractor(_TransformerMixin, _BaseEstimator):  # type: ignore[misc]
    """A scikit-learn transformer from series to their metrics: (N, T)
    series, one per row, to (N, K), one column per metric; or a collection of
    instances of one or more channels to (n_instances, n_channels * K),
    channel-major, the columns named f"{channel}__{metric}" (the channel's
    column name for pandas collections, else its position).

    A collection is an (n_instances, n_channels, T) array or any collection
    `velkaron.features` reads: a list of (n_channels, T_i) arrays or of 1-D
    series (one row each, a column per metric), a list of DataFrames, a
    DataFrame indexed by (instance, time), a DataFrame whose cells are
    series. The instances may differ in length, here and between `fit` and
    `transform`: no metric needs a fixed T. The channels are fixed at `fit`
    (`n_channels_`, `n_features_in_`, and `channels_`, their labels for a
    pandas collection: the same labels in the same order at `transform`),
    and for (N, T) series the number of samples T, as scikit-learn fixes a
    table's columns; a list of 1-D series fixes no T.

    Parameters
    ----------
    metrics : str, list of str or None, optional
        None (every metric), a group ("basic" or "polar"), one metric name, or a
        list of names and groups, as for `velkaron.features`; checked by
        `fit`. An iterator is refused (scikit-learn keeps parameters as
        given, so it would be used up by the first fit).
    impute : bool, default False
        Replace the non-finite metrics (csi is +inf for a lone spike in a
        flat series, several metrics NaN for a flat series) by values learnt
        at `fit` per output column: NaN by the median of the column's finite
        values at fit, +inf by the largest, -inf by the smallest (0.0 for a
        column with no finite value at fit); see `velkaron.impute`. Nothing
        is learnt at `transform`.
    n_jobs : int or None, default None
        Native threads that compute the metrics, as scikit-learn's
        `n_jobs` (None or 1 the calling thread, -1 every CPU this process may
        run on, k > 1 k threads), checked by `fit`; the same values whatever
        the number.

    Notes
    -----
    Both parameters are validated by `fit`, as scikit-learn validates its
    own (a wrong type is an InvalidParameterError, a ValueError and a
    TypeError). Without impute, `fit` learns nothing from the data: it checks
    it and records `n_features_in_` (T for (N, T) series, n_channels for
    collections, none for a list of 1-D series), `n_channels_` (None for
    series), `channels_` (None without labels) and, for string column or
    channel names, `feature_names_in_`. NaN and infinite samples are read as
    the metrics define. std, skew and kurt pair the rows (the series in C
    order) of each `transform` call, as `_velkaron.compute` does; collections
    of unequal lengths are computed one call per length, as
    `velkaron.features` computes them.

    Examples
    --------
    >>> import numpy as np
    >>> import velkaron
    >>> X = np.random.default_rng(0).standard_normal((40, 64)).cumsum(axis=1)
    >>> extractor = velkaron.FeatureExtractor(["mean", "std", "csi"], impute=True)
    >>> extractor.fit_transform(X).shape
    (40, 3)
    >>> list(extractor.get_feature_names_out())
    ['mean', 'std', 'csi']
    """

    _parameter_constraints: dict[str, list[Any]] = {**PARAMETERS, **JOBS}

    def __init__(self, metrics: MetricSelection = None, *, impute: bool = False, n_jobs: int | None = None) -> None:
        self.metrics = metrics
        self.impute = impute
        self.n_jobs = n_jobs

    def fit(self, X: Any, y: object = None) -> FeatureExtractor:
        """Check X and the parameters; record the number of channels (or of
        samples, for (N, T) series), and with impute the fill values of the
        metrics of X."""
        self._fit(X, give_values=False)
        return self

    def fit_transform(self, X: Any, y: object = None, **fit_params: object) -> Any:
        """fit(X).transform(X), the metrics computed once."""
        values = self._fit(X, give_values=True)
        assert values is not None
        return values

    def transform(self, X: Any) -> Any:
        """The float64 metrics of the series of X, one row per instance."""
        _validation.check_is_fitted(self)
        read = self._read(X, reset=False)
        values = self._metrics(read)
        if self.fill_ is not None:
            values = apply_fill(values, self.fill_)
        return self._labelled(values, read)

    def get_feature_names_out(self, input_features: ArrayLike | None = None) -> NDArray[np.object_]:
        """The metric names, one per output column (f"{channel}__{metric}"
        for collections, a channel named by its label, else its position)."""
        _validation.check_is_fitted(self)
        known = getattr(self, "feature_names_in_", None)
        if input_features is not None:
            given = [str(f) for f in np.asarray(input_features)]
            if known is not None and given != list(known):
                raise ValueError("input_features differ from feature_names_in_, the columns seen in fit")
            count = getattr(self, "n_features_in_", None)
            if count is not None and len(given) != count:
                raise ValueError(f"input_features has {len(given)} names, fit saw {count} columns")
        if self.n_channels_ is None:
            return np.asarray(self.metric_names_, dtype=object)
        channels = range(self.n_channels_) if self.channels_ is None else self.channels_
        return np.asarray(channel_columns(channels, self.metric_names_), dtype=object)

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()
        # Every metric reads NaN and infinite samples by its own rule (the
        # README's metric table), so they are data, not errors.
        tags.input_tags.allow_nan = True
        tags.input_tags.three_d_array = True
        return tags

    def _fit(self, X: Any, give_values: bool) -> Any:
        names = fit_parameters(self.metrics, self.impute)
        _constraints.validate_parameter_constraints(JOBS, {"n_jobs": self.n_jobs}, caller_name="FeatureExtractor")
        read_n_jobs(self.n_jobs)
        read = self._read(X, reset=True)
        self.metric_names_ = tuple(names)
        self.fill_: Fill | None = None
        if not (self.impute or give_values):
            return None
        values = self._metrics(read)
        if self.impute:
            self.fill_ = learn_fill(values)
            values = apply_fill(values, self.fill_)
        return self._labelled(values, read)

    def _read(self, X: Any, reset: bool) -> NDArray[Any] | Collection:
        """X as (N, T) series, an (n, c, T) array or a Collection; at fit
        (`reset`) its channels are recorded, at transform checked."""
        collection = self._collection(X)
        if collection is None:
            pd = pandas_if_loaded()
            if pd is not None and isinstance(X, pd.DataFrame):
                refuse_text_columns(X, "X")
            else:
                X = unmasked(X, "X")
            checked: NDArray[Any] = _validation.validate_data(
                self, X, reset=reset, ensure_all_finite=False, allow_nd=True)
            if checked.ndim != 2 and checked.ndim != 3:
                raise ValueError(
                    f"X must be (N, T) series or (n_instances, n_channels, T) panels; it is {checked.ndim}-D")
            channels = None if checked.ndim == 2 else checked.shape[1]
            labels = None
        else:
            channels = None if collection.channels is None else collection.n_channels
            labels = None if isinstance(collection.channels, range) else collection.channels
            if reset:
                self._record_channels(collection, labels)
            else:
                self._check_channels(collection, labels)
        if reset:
            self.n_channels_ = channels
            self.channels_ = None if labels is None else tuple(labels)
        elif (channels is None) != (self.n_channels_ is None):
            fitted = "(N, T) series" if self.n_channels_ is None else f"collections of {self.n_channels_} channels"
            given = "(N, T) series" if channels is None else f"a collection of {channels} channels"
            raise ValueError(f"X is {given}, fit saw {fitted}")
        return checked if collection is None else collection

    def _collection(self, X: Any) -> Collection | None:
        pd = pandas_if_loaded()
        if pd is not None and isinstance(X, pd.DataFrame):
            if is_nested(X):
                return read_nested(X, "X")
            if isinstance(X.index, pd.MultiIndex):
                reading = multiindex_reading(
                    X, "X", "pass one DataFrame per instance, [g.droplevel(0) for _, g in "
                    "X.groupby(level=0, sort=False)], or use velkaron.sktime.FeatureExtractor",
                    "pass X.to_numpy()")
                if reading == "panel":
                    return read_indexed_panel(X, "X")
            return None
        if is_frame_list(X):
            return read_frame_list(X, "X")
        if is_array_list(X) and np.ndim(X[0]) != 0:  # 1-D series free in length too, as features reads them
            return read_array_list(X, "X")
        return None

    def _record_channels(self, collection: Collection, labels: Sequence[Any] | None) -> None:
        """At fit: the channels (scikit-learn's n_features_in_ and, for string
        labels, feature_names_in_); a list of 1-D series has no fixed count of
        samples to record."""
        for name in ("n_features_in_", "feature_names_in_"):
            if hasattr(self, name):
                delattr(self, name)
        if collection.channels is None:
            return
        self.n_features_in_ = collection.n_channels
        if labels is not None and all(isinstance(c, str) for c in labels):
            self.feature_names_in_ = np.asarray(labels, dtype=object)

    def _check_channels(self, collection: Collection, labels: Sequence[Any] | None) -> None:
        """At transform: the channels of fit, by count and, where both have
        labels, by label and order."""
        if collection.channels is None:
            count = getattr(self, "n_features_in_", None)
            if count is not None and self.n_channels_ is None and (collection.lengths != count).any():
                t = int(collection.lengths[np.flatnonzero(collection.lengths != count)[0]])
                raise ValueError(f"X holds a series of {t} samples, but FeatureExtractor is expecting {count} "
                                 f"(the (N, T) series seen in fit); fit on a list of series for any length")
            return
        if self.n_channels_ is not None and collection.n_channels != self.n_channels_:
            raise ValueError(f"X has {collection.n_channels} channels, but FeatureExtractor is expecting "
                             f"{self.n_channels_} channels as input (the channels seen in fit)")
        if labels is not None and self.channels_ is not None and list(labels) != list(self.channels_):
            raise ValueError(f"X has the channels {list(labels)!r}, fit saw {list(self.channels_)!r}: "
                             "the same channels in the same order")

    def _metrics(self, X: NDArray[Any] | Collection) -> NDArray[np.float64]:
        """The metrics of every series of X, one row per instance."""
        with jobs(self.n_jobs):
            return self._metrics_here(X)

    def _metrics_here(self, X: NDArray[Any] | Collection) -> NDArray[np.float64]:
        if isinstance(X, Collection):
            values = collection_values(list(self.metric_names_), X)
            return values.reshape(X.n_instances, X.n_channels * len(self.metric_names_))
        series = int(np.prod(X.shape[:-1]))
        values = compute_rows(self.metric_names_, X.reshape(series, X.shape[-1]))
        return values.reshape(len(X), series // max(len(X), 1) * len(self.metric_names_))

    def _labelled(self, values: NDArray[np.float64], read: Any) -> Any:
        """`values` as a DataFrame indexed by the instances when scikit-learn
        is set to give pandas and X was a pandas collection (whose rows may be
        time steps: scikit-learn would label the result by them)."""
        if not isinstance(read, Collection) or read.index is None:
            return values
        if _output_config("transform", self)["dense"] != "pandas":
            return values
        pd: Any = pandas_if_loaded()
        return pd.DataFrame(values, index=read.index, columns=self.get_feature_names_out())


def _refuse_iterator(metrics: MetricSelection) -> None:
    """A TypeError for an iterator, which a first fit would use up."""
    if metrics is not None and not isinstance(metrics, (str, bytes)):
        try:
            once = iter(metrics) is metrics
        except TypeError:
            once = False  # not iterable: metric_names says so
        if once:
            raise TypeError(
                f"metrics is an iterator ({type(metrics).__name__}), which fit would use up: "
                "pass a list, e.g. list(metrics)")
