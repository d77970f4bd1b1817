"""Optional dependencies, imported when a function first needs one."""

from __future__ import annotations

import importlib
import sys
from types import ModuleType


def require(module: str, extra: str, user: str) -> ModuleType:
    """Import `module`, or raise an ImportError that names the extra of this
    package that installs it (the package is installed from its source tree)."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        top = module.partition(".")[0]
        raise ImportError(
            f"{user} needs {top}, which is not installed: "
            f'pip install ".[{extra}]" in the velkaron source tree'
        ) from error


def pandas_if_loaded() -> ModuleType | None:
    """pandas if it is imported already: an object can be a pandas one only
    then, so looking never imports pandas."""
    return sys.modules.get("pandas")
