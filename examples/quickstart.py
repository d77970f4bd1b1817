"""Compute every metric on a few synthetic series and print them as a table."""

import numpy as np
from numpy.typing import NDArray

import _velkaron


def example_series(t: int = 64) -> tuple[list[str], NDArray[np.float64]]:
    rng = np.random.default_rng(7)
    steps = np.arange(t)
    series = {
        "sine": np.sin(2 * np.pi * steps / 16),
        "random walk": np.cumsum(rng.standard_normal(t)),
        "constant": np.full(t, 3.0),
        "spike": np.where(steps == t // 3, 10.0, 0.0),
    }
    return list(series), np.stack(list(series.values()))


def main() -> None:
    labels, data = example_series()
    names = [name for name, _group, _description in _velkaron.list_metrics()]
    features = _velkaron.compute(names, data)

    width = max(len(n) for n in names)
    print(f"{'metric':<{width}}  " + "  ".join(f"{label:>12}" for label in labels))
    for k, name in enumerate(names):
        print(f"{name:<{width}}  " + "  ".join(f"{v:>12.5g}" for v in features[:, k]))


if __name__ == "__main__":
    main()
