"""The README's examples of the velkaron package run, and the package and
the examples type-check under mypy --strict."""

import importlib.metadata
import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest


pytestmark = pytest.mark.package

ROOT = pathlib.Path(__file__).resolve().parent.parent
# each example is a fenced block right after its marker
EXAMPLE = re.compile(r"<!-- example:(\S+) -->\n```python\n(.*?)```", re.S)
# what each example imports besides velkaron, and what it prints
EXAMPLES = {
    "quickstart": ([], r"^\(1000, 25\)\n\(1000, 2\)\n\(9,\)\n\('max', 'min', 'mean', 'median'\)\n$"),
    "native": ([], r"^\('max', 'basic', 'Maximum value'\)\n\(1000, 2\)\n\(1000,\)\n$"),
    "wide": (["pandas"], r"sensor.*\npump .*\nfan .*\nvalve .*\n\(3, 9\)\n"),
    "long": (["pandas"], r"\na .*\nb .*\nc .*\n$"),
    "panel": (["pandas"], r"^\(3, 4\) \['dim_0__mean', 'dim_0__amd', 'dim_1__mean', 'dim_1__amd'\]\n$"),
    "sensors": (["pandas"], r"temp__mean +temp__max +flow__mean +flow__max\n.*\np1 .*\np2 .* NaN +NaN\n$"),
    "pipeline": (["sklearn"], r"^accuracy (0\.9\d|1\.00)\n$"),
    "rolling": ([], r"^\(3, 9, 3\)\n$"),
    "collections": (["pandas"], r"^\(3, 2, 2\)\n +x__mean +x__amd +y__mean +y__amd\nunit +\na .*\nb .*\nc .*\n$"),
    "dask": (["dask"], r"\| 100% Completed [^\n]*\n\(40000, 9\)\n$"),  # Dask's bar, then the shape
    "dask_long": (["dask.dataframe", "dask.distributed"], r"^\(2000, 16\)\n$"),
    "spark_long": (["pyspark"], r"^200 10\n$"),
    "dask_array": (["dask.distributed"], r"^\(20000, 3, 9\)\n$"),
}
# what an example needs besides Python modules
NEEDS_JAVA = {"spark_long"}
# examples of the scale-out engines (marker engines)
ENGINES = {"dask_long", "spark_long", "dask_array"}


def readme_examples():
    return dict(EXAMPLE.findall((ROOT / "README.md").read_text()))


def test_readme_has_every_example():
    assert sorted(readme_examples()) == sorted(EXAMPLES)
    # every Python block is one of them: none goes untested for want of a marker
    blocks = (ROOT / "README.md").read_text().count("```python\n")
    assert blocks == len(EXAMPLES)


@pytest.mark.parametrize("name", [
    pytest.param(name, marks=pytest.mark.engines) if name in ENGINES else name for name in sorted(EXAMPLES)])
def test_readme_example_runs(name, tmp_path):
    modules, printed = EXAMPLES[name]
    for module in modules:
        pytest.importorskip(module, reason=f"{module} is not installed")
    if name in NEEDS_JAVA and shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
        pytest.skip("Spark needs a Java runtime, and there is none")
    script = tmp_path / f"example_{name}.py"
    script.write_text(readme_examples()[name])
    # these machines allow traffic to the loopback address alone
    env = {**os.environ, "SPARK_LOCAL_IP": "127.0.0.1"}
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, cwd=tmp_path, env=env)
    assert out.returncode == 0, out.stderr
    assert re.search(printed, out.stdout), out.stdout


def mypy(*args, cwd):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", *args],
                          capture_output=True, text=True, cwd=cwd)


@pytest.fixture
def typed_pandas():
    pytest.importorskip("mypy", reason="mypy is not installed")
    try:
        importlib.metadata.version("pandas-stubs")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("pandas-stubs is not installed (pip install '.[test]')")


@pytest.mark.typecheck
def test_mypy_accepts_the_package(typed_pandas):
    out = mypy("-p", "velkaron", cwd=ROOT)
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
    # ProgressBar without __all__.
    relaxed = ["--disable-error-code", "import-untyped", "--allow-untyped-calls", "--implicit-reexport"]
    out = mypy(*relaxed, *sorted(map(str, tmp_path.glob("*.py"))), cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


@pytest.mark.typecheck
def test_mypy_catches_a_misspelt_metric(typed_pandas, tmp_path):
    bad = tmp_path / "bad.py"
    bad.write_text("import numpy as np\nimport velkaron\nvelkaron.features(np.ones((2, 3)), 'stdev')\n")
    out = mypy(str(bad), cwd=tmp_path)
    assert out.returncode == 1 and "features" in out.stdout, out.stdout + out.stderr
