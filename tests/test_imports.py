"""The package's imports, read from its sources with `ast`, against the rules
of CONTRIBUTING.md's "Layout of the package": no circle (function-level
imports included), optional packages only through `_extras.py`, the
long-table layer and the modules split from one module imported one way
down, asking which library an object comes from only in `_reading.py`; and
one from_long call, traced, that never calls back up into a module of the
layer it has left."""

import ast
import pathlib
import sys

import numpy as np
import pytest

import velkaron

pytestmark = pytest.mark.package

PACKAGE = pathlib.Path(velkaron.__file__).parent

# The long-table layer, top to bottom: a module imports (and calls) only
# modules of rows below its own.
LAYER = [
    ["_long"],
    ["_dask_frames", "_spark"],
    ["_engines"],
    ["_long_features"],
    ["_layout"],
    ["_keys"],
    ["_order", "_long_tables"],
    ["_tables"],
    ["_reading"],
]
ROW = {module: row for row, modules in enumerate(LAYER) for module in modules}
# Modules split by concern from one module, top to bottom: each imports only
# the rows below its own (and those of one row not each other).
SPLIT = {
    "command line": [["_cli"], ["_cli_files"]],
    "collections": [["_panels"], ["_panel_time", "_collection"]],
}
# modules of the layer that import no other module of the package
PURE = {"_order"}

OPTIONAL = {"pandas", "polars", "pyarrow", "dask", "distributed", "pyspark", "tqdm", "matplotlib", "sklearn",
            "scipy", "shapely", "sktime", "aeon"}


def modules():
    return {path.stem: ast.parse(path.read_text(), str(path)) for path in sorted(PACKAGE.glob("*.py"))}


def _type_checking(node):
    test = node.test
    return isinstance(node, ast.If) and (getattr(test, "id", None) == "TYPE_CHECKING"
                                         or getattr(test, "attr", None) == "TYPE_CHECKING")


def imports(tree):
    """(line, module imported) of every import outside `if TYPE_CHECKING:`,
    the package's own modules by their name ("_tables"), others by their
    top package ("pandas"); importlib.import_module of a literal counts."""
    found = []

    def visit(node):
        if isinstance(node, ast.If) and _type_checking(node):
            for child in node.orelse:
                visit(child)
            return
        if isinstance(node, ast.ImportFrom):
            if node.level:  # from . import x, from .x import y
                found.extend((node.lineno, alias.name) for alias in node.names) if node.module is None \
                    else found.append((node.lineno, node.module.split(".")[0]))
            elif node.module.split(".")[0] == "velkaron":
                found.append((node.lineno, node.module.split(".")[1] if "." in node.module else "__init__"))
            else:
                found.append((node.lineno, node.module.split(".")[0]))
        elif isinstance(node, ast.Import):
            for alias in node.names:
                parts = alias.name.split(".")
                found.append((node.lineno, parts[1] if parts[0] == "velkaron" and len(parts) > 1 else parts[0]))
        elif isinstance(node, ast.Call) and getattr(node.func, "attr", None) == "import_module" \
                and node.args and isinstance(node.args[0], ast.Constant):
            parts = str(node.args[0].value).split(".")
            found.append((node.lineno, parts[1] if parts[0] == "velkaron" and len(parts) > 1 else parts[0]))
        for child in ast.iter_child_nodes(node):
            visit(child)

    visit(tree)
    return found


def own_imports(trees):
    """module -> {module of the package it imports: first line}."""
    graph = {}
    for name, tree in trees.items():
        graph[name] = {}
        for line, imported in imports(tree):
            if imported in trees and imported != name:
                graph[name].setdefault(imported, line)
    return graph


def circle(graph):
    """A list of modules that import each other round, or None."""
    state = {}

    def walk(node, path):
        state[node] = "open"
        for nxt in graph[node]:
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = walk(nxt, path + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for start in graph:
        if start not in state:
            found = walk(start, [start])
            if found:
                return found
    return None


def test_no_import_circle():
    assert circle(own_imports(modules())) is None


def test_a_circle_is_found():
    # the check itself, on a circle of three through a function-level import
    trees = {"a": ast.parse("from .b import x"), "b": ast.parse("def f():\n    from .c import y"),
             "c": ast.parse("import velkaron.a"), "d": ast.parse("from . import a")}
    assert circle(own_imports(trees)) == ["a", "b", "c", "a"]


def test_optional_packages_only_through_extras():
    broken = [f"{name}.py:{line} imports {imported}"
              for name, tree in modules().items() if name != "_extras"
              for line, imported in imports(tree) if imported in OPTIONAL]
    assert not broken, "import it through _extras.py (require, installed, loaded): " + "; ".join(broken)


def not_below(rows, graph):
    """A message for every import in `graph` between modules of `rows`
    (module -> row, top 0) that does not go down."""
    return [f"{name}.py:{line} imports {target}, which is not below it"
            for name, imported in graph.items() if name in rows
            for target, line in imported.items() if target in rows and rows[target] <= rows[name]]


def test_the_long_table_layer_imports_one_way_down():
    trees = modules()
    assert set(ROW) <= set(trees), set(ROW) - set(trees)
    graph = own_imports(trees)
    broken = [f"{name}.py:{line} imports {target} (it imports no module of the package)"
              for name in PURE for target, line in graph[name].items()]
    broken += not_below(ROW, graph)
    assert not broken, "; ".join(broken)


@pytest.mark.parametrize("split", SPLIT)
def test_split_modules_import_one_way_down(split):
    rows = {module: row for row, modules in enumerate(SPLIT[split]) for module in modules}
    trees = modules()
    assert set(rows) <= set(trees), set(rows) - set(trees)
    broken = not_below(rows, own_imports(trees))
    assert not broken, "; ".join(broken)


def test_only_reading_asks_which_library():
    # in memory, isinstance against a library's types (anything but NumPy's
    # and Python's) is _reading.py's predicates' work (the engines' modules
    # read their own engine's types)
    broken = []
    for name, tree in modules().items():
        if name not in ROW or name in ("_reading", "_dask_frames", "_spark"):
            continue
        for node in ast.walk(tree):
            if isinstance(node, ast.Call) and getattr(node.func, "id", None) == "isinstance" and len(node.args) == 2:
                types = node.args[1].elts if isinstance(node.args[1], ast.Tuple) else [node.args[1]]
                for kind in types:
                    root = kind
                    while isinstance(root, ast.Attribute):
                        root = root.value
                    if isinstance(kind, ast.Attribute) and getattr(root, "id", None) != "np":
                        broken.append(f"{name}.py:{node.lineno} isinstance(..., {ast.unparse(kind)})")
    assert not broken, "use a predicate of _reading.py: " + "; ".join(broken)


def _calls_between_modules(call):
    """(caller module, callee module) of every call from one module of the
    package into another while `call()` runs."""
    seen = set()

    def profile(frame, event, arg):
        if event != "call":
            return
        callee = frame.f_globals.get("__name__", "")
        caller = frame.f_back.f_globals.get("__name__", "") if frame.f_back else ""
        if callee != caller and callee.startswith("velkaron.") and caller.startswith("velkaron."):
            seen.add((caller.split(".")[1], callee.split(".")[1]))

    sys.setprofile(profile)
    try:
        call()
    finally:
        sys.setprofile(None)
    return seen


def _tables(pd):
    rng = np.random.default_rng(5)
    n = 3000
    ids = rng.integers(0, 10**12, 40)[rng.integers(0, 40, n)]
    tables = {
        "shuffled, with kind and sort": (pd.DataFrame({"id": ids, "kind": rng.choice(["a", "b"], n),
                                                      "t": rng.permutation(n) * 1.5, "v": rng.standard_normal(n)}),
                                         {"kind": "kind", "sort": "t"}),
        "grouped by id": (pd.DataFrame({"id": np.sort(ids), "v": rng.standard_normal(n)}), {}),
        "sensors side by side": (pd.DataFrame({"id": np.repeat(np.arange(n // 4), 4), "kind": list("xyzw") * (n // 4),
                                               "t": np.repeat(np.arange(n // 4), 4), "v": rng.standard_normal(n)}),
                                 {"kind": "kind", "sort": "t"}),
        "text sort values": (pd.DataFrame({"id": ids, "t": [f"{v:06d}" for v in rng.permutation(n)],
                                           "v": rng.standard_normal(n)}), {"sort": "t"}),
    }
    return tables


@pytest.mark.parametrize("case", ["shuffled, with kind and sort", "grouped by id", "sensors side by side",
                                  "text sort values", "polars strings"])
def test_a_from_long_call_never_calls_back_up(case):
    pd = pytest.importorskip("pandas")
    if case == "polars strings":
        pl = pytest.importorskip("polars")
        rng = np.random.default_rng(6)
        table = pl.DataFrame({"id": [f"s{v}" for v in rng.integers(0, 50, 2000)], "v": rng.standard_normal(2000)})
        kwargs = {}
    else:
        table, kwargs = _tables(pd)[case]
    calls = _calls_between_modules(lambda: velkaron.from_long(table, id="id", value="v", metrics="mean", **kwargs))
    up = sorted((a, b) for a, b in calls if a in ROW and b in ROW and ROW[b] <= ROW[a])
    assert not up, f"calls back up the layer: {up}"
    assert ("_long_features", "_layout") in calls and ("_layout", "_keys") in calls
