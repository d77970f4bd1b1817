"""Time-series features where the data is: NumPy arrays of any shape, pandas
tables wide or long, scikit-learn pipelines and Dask arrays.

    import velkaron
    velkaron.features(X)                        # (N, T) series -> (N, 25)
    velkaron.features(df, "polar")              # DataFrame -> DataFrame
    velkaron.from_long(table, id="id", value="value", sort="time")
    velkaron.FeatureExtractor()                 # scikit-learn transformer
    velkaron.dask_features(X)                   # lazy dask array

Every value comes from the native module `_velkaron`. Importing this package
needs NumPy only; pandas, scikit-learn, Dask and tqdm are imported by the
functions that need them (the extras "pandas", "sklearn", "dask",
"progress").
"""

from __future__ import annotations

import importlib.metadata
from typing import TYPE_CHECKING, Any

from ._catalogue import METRICS, Group, Metric, MetricSelection
from ._dask import dask_features, even_row_chunks
from ._features import features
from ._long import from_long

if TYPE_CHECKING:
    from ._sklearn import FeatureExtractor as FeatureExtractor

try:
    __version__ = importlib.metadata.version("velkaron")
except importlib.metadata.PackageNotFoundError:  # a source tree on sys.path, not installed
    __version__ = "0+unknown"

# FeatureExtractor is left out: `import *` would then need scikit-learn.
__all__ = [
    "METRICS", "Group", "Metric", "MetricSelection",
    "dask_features", "even_row_chunks", "features", "from_long",
]


def __getattr__(name: str) -> Any:
    # FeatureExtractor subclasses scikit-learn's classes, so its module
    # imports scikit-learn: only when the name is first asked for.
    if name == "FeatureExtractor":
        return importlib.import_module("velkaron._sklearn").FeatureExtractor
    raise AttributeError(f"module 'velkaron' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(__all__ + ["FeatureExtractor", "__version__"])
