"""Sphinx configuration of velkaron's documentation site.

    pip install ".[docs]"
    python -m sphinx -W -b html docs docs/_build/html

The site's first page is the README, copied into docs/_generated/ at each
build; every other page of the guide is a page of docs/. The API reference
lists every name of
`velkaron.__all__` (and FeatureExtractor) and every function of
`_velkaron` with the signature of its typed stub, so a new export appears
without an edit here.
"""

from __future__ import annotations

import ast
import pathlib
import re

from sphinx.util import logging

import _velkaron
import velkaron

DOCS = pathlib.Path(__file__).resolve().parent
ROOT = DOCS.parent
GENERATED = DOCS / "_generated"

project = "velkaron"
author = "The velkaron developers"
copyright = "The velkaron developers"  # noqa: A001 (Sphinx's name)
release = velkaron.__version__
version = release

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["_build"]
html_theme = "pydata_sphinx_theme"
html_title = "velkaron"
html_theme_options = {"navigation_with_keys": False, "show_toc_level": 2}
myst_heading_anchors = 3
napoleon_google_docstring = False
napoleon_numpy_docstring = True
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
# Signatures name the package's aliases rather than spell out the Literal of
# every metric name.
autodoc_type_aliases = {name: f"velkaron.{name}" for name in ("MetricSelection", "Metric", "Group")}
autodoc_type_aliases["ArrayLike"] = "numpy.typing.ArrayLike"


# --- the README, as the site's first page ----------------------------------------

def readme_page(text: str) -> str:
    """The README as a page of docs/_generated/: its links to docs/ pages and
    pictures, and to CONTRIBUTING.md, seen from there."""
    return text.replace("](docs/", "](../").replace("](CONTRIBUTING.md)", "](../contributing.md)")


def write_readme() -> None:
    GENERATED.mkdir(exist_ok=True)
    _write_if_changed(GENERATED / "readme.md", readme_page((ROOT / "README.md").read_text()))


# --- the API reference -------------------------------------------------------------

def _api_entry(name: str) -> str:
    obj = getattr(velkaron, name)
    if isinstance(obj, type):
        return f".. autoclass:: velkaron.{name}\n   :members:\n   :show-inheritance:\n"
    if callable(obj) and getattr(obj, "__module__", "").startswith("velkaron"):
        return f".. autofunction:: velkaron.{name}\n"
    return f".. autodata:: velkaron.{name}\n   :no-value:\n"


def write_package_api() -> None:
    names = list(velkaron.__all__) + ["FeatureExtractor"]
    entries = "\n".join(_api_entry(name) for name in names)
    _write_if_changed(GENERATED / "api_velkaron.rst", (
        "The velkaron package\n====================\n\n"
        ".. automodule:: velkaron\n   :no-members:\n\n" + entries))


class _WithoutAnnotated(ast.NodeTransformer):
    """Annotated[T, shape] -> T: Sphinx's signature parser garbles the shape
    tuples, which the page states in words instead."""

    def visit_Subscript(self, node: ast.Subscript) -> ast.AST:
        if isinstance(node.value, ast.Name) and node.value.id == "Annotated":
            assert isinstance(node.slice, ast.Tuple)
            return self.visit(node.slice.elts[0])
        return self.generic_visit(node)


def stub_signatures() -> dict[str, str]:
    """{function: its signature in the installed typed stub of _velkaron}."""
    stub = pathlib.Path(_velkaron.__file__).parent / "_velkaron-stubs" / "__init__.pyi"
    tree = _WithoutAnnotated().visit(ast.parse(stub.read_text()))
    signatures = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            header = ast.unparse(node).split("\n", 1)[0]  # def name(...) -> ...:
            signatures[node.name] = header[len("def "):].rstrip(":")
    return signatures


def _native_doc(function: object) -> str:
    """A native function's docstring without the signature line nanobind puts first."""
    doc = function.__doc__ or ""
    return doc.split("\n\n", 1)[1].strip() if "\n\n" in doc else doc.strip()


def write_native_api() -> None:
    signatures = stub_signatures()
    descriptions = {name: (group, text) for name, group, text in _velkaron.list_metrics()}
    out = ["The native core, _velkaron", "==========================", "",
           ".. module:: _velkaron", "",
           _velkaron.__doc__ or "", "",
           "Signatures as in the module's typed stub, ``_velkaron-stubs/__init__.pyi``, which "
           "also annotates each array with its shape: ``data`` is (N, T), read only; "
           "``compute`` returns (N, K) in C order, each ``C_ts_<name>`` (N,).", ""]
    for name in ["list_metrics", "compute"] + [f"C_ts_{n}" for n in descriptions]:
        out += [f".. py:function:: {signatures[name]}", "", "   " + _native_doc(getattr(_velkaron, name)), ""]
        metric = name[len("C_ts_"):] if name.startswith("C_ts_") else None
        if metric:
            group, text = descriptions[metric]
            out += [f"   The metric ``{metric}`` (group \"{group}\"): {text}.", ""]
    _write_if_changed(GENERATED / "api_native.rst", "\n".join(out))


# What the package's names of data are (their values' own docstrings are
# those of tuple and typing); a new one without an entry shows its value.
DATA = {
    "METRICS": f"The {len(velkaron.METRICS)} metric names, in catalogue order.",
    "Metric": "The type of one metric name (a ``Literal`` of every name in ``METRICS``), for editors "
              "and type checkers.",
    "Group": "The type of a group name, ``\"basic\"`` or ``\"polar\"``.",
    "MetricSelection": "The type of a ``metrics`` argument: None (all), a group, one name or an "
                       "iterable of names.",
}


def data_descriptions(app, what, name, obj, options, lines):
    short = name.rpartition(".")[2]
    if what == "data" and short in DATA:
        lines[:] = [DATA[short], ""]


def example_required(app, what, name, obj, options, lines):
    """A public function or class of the package without an Examples section
    is a warning, so an error of the build (-W)."""
    if what in ("function", "class") and name.startswith("velkaron.") and name.count(".") == 1:
        if not any("Examples" in line for line in lines):
            logging.getLogger(__name__).warning(f"{name}'s docstring has no Examples section")


def setup(app):
    app.connect("autodoc-process-docstring", data_descriptions)
    app.connect("autodoc-process-docstring", example_required)


def _write_if_changed(path: pathlib.Path, text: str) -> None:
    # an unchanged page keeps its time stamp, so Sphinx does not read it again
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


write_readme()
write_package_api()
write_native_api()
