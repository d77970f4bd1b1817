"""velkaron.features: the metrics of every series of an array or a table."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Literal, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._catalogue import MetricSelection, metric_names
from ._compute import compute_rows, progress_bar, read_samples
from ._extras import pandas_if_loaded, require

if TYPE_CHECKING:
    import pandas as pd

Output = Literal["auto", "numpy", "pandas"]


@overload
def features(
    data: pd.DataFrame | pd.Series[Any], metrics: MetricSelection = None, *, axis: int = -1,
    output: Literal["auto", "pandas"] = "auto", progress: bool = False,
) -> pd.DataFrame: ...
@overload
def features(
    data: ArrayLike, metrics: MetricSelection = None, *, axis: int = -1,
    output: Literal["pandas"], progress: bool = False,
) -> pd.DataFrame: ...
@overload
def features(
    data: ArrayLike, metrics: MetricSelection = None, *, axis: int = -1,
    output: Literal["auto", "numpy"] = "auto", progress: bool = False,
) -> NDArray[np.float64]: ...
def features(
    data: Any, metrics: MetricSelection = None, *, axis: int = -1,
    output: Output = "auto", progress: bool = False,
) -> Any:
    """The metrics of every series in `data`.

    data: anything `np.asarray` reads as real numbers (NumPy arrays, pandas
        DataFrame or Series, polars DataFrame, xarray DataArray, nested lists
        of equal length), with the samples of each series along `axis`.
    metrics: None (all 25, catalogue order), a group ("basic" or "polar"),
        one metric name, or an iterable of names (in the order of the result's
        columns; names may repeat).
    axis: the axis of the samples, by default the last as in NumPy
        reductions. The other axes are kept: a (T,) series gives (K,), an
        (N, T) batch (N, K), an (n_instances, n_channels, T) panel
        (n_instances, n_channels, K). For a DataFrame, axis=-1 (or 1) reads
        one series per row, axis=0 one series per column (a time index).
    output: "auto" gives a DataFrame for pandas input and a NumPy array
        otherwise; "numpy" or "pandas" ask for one. A DataFrame has one row per
        series, indexed by the input's labels (the DataFrame's index, or its
        columns for axis=0; a Series' name, 0 if it has none; the positions
        along the kept axes for other input, a MultiIndex for more than one),
        and one float64 column per metric.
    progress: show a progress bar (the "progress" extra, tqdm) over calls of
        an even number of series each, so the values are those of one call.

    Every value is computed by `_velkaron.compute` over the series flattened
    in C order to one batch; so std, skew and kurt pair rows (0, 1), (2, 3),
    ... of that batch, and a series may differ from itself computed alone in
    the last bits of those three.

    Raises ValueError for an unknown metric name (naming the closest ones) or
    an axis out of range, TypeError for data that does not hold real numbers:
    masked arrays (pass m.filled(np.nan) or np.asarray(m)), complex, strings,
    object data (with missing values or not).
    """
    names = metric_names(metrics)
    if output not in ("auto", "numpy", "pandas"):
        raise ValueError(f"output must be 'auto', 'numpy' or 'pandas', not {output!r}")
    array = read_samples(data)
    if array.ndim == 0:
        raise ValueError("data is a single number: a series needs at least one axis of samples")
    if not -array.ndim <= axis < array.ndim:
        raise ValueError(f"axis {axis} is out of range for {array.ndim}-dimensional data")
    axis %= array.ndim
    samples = np.moveaxis(array, axis, -1)
    kept = samples.shape[:-1]
    rows = samples.reshape(math.prod(kept), samples.shape[-1])
    with progress_bar(progress, total=len(rows)) as bar:
        values = compute_rows(names, rows, bar)
    loaded = pandas_if_loaded()
    is_pandas = loaded is not None and isinstance(data, (loaded.DataFrame, loaded.Series))
    if output == "numpy" or (output == "auto" and not is_pandas):
        return values.reshape(kept + (len(names),))
    pandas = require("pandas", "pandas", "output='pandas'")
    index = _series_labels(pandas, data, axis, kept)
    return pandas.DataFrame(values, index=index, columns=pandas.Index(names))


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
