"""The examples of the README and of the documentation's pages run, the
README's set-up commands are those CI runs, and the package and the examples
type-check under mypy --strict."""

import importlib.metadata
import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap
import warnings

import pytest

import _velkaron
import velkaron
from conftest import SHARED

pytestmark = pytest.mark.package

ROOT = pathlib.Path(__file__).resolve().parent.parent
# the files whose code blocks are the user's: the README and the site's pages
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
# each example is a fenced block right after its marker
EXAMPLE = re.compile(r"<!-- example:(\S+) -->\n```python\n(.*?)```", re.S)
K = len(velkaron.METRICS)
# the metrics of each group, as the examples print them
BASIC = sum(group == "basic" for _, group, _ in _velkaron.list_metrics())
POLAR = K - BASIC
# what each example imports besides velkaron, and what it prints
EXAMPLES = {
    "quickstart": ([], rf"^\(1000, {K}\)\n\(1000, 2\)\n\({POLAR},\)\n\('max', 'min', 'mean', 'median'\)\n$"),
    "native": ([], r"^\('max', 'basic', 'Maximum value'\)\n\(1000, 2\)\n\(1000,\)\n$"),
    "compute_series": ([], r"^\(4, 2\)\n$"),
    "wide": (["pandas"], rf"sensor.*\npump .*\nfan .*\nvalve .*\n\(3, {POLAR}\)\n"),
    "long": (["pandas"], r"\na .*\nb .*\nc .*\n$"),
    "polars": (["polars"], r"^shape: \(3, 4\)\n(.*\n)*│ a +┆ .*\n│ b +┆ .*\n│ c +┆ .*\n"),
    "panel": (["pandas"], r"^\(3, 4\) \['dim_0__mean', 'dim_0__amd', 'dim_1__mean', 'dim_1__amd'\]\n$"),
    "sensors": (["pandas"], r"temp__mean +temp__max +flow__mean +flow__max\n.*\np1 .*\np2 .* NaN +NaN\n$"),
    "pipeline": (["sklearn"], r"^accuracy (0\.9\d|1\.00)\n$"),
    "aeon": (["aeon"], r"^\(3, 4\)\n$"),
    "rolling": ([], r"^\(3, 9, 3\)\n$"),
    "collections": (["pandas"], r"^\(3, 2, 2\)\n +x__mean +x__amd +y__mean +y__amd\nunit +\na .*\nb .*\nc .*\n$"),
    "plot": (["matplotlib"], r"^area_ts \S+\n$"),
    "dask": (["dask"], rf"\| 100% Completed [^\n]*\n\(40000, {POLAR}\)\n$"),  # Dask's bar, then the shape
    "dask_long": (["dask.dataframe", "dask.distributed"], rf"^\(2000, {BASIC}\)\n$"),
    "spark_long": (["pyspark"], rf"^200 {1 + POLAR}\n$"),
    "dask_array": (["dask.distributed"], rf"^\(20000, 3, {POLAR}\)\n$"),
}
# what an example needs besides Python modules
NEEDS_JAVA = {"spark_long"}
# examples of the scale-out engines (marker engines)
ENGINES = {"dask_long", "spark_long", "dask_array"}


def examples_of(page):
    return EXAMPLE.findall(page.read_text())


def readme_examples():
    """{name: code} of every example of the README and of the docs' pages."""
    found = [example for page in PAGES for example in examples_of(page)]
    names = [name for name, _ in found]
    assert len(names) == len(set(names)), f"an example name is used twice: {sorted(names)}"
    return dict(found)


def test_readme_and_docs_have_every_example():
    assert sorted(readme_examples()) == sorted(EXAMPLES)


@pytest.mark.parametrize("page", PAGES, ids=[page.name for page in PAGES])
def test_every_code_block_is_a_tested_one(page):
    # Python blocks follow a marker; the README's shell blocks are its
    # command-line example and its set-up commands (below); the docs' other
    # fences are MyST directives (toctree, include)
    text = page.read_text()
    fences, fenced = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            if not fenced:
                fences.append(line[3:].strip())
            fenced = not fenced
    python = fences.count("python")
    assert python == len(examples_of(page)), f"{page.name}: a Python block without an example marker"
    others = [fence for fence in fences if fence != "python"]
    if page.name == "README.md":
        assert others == ["sh"] * len(others) and len(others) == 4, others
    else:
        assert all(fence.startswith("{") for fence in others), f"{page.name}: untested blocks {others}"


SETUP = re.compile(r"```sh\n(.*?)```", re.S)


def test_readme_set_up_commands_are_those_ci_runs():
    # .ci/common.sh runs the README's test command as it stands there; the
    # README shows it, the venv before it and the quickstart's install
    ci = (ROOT / ".ci" / "common.sh").read_text()
    (test_command,) = re.findall(r"^test_command='(.*)'$", ci, re.M)
    blocks = [block.strip() for block in SETUP.findall((ROOT / "README.md").read_text())]
    assert blocks[:3] == [
        "python3 -m venv .venv && source .venv/bin/activate",
        "python -m pip install . && python examples/quickstart.py",
        test_command,
    ]


@pytest.mark.parametrize("script", ["quickstart.py", "polar_plot.py"])
def test_example_scripts_run_without_a_warning(script, tmp_path):
    if script == "polar_plot.py":
        pytest.importorskip("matplotlib", reason="matplotlib is not installed")
    out = subprocess.run([sys.executable, "-W", "error", str(ROOT / "examples" / script)],
                         capture_output=True, text=True, cwd=tmp_path)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    assert out.stdout or script == "polar_plot.py"


BUSY_PORT = re.compile(r"\S+: UserWarning: Port \d+ is already in use\.\n(.*\n){2}\s*warnings\.warn\(\n")


def run_in_subprocess(name, tmp_path):
    script = tmp_path / f"example_{name}.py"
    script.write_text(readme_examples()[name])
    # these machines allow traffic to the loopback address alone
    env = {**os.environ, "SPARK_LOCAL_IP": "127.0.0.1"}
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, cwd=tmp_path, env=env)
    assert out.returncode == 0, out.stderr
    # no warning of any library: the examples show calls that need none (but
    # Dask's dashboard moving off a port that another cluster of the machine holds)
    assert "Warning" not in BUSY_PORT.sub("", out.stderr), out.stderr
    return out.stdout


def needs(name):
    for module in EXAMPLES[name][0]:
        pytest.importorskip(module, reason=f"{module} is not installed")
    if name in NEEDS_JAVA and shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
        pytest.skip("Spark needs a Java runtime, and there is none")


@pytest.mark.parametrize("name", sorted(set(EXAMPLES) - ENGINES))
def test_readme_example_runs(name, tmp_path):
    needs(name)
    printed = run_in_subprocess(name, tmp_path)
    assert re.search(EXAMPLES[name][1], printed), printed
    if name == "plot":
        assert (tmp_path / "polar.png").stat().st_size > 0


# An engine example starts its own cluster or session under its
# `if __name__ == "__main__":` guard (a worker process imports the file).
# Its body runs here, as printed, against the suite's cluster and session:
# the line that starts the cluster becomes a plain block (the suite's client
# is the default one), and the session's builder gets the suite's session
# (getOrCreate), which the example must not stop. One example runs whole,
# in a subprocess of its own, for the guard and its own cluster.
GUARD = re.compile(r"^if __name__ == \"__main__\":.*\n", re.M)
OWN_CLUSTER = re.compile(r"^( *)with LocalCluster\(.*\) as cluster, Client\(cluster\):$", re.M)


def body_against_the_suites_engines(code):
    guard = GUARD.search(code)
    assert guard, "the example has no __main__ guard"
    head, body = code[:guard.start()], textwrap.dedent(code[guard.end():])
    body, started = OWN_CLUSTER.subn(r"\1if True:  # the suite's cluster", body)
    stopped = body.count("spark.stop()\n")
    body = body.replace("spark.stop()\n", "")
    assert started + stopped == 1, "the example starts no cluster or session that the suite has"
    return head + body


@pytest.mark.engines
@pytest.mark.parametrize("name", [
    # on the worker that holds the suite's session or cluster (conftest.SHARED)
    pytest.param(name, marks=pytest.mark.xdist_group(SHARED["spark_session" if name in NEEDS_JAVA else "client"]))
    for name in sorted(ENGINES)])
def test_readme_engine_example_runs_against_the_suites_engines(name, request, capsys):
    needs(name)
    # the suite's client or session, made before the example runs
    request.getfixturevalue("spark_session" if name in NEEDS_JAVA else "client")
    code = body_against_the_suites_engines(readme_examples()[name])
    exec(compile(code, f"example_{name}.py", "exec"), {"__name__": f"example_{name}"})
    printed = capsys.readouterr().out
    assert re.search(EXAMPLES[name][1], printed), printed


@pytest.mark.engines
def test_readme_engine_example_runs_whole_behind_its_guard(tmp_path):
    # its own LocalCluster of worker processes, which import the script
    needs("dask_array")
    printed = run_in_subprocess("dask_array", tmp_path)
    assert re.search(EXAMPLES["dask_array"][1], printed), printed


@pytest.fixture
def typed_pandas(mypy):
    """mypy --strict (the suite's shared cache), with pandas' stubs."""
    try:
        importlib.metadata.version("pandas-stubs")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("pandas-stubs is not installed (pip install '.[test]')")
    return lambda *args, cwd: mypy("--strict", *args, cwd=cwd)


@pytest.mark.typecheck
def test_mypy_accepts_the_package(typed_pandas):
    out = typed_pandas("-p", "velkaron", cwd=ROOT)
    assert out.returncode == 0, out.stdout + out.stderr


@pytest.mark.typecheck
def test_mypy_accepts_the_readme_examples(typed_pandas, tmp_path):
    for module in ("sklearn", "dask", "pyspark"):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"{module} is not installed")
    for name, code in readme_examples().items():
        (tmp_path / f"example_{name}.py").write_text(code)
    # Strict but for the libraries' own gaps: scikit-learn has no type
    # information, and Dask leaves functions unannotated and re-exports
    # ProgressBar without __all__. Relaxed for the examples and Dask alone,
    # so that every other module is read with the shared cache's options.
    (tmp_path / "mypy.ini").write_text(
        "[mypy]\n"
        f"[mypy-{','.join(f'example_{name}' for name in readme_examples())}]\n"
        "disable_error_code = import-untyped\nallow_untyped_calls = True\n"
        "[mypy-dask.*]\nimplicit_reexport = True\n"
        # the native module's private entry, which its stub leaves out
        "[mypy-example_compute_series]\ndisable_error_code = attr-defined\n")
    out = typed_pandas("--config-file", str(tmp_path / "mypy.ini"), *sorted(map(str, tmp_path.glob("*.py"))),
                       cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


@pytest.mark.typecheck
def test_mypy_catches_a_misspelt_metric(typed_pandas, tmp_path):
    bad = tmp_path / "bad.py"
    bad.write_text("import numpy as np\nimport velkaron\nvelkaron.features(np.ones((2, 3)), 'stdev')\n")
    out = typed_pandas(str(bad), cwd=tmp_path)
    assert out.returncode == 1 and "features" in out.stdout, out.stdout + out.stderr


COMMAND_LINE = re.compile(r"<!-- command-line -->\n```sh\n(.*?)```", re.S)


def test_readme_command_line_runs_on_the_tables_it_makes(tmp_path):
    # the cli extra: pandas, and pyarrow for the Parquet example
    pytest.importorskip("pandas", reason="pandas is not installed (pip install '.[cli]')")
    pytest.importorskip("pyarrow", reason="pyarrow is not installed (pip install '.[cli]')")
    import pandas as pd

    (block,) = COMMAND_LINE.findall((ROOT / "README.md").read_text())
    # `python` and `velkaron` of this interpreter's environment
    bin_dir = pathlib.Path(sys.executable).parent
    if not (bin_dir / "velkaron").exists():
        pytest.skip(f"no velkaron command beside {sys.executable}")
    env = {**os.environ, "PATH": f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}"}
    out = subprocess.run(["bash", "-euo", "pipefail", "-c", block], capture_output=True, text=True,
                         cwd=tmp_path, env=env)
    assert out.returncode == 0, out.stderr
    wide = pd.read_csv(tmp_path / "features.csv", engine="pyarrow")  # exact under pandas 2 and 3
    assert wide.shape == (4, 1 + K) and list(wide.columns[:2]) == ["row", "max"]
    long = pd.read_parquet(tmp_path / "features.parquet")
    assert long.shape == (3, 1 + BASIC) and list(long["sensor"]) == ["pump", "fan", "valve"]


def test_the_all_extra_is_every_way_in():
    tomllib = pytest.importorskip("tomllib")  # Python 3.11+: the other runs read the same file
    extras = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["optional-dependencies"]
    # sktime and aeon pin NumPy back (pyproject.toml says why); the others are for contributors
    ways_in = set(extras) - {"all", "sktime", "aeon", "test", "docs", "bench"}
    assert set(extras["all"]) == {requirement for extra in ways_in for requirement in extras[extra]}


def test_a_warning_from_the_package_fails_the_suite():
    # pyproject.toml's filterwarnings: ours are errors, a library's own are not
    with pytest.raises(FutureWarning, match="ours"):
        warnings.warn_explicit("ours", FutureWarning, "_long.py", 1, module="velkaron._long")
    with warnings.catch_warnings(record=True) as caught:
        warnings.warn_explicit("theirs", FutureWarning, "frame.py", 1, module="pandas.core.frame")
    assert [str(w.message) for w in caught] == ["theirs"]


# --- the API reference's examples --------------------------------------------------

# every public function and class, and the library each one's example needs
PUBLIC = {
    "features": [], "from_long": ["pandas"], "rolling": [], "dask_features": ["dask.array"],
    "impute": [], "show_config": [], "plot_polar": ["matplotlib"], "FeatureExtractor": ["sklearn"],
}


def test_every_public_function_is_listed_here():
    callables = {name for name in velkaron.__all__ if callable(getattr(velkaron, name))
                 and getattr(getattr(velkaron, name), "__module__", "").startswith("velkaron")}
    assert callables | {"FeatureExtractor"} == set(PUBLIC)


@pytest.mark.parametrize("name", sorted(PUBLIC))
def test_every_public_function_has_an_example_that_runs(name, tmp_path, monkeypatch):
    import doctest

    for module in PUBLIC[name]:
        pytest.importorskip(module, reason=f"{module} is not installed")
    obj = getattr(velkaron, name)
    assert re.search(r"\n *Examples\n *-{8}\n", obj.__doc__ or ""), f"{name}'s docstring has no Examples section"
    monkeypatch.chdir(tmp_path)  # what an example saves
    finder = doctest.DocTestFinder(recurse=False)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE | doctest.ELLIPSIS)
    (test,) = finder.find(obj, f"velkaron.{name}", globs={})
    assert test.examples, name
    result = runner.run(test)
    assert result.failed == 0, f"{result.failed} of {result.attempted} examples of {name} failed (printed above)"
