"""One long row through the polar kernels: Ctrl-C is heard within half a
second wherever the call is (building the table of vertex angles, the
centroid and distance passes, the quadrant clipping), and long rows give the
bits of the same rows computed one piece at a time."""

import pytest

import _velkaron
from conftest import assert_same_bits, ctrl_c_during

POLAR = [n for n, g, _ in _velkaron.list_metrics() if g == "polar"]
LONG = 30_000_000  # about 1 s to build its angle table, 0.6 s more for gyration_radius


@pytest.mark.parametrize("names, delay", [
    (["gyration_radius"], 0.3),  # building the angle table
    (["gyration_radius"], 1.3),  # centroid and distances
    (["csi"], 1.2),
    (["polar_balance"], 0.9),
    (POLAR, 1.6),
])
def test_interrupt_within_half_a_second(names, delay):
    # the call again and again: the signal finds it in whichever phase it is
    setup = f"X = np.random.default_rng(0).standard_normal((1, {LONG}))"
    call = f"_velkaron.C_ts_{names[0]}(X)" if len(names) == 1 else f"_velkaron.compute({names!r}, X)"
    outcome, latency = ctrl_c_during(setup, call, delay=delay, repeat=True)
    assert outcome == "interrupted"
    assert latency < 0.5, f"{names}: KeyboardInterrupt {latency:.2f} s after SIGINT"


@pytest.mark.parametrize("name", ["gyration_radius", "csi"])
def test_rows_longer_than_a_piece(rng, name):
    """Rows cut into pieces of 2^17 columns (a block of 8 rows in lanes) and
    of 2^20 columns (a row alone) give the same bits."""
    X = rng.standard_normal((9, (1 << 20) + 5))
    X[3, 1000:300000] = 0.0
    fn = getattr(_velkaron, "C_ts_" + name)
    together = fn(X)
    for i in (0, 3, 7, 8):
        assert_same_bits(together[i:i + 1], fn(X[i:i + 1]), f"{name} row {i}")
