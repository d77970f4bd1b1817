"""Time-series features where the data is: NumPy arrays of any shape, pandas
and polars tables wide or long, pyarrow Tables, scikit-learn pipelines,
Dask arrays and DataFrames, Spark DataFrames::

    import velkaron
    velkaron.features(X)                        # (N, T) series -> (N, K), K = len(velkaron.METRICS)
    velkaron.features(df, "polar")              # DataFrame -> DataFrame
    velkaron.from_long(table, id="id", value="value", sort="time")
    velkaron.FeatureExtractor()                 # scikit-learn transformer
    velkaron.features(dask_array)               # lazy dask array
    velkaron.from_long(dask_or_spark_frame, id="id", value="value")  # lazy, of the same engine
    velkaron.rolling(X, 50, step=10)            # every window: (N, n_windows, K)
    velkaron.impute(values)                     # non-finite features filled per column
    velkaron.show_config()                      # the build, for bug reports
    velkaron.plot_polar(x)                      # one series' polygon (matplotlib)

and on the command line, ``velkaron features INPUT.csv -o OUTPUT.parquet``.

Every value comes from the native module ``_velkaron``. Importing this
package needs NumPy only; pandas, polars, pyarrow, scikit-learn, Dask,
Spark, tqdm and matplotlib are imported by the functions that need them,
each installed as it is (``pip install pandas``), and polars and pyarrow
tables are read by the polars and pyarrow that made them.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

try:  # the native module loads here; the command line reports a failure in one line
    from ._catalogue import METRICS, Group, Metric, MetricSelection
except ImportError as error:
    from ._cli import exit_on_import_error
    exit_on_import_error(error)
    raise
from ._config import VERSION as __version__
from ._config import show_config
from ._dask import dask_features
from ._features import features
from ._long import from_long

from ._impute import impute
from ._rolling import rolling

# Looking at one series (matplotlib is imported by the call)
from ._plot import plot_polar

if TYPE_CHECKING:
    from ._sklearn import FeatureExtractor as FeatureExtractor

# FeatureExtractor is left out: `import *` would then need scikit-learn.
__all__ = [
    "METRICS", "Group", "Metric", "MetricSelection",
    "dask_features", "features", "from_long",
    "impute", "rolling", "show_config",
    # looking at one series
    "plot_polar",
]


def __getattr__(name: str) -> Any:
    # FeatureExtractor subclasses scikit-learn's classes, so its module
    # imports scikit-learn: only when the name is first asked for.
    if name == "FeatureExtractor":
        return importlib.import_module("velkaron._sklearn").FeatureExtractor
    raise AttributeError(f"module 'velkaron' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(__all__ + ["FeatureExtractor", "__version__"])
