"""Optional dependencies, in one place: each is imported when a function
first needs it, at the lowest version its extra pins in pyproject.toml."""

from __future__ import annotations

import functools
import importlib
import re
import sys
from types import ModuleType

# The lowest version of each optional package that its extra installs (the
# lower bounds of pyproject.toml's extras; a test keeps the two the same).
MIN_VERSIONS = {
    "pandas": "2.0",
    "polars": "2.0",
    "pyarrow": "25",
    "sklearn": "1.6",
    "tqdm": "4.60",
    "matplotlib": "3.7",
    "dask": "2024.1",
    "pyspark": "4.2",
    "sktime": "1.3",
    "aeon": "1.6",
    "scipy": "1.10",
    "shapely": "2.0",
}


# What pip installs for a module, where the name on PyPI is not the module's
# (or a part of it needs the package's own extra).
REQUIREMENTS = {
    "sklearn": "scikit-learn",
    "dask.array": "dask[array]",
    "dask.dataframe": "dask[dataframe]",
    "dask.distributed": "dask[distributed]",
}


def pip_install(module: str, min_version: str | None = None) -> str:
    """The command that installs `module`'s library as it is (no rebuild of
    velkaron): `pip install pandas`, `pip install "dask[array]"`."""
    top = module.partition(".")[0]
    requirement = REQUIREMENTS.get(module, REQUIREMENTS.get(top, top))
    if min_version is not None:
        requirement += f">={min_version}"
    return f'pip install "{requirement}"' if any(c in requirement for c in "[>") else f"pip install {requirement}"


def require(module: str, extra: str, user: str, min_version: str | None = None) -> ModuleType:
    """Import `module`, or raise an ImportError that says how to install its
    library (`pip install pandas`), also when its package is older than
    `min_version` (by default the version its extra pins). `extra` is the
    extra of pyproject.toml that installs it with the package."""
    top = module.partition(".")[0]
    try:
        imported = importlib.import_module(module)
    except ImportError as error:
        raise ImportError(f"{user} needs {top}, which is not installed: {pip_install(module)}") from error
    _check_version(module, extra, user, min_version or MIN_VERSIONS.get(top))
    return imported


def installed(module: str) -> ModuleType | None:
    """`module` imported, or None if it is not installed (no version check:
    for a package used only when present)."""
    try:
        return importlib.import_module(module)
    except ImportError:
        return None


def loaded(module: str) -> ModuleType | None:
    """`module` if it is imported already: an object can be one of its
    types only then, so looking never imports it."""
    return sys.modules.get(module)


def pandas_if_loaded() -> ModuleType | None:
    """pandas if it is imported already (see `loaded`)."""
    return loaded("pandas")


def polars_if_loaded() -> ModuleType | None:
    """polars if it is imported already (see `loaded`)."""
    return loaded("polars")


@functools.lru_cache(maxsize=None)
def _check_version(module: str, extra: str, user: str, min_version: str | None) -> None:
    if min_version is None:
        return
    top = module.partition(".")[0]
    version = getattr(sys.modules.get(top), "__version__", None)
    if isinstance(version, str) and _release(version) < _release(min_version):
        raise ImportError(
            f"{user} needs {top} {min_version} or newer, not {version}: {pip_install(module, min_version)}")


def _release(version: str) -> tuple[int, ...]:
    """The leading numbers of a version ("2.3.1rc1" -> (2, 3, 1))."""
    numbers = []
    for part in version.split("."):
        match = re.match(r"\d+", part)
        if match is None:
            break
        numbers.append(int(match[0]))
        if match.end() != len(part):
            break
    return tuple(numbers)
