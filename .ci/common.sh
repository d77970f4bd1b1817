# Shared by the CI job scripts: `source "$(dirname "$0")/common.sh"`.
# Each job runs from the repository root and may also be run alone.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
if [ -n "${VELKARON_CI_WORK:-}" ]; then
    work=$VELKARON_CI_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

# The README's test command, run as a user would after cloning.
test_command='python -m pip install ".[test,dask]" && python -m pytest'

# The project's own sources build without a warning (nanobind's are not ours).
export SKBUILD_CMAKE_DEFINE="VELKARON_WERROR=ON${SKBUILD_CMAKE_DEFINE:+;$SKBUILD_CMAKE_DEFINE}"

# Jobs that rebuild the extension another way (another compiler, CPU or
# build option) leave out the tests that no build option changes: always the
# type-checker tests (they read the Python sources and the stub), and the
# markers given as arguments: engines (Dask clusters and Spark sessions around
# Python code), package (the pure-Python package above the module) and
# kernels (the kernels' values, which another CPython cannot change). The
# whole suite runs in the README's test command on the default python3
# (.ci/run), the engines' tests also on CPython 3.10 (python-versions).
leave_out() {
    local expr="not typecheck" marker
    for marker in "$@"; do expr+=" and not $marker"; done
    export PYTEST_ADDOPTS="-m '$expr'${PYTEST_ADDOPTS:+ $PYTEST_ADDOPTS}"
}

# pyspark comes as its source alone (456 MB), which pip builds into a wheel
# for every interpreter anew (its wheel cache is per interpreter): built here
# once per release into one wheelhouse that every job's pip reads
# (find-links), so the 3.12, 3.13 and default venvs reuse one wheel. pip's
# own cache (downloads) is shared by all jobs already.
wheelhouse=${VELKARON_CI_WHEELHOUSE:-$work/wheelhouse}
export PIP_FIND_LINKS="${PIP_FIND_LINKS:+$PIP_FIND_LINKS }$wheelhouse"
spark_wheel() { # spark_wheel <python>: the wheel of the pyspark it would install
    local requirement
    requirement=$(grep -o '"pyspark\[sql\][^"]*"' "$root/pyproject.toml" | head -n 1 | tr -d '"')
    mkdir -p "$wheelhouse"
    # two jobs at once: one builds, the other then finds the wheel
    flock "$wheelhouse/.lock" "$1" -m pip wheel --quiet --no-deps --wheel-dir "$wheelhouse" "$requirement" >&2
}

# The wheel of this tree for CPython 3.13 (`pip wheel .` in venv $1, of
# that CPython), built once per run into $work/dist: the wheel job tests it
# alone, the collections job beside sktime and aeon. Prints its path.
built_wheel() {
    mkdir -p "$work/dist"
    # two jobs at once: one builds, the other then finds the wheel
    flock "$work/dist/.lock" bash -c '
        ls "$2"/velkaron-*.whl >/dev/null 2>&1 ||
            "$1/bin/python" -m pip wheel --quiet --no-deps --config-settings=build-dir=build/wheel \
                --wheel-dir "$2" "$3" >&2' _ "$1" "$work/dist" "$root"
    ls "$work"/dist/velkaron-*.whl
}

# The requirements of extra $1 (pyproject.toml), one a line.
extra_requirements() {
    python3 - "$root/pyproject.toml" "$1" <<'PY'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    print("\n".join(tomllib.load(f)["project"]["optional-dependencies"][sys.argv[2]]))
PY
}

# A CPython of pyenv's by minor version (3.13), or nothing.
pyenv_python() {
    local found
    found=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$1".*/bin/python 2>/dev/null | sort -V | tail -n 1)
    [ -n "$found" ] && echo "$found"
}

# A fresh venv named $1 for interpreter $2; prints its directory.
new_venv() {
    local label=$1 interpreter=$2
    echo "=== $label: $("$interpreter" --version 2>&1)" >&2
    rm -rf "${work:?}/$label"
    "$interpreter" -m venv "$work/$label"
    "$work/$label/bin/python" -m pip install --quiet --upgrade pip >&2
    echo "$work/$label"
}

# The Spark tests need a Java runtime: Debian's headless one when there is
# no java (a no-op otherwise). Needs root, as apt does.
ensure_java() {
    command -v java >/dev/null && return 0
    echo "=== installing a Java runtime for the Spark tests" >&2
    apt-get -o DPkg::Lock::Timeout=900 update -q >&2
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
        --no-install-recommends openjdk-17-jre-headless >&2
}

# The README's test command in venv $1.
run_readme_tests() {
    ensure_java
    spark_wheel "$1/bin/python"
    (
        # shellcheck disable=SC1091
        source "$1/bin/activate"
        cd "$root"
        eval "$test_command"
    )
}

# Rebuilds the package into venv $1 with build directory $2 and the CMake
# definitions that follow (NAME=VALUE), then runs the whole suite.
rebuild_and_test() {
    local venv=$1 build=$2
    shift 2
    local settings=(--config-settings=build-dir="build/$build")
    ensure_java
    for define in "$@"; do settings+=(--config-settings=cmake.define."$define"); done
    (
        # shellcheck disable=SC1091
        source "$venv/bin/activate"
        cd "$root"
        python -m pip install --quiet --force-reinstall --no-deps "${settings[@]}" .
        python -m pytest -q -p no:cacheprovider
    )
}

# The shared object installed in venv $1.
installed_module() {
    "$1/bin/python" -c "import _velkaron; print(_velkaron.__file__)"
}

# Fails unless the module in venv $1 says it holds exactly "$2" (its levels
# and lane widths, a string compiled into it).
expect_levels() {
    local so levels
    so=$(installed_module "$1")
    # -o: strings may glue the text to constants stored before it
    levels=$(strings -a "$so" | grep -o 'velkaron levels: .*' || true)
    if [ "$levels" != "velkaron levels: $2" ]; then
        echo "expected 'velkaron levels: $2' in $so, found '$levels'" >&2
        return 1
    fi
}

# Fails unless the module in venv $1 holds x86-64-v3 code: fused
# multiply-adds on 256-bit registers.
expect_v3_code() {
    local so count
    so=$(installed_module "$1")
    # grep -c reads the whole listing: grep -q would stop objdump with SIGPIPE,
    # which pipefail takes for a failure.
    count=$(objdump -d "$so" | grep -cE 'vfmadd[0-9a-z]*pd[[:space:]].*%ymm' || true)
    if [ "$count" -eq 0 ]; then
        echo "no x86-64-v3 code (AVX2/FMA on ymm registers) in $so" >&2
        return 1
    fi
}

# Times a command: `timed label cmd...`, reported on stderr.
timed() {
    local label=$1 start
    shift
    start=$(date +%s)
    "$@"
    echo "=== $label: $(( $(date +%s) - start )) s" >&2
}
