"""What this build of velkaron is and runs: for bug reports.

    velkaron.show_config()                 # prints one "key: value" line per fact
    facts = velkaron.show_config(as_dict=True)
"""

from __future__ import annotations

from typing import Callable, Literal, overload

import _velkaron

from ._threads import available_cpus

# Private in the native module (its stub lists the public surface only).
_build_config: Callable[[], dict[str, str]] = getattr(_velkaron, "_build_config")

# The package's version, compiled into the native module by its build (which
# reads it from pyproject.toml): no importlib.metadata, which would cost
# `import velkaron` a fifth of a second, on every worker and command line.
# "unknown" where CMake ran outside scikit-build-core.
_built_version = _build_config()["version"]
VERSION = _built_version if _built_version != "unknown" else "0+unknown"


@overload
def show_config(as_dict: Literal[False] = ...) -> None: ...
@overload
def show_config(as_dict: Literal[True]) -> dict[str, str]: ...
def show_config(as_dict: bool = False) -> dict[str, str] | None:
    """Print, or return, the facts of the native module's build.

    Parameters
    ----------
    as_dict : bool, default False
        Return the facts as a dict (str to str) instead of printing them.

    Returns
    -------
    dict of str to str, or None
        With ``as_dict=True``: "version", "compiler", "build options",
        "levels built", "levels runnable", "kernel level" (the level of
        the kernels in use: "baseline" or "x86-64-v3", chosen at import, or
        forced by the environment variable ``VELKARON_LEVEL``), "math
        library" (whose sin, cos, pow and hypot some metrics' bits follow),
        "hypot" ("lanes": gyration_radius and csi compute the library's
        hypot in vector lanes, after checking at import that they agree with
        it; "math library": they call it, when they do not agree or when
        ``VELKARON_HYPOT=libm`` is set) and "hypot arithmetic" (which of the
        library's two ways of computing it the lanes follow) and "n_jobs=-1
        threads" (how many threads ``n_jobs=-1`` runs here: the CPUs this
        process may run on).
        Otherwise None, and one line ``key: value`` per fact is printed,
        among them ``kernel level: <level>``.

    Examples
    --------
    >>> import velkaron
    >>> config = velkaron.show_config(as_dict=True)
    >>> config["version"] == velkaron.__version__
    True
    >>> velkaron.show_config()  # doctest: +ELLIPSIS
    version: ...
    """
    facts = {str(key): str(value) for key, value in _build_config().items()}
    facts["n_jobs=-1 threads"] = str(available_cpus())
    if as_dict:
        return facts
    for key, value in facts.items():
        print(f"{key}: {value}")
    return None
