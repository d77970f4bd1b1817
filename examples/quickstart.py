"""Compute every metric on a few synthetic series and print them as a table."""

import numpy as np
from numpy.typing import NDArray

import velkaron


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
    features = velkaron.features(data)  # one row per series, one column per metric

    width = max(len(n) for n in velkaron.METRICS)
    print(f"{'metric':<{width}}  " + "  ".join(f"{label:>12}" for label in labels))
    for k, name in enumerate(velkaron.METRICS):
        print(f"{name:<{width}}  " + "  ".join(f"{v:>12.5g}" for v in features[:, k]))
    print("\ninf and nan follow from the definitions: see docs/metrics.md, 'Short, flat and spiky series'")


if __name__ == "__main__":
    main()
