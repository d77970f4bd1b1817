"""Sphinx configuration of velkaron's documentation site.

    pip install ".[docs]"
    python -m sphinx -W -b html docs docs/_build/html

The user guide is the README, one page per section, written into
docs/_generated/ at each build; the API reference lists every name of
`velkaron.__all__` (and FeatureExtractor) and every function of
`_velkaron` with the signature of its typed stub, so a new export appears
without an edit here.
"""

from __future__ import annotations

import ast
import pathlib
import re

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
exclude_patterns = ["_build", "_generated/intro.md"]  # read as part of index.md
html_theme = "pydata_sphinx_theme"
html_title = "velkaron"
html_theme_options = {"navigation_with_keys": False, "show_toc_level": 2}
myst_heading_anchors = 3
napoleon_google_docstring = False
napoleon_numpy_docstring = True
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
# The README's benchmark section steps from its title straight to table
# headings two levels down, which reads well on GitHub.
suppress_warnings = ["myst.header"]


# --- the user guide: the README, one page per "## " section ---------------------

def _slug(title: str) -> str:
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


def _anchor(heading: str) -> str:
    """A heading's anchor as GitHub (and MyST) make it."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


# A README's table of contents is the site's navigation already.
SKIPPED = {"contents", "table of contents"}


def readme_sections(text: str) -> tuple[str, list[tuple[str, str]]]:
    """The README's introduction and its (title, body) sections, split at the
    "## " headings outside code blocks."""
    intro: list[str] = []
    sections: list[tuple[str, list[str]]] = []
    fenced = False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        if not fenced and line.startswith("## "):
            sections.append((line[3:].strip(), []))
        elif sections:
            sections[-1][1].append(line)
        elif not line.startswith("# "):
            intro.append(line)
    return "\n".join(intro).strip(), [(title, "\n".join(body)) for title, body in sections]


def _headings(body: str) -> list[str]:
    lines, fenced = [], False
    for line in body.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            lines.append(line.lstrip("#"))
    return lines


def _as_page(title: str, body: str, pages: dict[str, str], name: str) -> str:
    """A README section as a page: its headings one level up, its paths to
    docs/ seen from docs/_generated/, its links to other sections' anchors
    pointed at their pages."""
    lines, fenced = [], False
    for line in body.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        if not fenced and line.startswith("##"):
            line = line[1:]
        lines.append(line)
    text = "\n".join(lines).replace("](docs/", "](../")

    def link(match: re.Match[str]) -> str:
        page = pages.get(match[1])
        return match[0] if page in (None, name) else f"]({page}.md#{match[1]})"

    return f"# {title}\n" + re.sub(r"\]\(#([^)\s]+)\)", link, text) + "\n"


def write_guide() -> list[str]:
    """Write the guide's pages; returns their names, in README order."""
    GENERATED.mkdir(exist_ok=True)
    intro, sections = readme_sections((ROOT / "README.md").read_text())
    sections = [(title, body) for title, body in sections if title.lower() not in SKIPPED]
    pages = {}  # anchor -> the page holding it
    for title, body in sections:
        for heading in [title] + _headings(body):
            pages.setdefault(_anchor(heading), _slug(title))
    # index.md includes the introduction: its links are read from docs/
    _write_if_changed(GENERATED / "intro.md", re.sub(
        r"\]\(#([^)\s]+)\)",
        lambda m: f"](_generated/{pages[m[1]]}.md#{m[1]})" if m[1] in pages else m[0], intro) + "\n")
    names = []
    for title, body in sections:
        name = _slug(title)
        _write_if_changed(GENERATED / f"{name}.md", _as_page(title, body, pages, name))
        names.append(name)
    toc = "\n".join(names)
    _write_if_changed(GENERATED / "guide.md", "# User guide\n\n```{toctree}\n:maxdepth: 2\n\n" + toc + "\n```\n")
    return names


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
    "METRICS": "The 25 metric names, in catalogue order.",
    "Metric": "The type of one metric name (a ``Literal`` of the 25), for editors and type checkers.",
    "Group": "The type of a group name, ``\"basic\"`` or ``\"polar\"``.",
    "MetricSelection": "The type of a ``metrics`` argument: None (all), a group, one name or an "
                       "iterable of names.",
}


def data_descriptions(app, what, name, obj, options, lines):
    short = name.rpartition(".")[2]
    if what == "data" and short in DATA:
        lines[:] = [DATA[short], ""]


def setup(app):
    app.connect("autodoc-process-docstring", data_descriptions)


def _write_if_changed(path: pathlib.Path, text: str) -> None:
    # an unchanged page keeps its time stamp, so Sphinx does not read it again
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


write_guide()
write_package_api()
write_native_api()
