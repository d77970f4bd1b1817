"""The README's examples of the velkaron package run, and the package and
the examples type-check under mypy --strict."""

import importlib.metadata
import importlib.util
import pathlib
import re
import subprocess
import sys

import pytest

import velkaron

ROOT = pathlib.Path(__file__).resolve().parent.parent
# each example is a fenced block right after its marker
EXAMPLE = re.compile(r"<!-- example:(\S+) -->\n```python\n(.*?)```", re.S)
# what each example imports besides velkaron, and what it prints
EXAMPLES = {
    "wide": (["pandas"], r"sensor.*\npump .*\nfan .*\nvalve .*\n\(3, 9\)\n"),
    "long": (["pandas"], r"\na .*\nb .*\nc .*\n$"),
    "pipeline": (["sklearn"], r"^accuracy (0\.9\d|1\.00)\n$"),
    "dask": (["dask"], r"\| 100% Completed [^\n]*\n\(40000, 9\)\n$"),  # Dask's bar, then the shape
}


def readme_examples():
    return dict(EXAMPLE.findall((ROOT / "README.md").read_text()))


def test_readme_has_every_example():
    assert sorted(readme_examples()) == sorted(EXAMPLES)


@pytest.mark.parametrize("name", sorted(EXAMPLES))
def test_readme_example_runs(name, tmp_path):
    modules, printed = EXAMPLES[name]
    for module in modules:
        pytest.importorskip(module, reason=f"{module} is not installed")
    script = tmp_path / f"example_{name}.py"
    script.write_text(readme_examples()[name])
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, cwd=tmp_path)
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
    for module in ("sklearn", "dask"):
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
