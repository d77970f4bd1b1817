"""velkaron.features: the metrics of every series of an array or a table."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Literal, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._axes import LAST_AXIS, default_axis, given_axis, normalize_axis
from ._catalogue import MetricSelection, metric_names
from ._collection import Collection, channel_columns, collection_values
from ._compute import compute_rows, progress_bar, read_samples
from ._dask import dask_features
from ._extras import loaded, pandas_if_loaded, require
from ._panels import (
    is_array_list, is_frame_list, is_nested, multiindex_reading, read_array_list, read_frame_list, read_indexed_panel,
    read_nested,
)
from ._tables import wide_result, wide_samples
from ._threads import takes_n_jobs

if TYPE_CHECKING:
    import dask.array as da
    import pandas as pd

Output = Literal["auto", "numpy", "pandas"]


@overload
def features(
    data: da.Array, metrics: MetricSelection = None, *, axis: int = LAST_AXIS,
    output: Literal["auto"] = "auto", progress: Literal[False] = False, n_jobs: int | None = None,
) -> da.Array: ...
@overload
def features(
    data: pd.DataFrame | pd.Series[Any], metrics: MetricSelection = None, *, axis: int = LAST_AXIS,
    output: Literal["auto", "pandas"] = "auto", progress: bool = False, n_jobs: int | None = None,
) -> pd.DataFrame: ...
@overload
def features(
    data: ArrayLike, metrics: MetricSelection = None, *, axis: int = LAST_AXIS,
    output: Literal["pandas"], progress: bool = False, n_jobs: int | None = None,
) -> pd.DataFrame: ...
@overload
def features(
    data: ArrayLike, metrics: MetricSelection = None, *, axis: int = LAST_AXIS,
    output: Literal["auto", "numpy"] = "auto", progress: bool = False, n_jobs: int | None = None,
) -> NDArray[np.float64]: ...
@takes_n_jobs
def features(
    data: Any, metrics: MetricSelection = None, *, axis: int = LAST_AXIS,
    output: Output = "auto", progress: bool = False, n_jobs: int | None = None,
) -> Any:
    """The metrics of every series in `data`.

    Parameters
    ----------
    data : array_like, DataFrame, Series or collection
        Anything `np.asarray` reads as real numbers (NumPy arrays, pandas
        DataFrame or Series, polars DataFrame, xarray DataArray, nested
        lists of equal length), with the samples of each series along
        `axis`.
    metrics : str, iterable of str or None, optional
        None (every metric, in catalogue order), a group ("basic" or "polar"), one
        metric name, or an iterable of metric and group names (in the order
        of the result's columns, a group as its metrics in catalogue order;
        names may repeat). Not a set: it has no order.
    axis : int, optional
        The axis of the samples, by default the last as in NumPy reductions.
        The other axes are kept: a (T,) series gives (K,), an (N, T) batch
        (N, K), an (n_instances, n_channels, T) panel (n_instances,
        n_channels, K). For a DataFrame, axis=-1 (or 1) reads one series per
        row, axis=0 one series per column. A DataFrame indexed by time (a
        DatetimeIndex, TimedeltaIndex or PeriodIndex) has its rows as time
        steps: with `axis` not given, one series per column; an `axis` given
        always wins. An integer (bool is refused).
    output : {"auto", "numpy", "pandas"}, default "auto"
        "auto" gives a DataFrame for pandas input and a NumPy array
        otherwise; "numpy" or "pandas" ask for one. A DataFrame has one row
        per series, indexed by the input's labels (the DataFrame's index, or
        its columns for axis=0; a Series' name, 0 if it has none; the
        positions along the kept axes for other input, a MultiIndex for more
        than one), and one float64 column per metric.
    progress : bool, default False
        Show a progress bar (the "progress" extra, tqdm) over calls of an
        even number of series each, so the values are those of one call.
    n_jobs : int or None, default None
        Native threads that compute the rows, as in scikit-learn: None or 1
        the calling thread, -1 every CPU this process may run on, k > 1 k
        threads; the same values whatever the number. Small calls stay on the
        calling thread. A dask array is computed by its own scheduler.

    Raises
    ------
    ValueError, TypeError
        ValueError for an unknown metric name (naming the closest ones) or
        an axis out of range, TypeError for a set of names (no column
        order), an axis that is not an integer, and data that does not hold
        real numbers: masked arrays, also inside lists or from `__array__`
        (pass m.filled(np.nan) or np.asarray(m)), complex, strings, object
        data (with missing values or not).

    Notes
    -----
    Collections (instances of one or more channels along time, as sktime
    and aeon hand them) are read as one, the instances free in length: a
    list of (n_channels, T_i) arrays (or of 1-D series), a list of
    DataFrames (time along the rows, a column per channel, or along the
    columns, a row per channel: the axis along which the instances differ in
    size, at one size the one labelled by times, or by numbers beside channel
    names, or by positions 0..T-1 beside other labels), a DataFrame indexed
    by (instance, time) with one column per channel, and a DataFrame whose
    cells are series (a row per instance, a column per channel). Wherever
    time has labels (that level, a cell's index, a DataFrame's time axis),
    they order the samples: rows out of order are sorted, and a missing
    (NaT, NaN) or repeated time point is refused, naming the instance. Arrays give
    (n_instances, n_channels, K) ((n_instances, K) for 1-D series); pandas
    gives one row per instance, labelled by the instances, with columns
    f"{channel}__{metric}", channel-major (output="numpy": the array). A
    DataFrame with hierarchical row labels, `axis` not given, is a panel when
    its last level is time (datetime, timedelta or period), or numbers and
    the table has one column; one series per row (a wide table) when the
    last level is anything else (strings, categories, ...); and a ValueError
    naming both readings when the last level holds numbers and the table has
    several columns: axis=0 asks for the panel, axis=-1 for one series per
    row. At equal length, the series are one call (bit-equal to the (n, c, T)
    array); unequal lengths are one call per length, each series paired as
    `from_long` pairs it, so its values are from_long's.

    Every value is computed by `_velkaron.compute` over the series flattened
    in C order to one batch; so std, skew and kurt pair rows (0, 1), (2, 3),
    ... of that batch, and a series may differ from itself computed alone in
    the last bits of those three.

    pandas columns of numeric extension dtypes (nullable `Int64`, `Float64`,
    `boolean`, Arrow-backed `double[pyarrow]`, ...) are read as float64, with
    pd.NA as NaN.

    A dask array gives the lazy dask array of `velkaron.dask_features` of it
    (the samples moved to the last axis), with the same values: call
    `.compute()` on it, best on a cluster of worker processes.

    Examples
    --------
    >>> import numpy as np
    >>> import velkaron
    >>> X = np.random.default_rng(0).standard_normal((100, 50))
    >>> velkaron.features(X).shape == (100, len(velkaron.METRICS))
    True
    >>> velkaron.features(X, ["mean", "csi"]).shape
    (100, 2)
    >>> velkaron.features(X[0], ["mean", "std", "csi"]).shape   # one series
    (3,)
    """
    names = metric_names(metrics)
    if output not in ("auto", "numpy", "pandas"):
        raise ValueError(f"output must be 'auto', 'numpy' or 'pandas', not {output!r}")
    given = given_axis(axis)
    collection = read_collection(data, given)
    if collection is not None:
        return _collection_result(names, collection, output, progress)
    axis = default_axis(data, given)
    lazy = _lazy_features(data, metrics, axis, output, progress)
    if lazy is not None:
        return lazy
    array = read_samples(wide_samples(data))  # polars and Arrow tables read by themselves
    axis = normalize_axis(axis, array.ndim)
    samples = np.moveaxis(array, axis, -1)
    kept = samples.shape[:-1]
    rows = samples.reshape(math.prod(kept), samples.shape[-1])
    with progress_bar(progress, total=len(rows)) as bar:
        values = compute_rows(names, rows, bar)
    table = wide_result(data, values, names, axis, output)  # polars in, polars out
    if table is not None:
        return table
    loaded = pandas_if_loaded()
    is_pandas = loaded is not None and isinstance(data, (loaded.DataFrame, loaded.Series))
    if output == "numpy" or (output == "auto" and not is_pandas):
        return values.reshape(kept + (len(names),))
    pandas = require("pandas", "pandas", "output='pandas'")
    index = _series_labels(pandas, data, axis, kept)
    return pandas.DataFrame(values, index=index, columns=pandas.Index(names))


def read_collection(data: Any, axis: int | None, call: str = "features(data") -> Collection | None:
    """`data` as a collection if it is one (`axis` the one given, or None),
    else None: the data is then an array or a wide table. `call` begins the
    call a message asks for with an axis."""
    pd = pandas_if_loaded()
    if pd is not None and isinstance(data, pd.DataFrame):
        if is_nested(data):
            if axis is not None:
                raise ValueError("data holds series in its cells: each cell is one series along its "
                                 "own time; leave axis out")
            return read_nested(data, "data")
        if isinstance(data.index, pd.MultiIndex):
            if axis is None:
                reading = multiindex_reading(data, "data", f"{call}, axis=0)", f"{call}, axis=-1)")
            else:
                reading = "panel" if axis in (0, -2) else "wide"
            return read_indexed_panel(data, "data") if reading == "panel" else None
        return None
    if axis is None and is_frame_list(data):
        return read_frame_list(data, "data")
    if axis in (None, -1) and is_array_list(data) and np.ndim(data[0]) in (1, 2):
        return read_array_list(data, "data")  # a list of arrays of more axes: NumPy's reading
    return None


def _collection_result(names: list[str], collection: Collection, output: Output, progress: bool) -> Any:
    """features of a collection: an array (n, c, K) (or (n, K) for a list of
    1-D series), or for pandas a DataFrame of one row per instance."""
    with progress_bar(progress, total=len(collection.lengths)) as bar:
        values = collection_values(names, collection, bar)
    n, k = collection.n_instances, len(names)
    kept = (n,) if collection.channels is None else (n, collection.n_channels)
    if output == "numpy" or (output == "auto" and collection.index is None):
        return values.reshape(kept + (k,))
    pandas = require("pandas", "pandas", "output='pandas'")
    if collection.index is None:
        index = _series_labels(pandas, None, -1, kept)
        return pandas.DataFrame(values, index=index, columns=pandas.Index(names))
    columns = pandas.Index(channel_columns(collection.channels, names))
    return pandas.DataFrame(values.reshape(n, len(columns)), index=collection.index, columns=columns)


def _series_labels(pandas: Any, data: Any, axis: int, kept: tuple[int, ...]) -> Any:
    """The index of the result's rows: one label per series."""
    if isinstance(data, pandas.DataFrame):
        return data.columns if axis == 0 else data.index
    if isinstance(data, pandas.Series):
        return pandas.Index([0 if data.name is None else data.name])
    if len(kept) == 0:
        return pandas.RangeIndex(1)
    if len(kept) == 1:
        return pandas.RangeIndex(kept[0])
    return pandas.MultiIndex.from_product([range(n) for n in kept])


def _lazy_features(data: Any, metrics: MetricSelection, axis: int, output: Output, progress: bool) -> Any:
    """The lazy result for a dask array, or None for any other data (dask is
    looked for only if it is imported already)."""
    dask_array = loaded("dask.array")
    if dask_array is None or not isinstance(data, dask_array.Array):
        return None
    if output != "auto":
        raise ValueError(
            f"output={output!r}: a dask array gives a lazy dask array; call .compute() on it for NumPy")
    if progress:
        raise ValueError("progress=True is for data in memory: use dask.diagnostics.ProgressBar "
                         "or the dashboard for a dask array")
    return dask_features(data, metrics, axis=axis)
