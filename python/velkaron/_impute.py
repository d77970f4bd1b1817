"""velkaron.impute: non-finite features replaced by finite values of their
own column, as a model downstream needs them."""

from __future__ import annotations

import math
import warnings
from typing import TYPE_CHECKING, Any, NamedTuple, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._compute import refuse_dtype, unmasked
from ._extras import pandas_if_loaded

if TYPE_CHECKING:
    import pandas as pd


class Fill(NamedTuple):
    """Per column: what replaces NaN (the median of its finite values), +inf
    (the largest finite value) and -inf (the smallest); 0.0 for a column
    without a finite value."""

    nan: NDArray[np.float64]
    posinf: NDArray[np.float64]
    neginf: NDArray[np.float64]


def learn_fill(values: NDArray[np.float64]) -> Fill:
    """The fill values of the columns of the 2-D float64 `values`."""
    if len(values) == 0:
        zeros = np.zeros(values.shape[1])
        return Fill(zeros, zeros, zeros)
    finite = np.where(np.isfinite(values), values, np.nan)
    with warnings.catch_warnings():  # a column without a finite value: 0.0 below
        warnings.simplefilter("ignore", RuntimeWarning)
        stats = (np.nanmedian(finite, axis=0), np.nanmax(finite, axis=0), np.nanmin(finite, axis=0))
    return Fill(*(np.where(np.isnan(s), 0.0, s) for s in stats))


def apply_fill(values: NDArray[np.float64], fill: Fill) -> NDArray[np.float64]:
    """A copy of the 2-D `values` with NaN, +inf and -inf replaced by `fill`;
    every finite value (-0.0 too) is kept as it is."""
    out: NDArray[np.float64] = np.where(np.isnan(values), fill.nan, values)
    out = np.where(out == np.inf, fill.posinf, out)
    out = np.where(out == -np.inf, fill.neginf, out)
    return out


@overload
def impute(data: pd.DataFrame) -> pd.DataFrame: ...
@overload
def impute(data: pd.Series[Any]) -> pd.Series[float]: ...
@overload
def impute(data: ArrayLike) -> NDArray[np.float64]: ...
def impute(data: Any) -> Any:
    """`data`, a table of features, with every non-finite value replaced, per column:
    NaN by the median of the column's finite values, +inf by its largest
    finite value, -inf by its smallest (0.0 in a column without a finite
    value). Finite values are kept bit for bit.

    Parameters
    ----------
    data : array_like, pandas.DataFrame or pandas.Series
        A NumPy array (or what `np.asarray` reads) of real numbers, its
        columns along the last axis, e.g. the (N, K) result of
        `velkaron.features`, a 1-D one (a list too) being one column; or a
        pandas DataFrame of numeric columns (nullable and Arrow-backed ones
        too, pd.NA read as NaN), or a Series (one column).

    Returns
    -------
    numpy.ndarray, pandas.DataFrame or pandas.Series
        A new object of the same kind, of float64 values: a NumPy array of
        the same shape, or a DataFrame (Series) with the same index and
        columns (name). The input is not changed.

    Raises
    ------
    TypeError
        For data that does not hold real numbers (naming the columns of a
        DataFrame that do not).

    Notes
    -----
    The statistics are those of `data` itself; `FeatureExtractor(impute=True)`
    learns them at `fit` and applies them at `transform` instead.

    Examples
    --------
    >>> import numpy as np
    >>> import velkaron
    >>> velkaron.impute(np.array([[1.0, np.nan], [np.inf, 2.0], [3.0, 4.0]]))
    array([[1., 3.],
           [3., 2.],
           [3., 4.]])
    """
    pandas = pandas_if_loaded()
    if pandas is not None and isinstance(data, (pandas.DataFrame, pandas.Series)):
        return _impute_pandas(pandas, data)
    array = np.asarray(unmasked(data, "data"))
    refuse_dtype(array.dtype, "data", array)
    if array.ndim == 0:
        raise ValueError("data is a single number: impute takes columns of features")
    if array.ndim == 1:  # one column, as a pandas Series is
        values = array.astype(np.float64).reshape(-1, 1)
    else:
        values = array.astype(np.float64).reshape(math.prod(array.shape[:-1]), array.shape[-1])
    return apply_fill(values, learn_fill(values)).reshape(array.shape)


def _impute_pandas(pandas: Any, data: Any) -> Any:
    """impute of a DataFrame or Series."""
    frame = data.to_frame() if isinstance(data, pandas.Series) else data
    types = pandas.api.types
    wrong = [c for c, d in frame.dtypes.items() if not (types.is_numeric_dtype(d) or types.is_bool_dtype(d))]
    if wrong:
        listed = ", ".join(repr(c) for c in wrong[:5]) + (", ..." if len(wrong) > 5 else "")
        raise TypeError(f"data has columns that are not numeric: {listed}; impute takes numeric features")
    values = frame.to_numpy(dtype=np.float64, na_value=np.nan)
    filled = apply_fill(values, learn_fill(values))
    if isinstance(data, pandas.Series):
        return pandas.Series(filled[:, 0], index=data.index, name=data.name)
    return pandas.DataFrame(filled, index=data.index, columns=data.columns)
