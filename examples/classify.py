"""Classify the datasets bundled with aeon (no download): every metric
of velkaron per channel, by velkaron.FeatureExtractor, then a random forest.
Prints per dataset its shape, the test accuracy and the time of extracting
the features of the train and test sets.

    python examples/classify.py                     # every bundled dataset
    python examples/classify.py UnitTest GunPoint   # some of them

Needs aeon (pip install ".[aeon]") and scikit-learn.
"""

from __future__ import annotations

import argparse
import functools
import os
import time

import aeon
import numpy as np
from aeon import datasets
from sklearn.ensemble import RandomForestClassifier

import velkaron



def bundled(name: str, split: str) -> tuple[np.ndarray, np.ndarray]:
    """A dataset of aeon's wheel that has no loader of its own, read from its
    file (load_classification would look for it in a download folder)."""
    path = os.path.join(os.path.dirname(aeon.__file__), "datasets", "data", name, f"{name}_{split.upper()}.ts")
    return datasets.load_from_ts_file(path)


# The loaders that read files inside aeon's wheel; JapaneseVowels and
# PickupGestureWiimoteZ are of unequal lengths (lists of (channels, T_i) arrays).
LOADERS = {
    "ArrowHead": datasets.load_arrow_head,
    "BasicMotions": datasets.load_basic_motions,
    "Covid3Month_disc": functools.partial(bundled, "Covid3Month_disc"),  # sparse counts
    "GunPoint": datasets.load_gunpoint,
    "ItalyPowerDemand": datasets.load_italy_power_demand,
    "JapaneseVowels": datasets.load_japanese_vowels,
    "PickupGestureWiimoteZ": datasets.load_pickup_gesture_wiimoteZ,
    "UnitTest": datasets.load_unit_test,
}


def lengths(X: np.ndarray | list[np.ndarray]) -> str:
    t = [x.shape[-1] for x in X]
    return f"{min(t)}" if min(t) == max(t) else f"{min(t)}-{max(t)}"


def classify(name: str, trees: int = 500) -> dict[str, object]:
    X_train, y_train = LOADERS[name](split="train")
    X_test, y_test = LOADERS[name](split="test")
    extractor = velkaron.FeatureExtractor(impute=True)   # a lone spike's csi is +inf
    start = time.perf_counter()
    F_train = extractor.fit_transform(X_train)
    F_test = extractor.transform(X_test)
    seconds = time.perf_counter() - start
    forest = RandomForestClassifier(n_estimators=trees, random_state=0).fit(F_train, y_train)
    return {
        "dataset": name, "train": len(X_train), "test": len(X_test),
        "channels": X_train[0].shape[0], "length": lengths(list(X_train) + list(X_test)),
        "accuracy": forest.score(F_test, y_test), "extract_ms": 1000 * seconds,
    }


def main(argv: list[str] | None = None) -> list[dict[str, object]]:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*", choices=[[], *LOADERS], metavar="DATASET",
                        help=f"of {', '.join(LOADERS)} (default: all)")
    parser.add_argument("--trees", type=int, default=500)
    args = parser.parse_args(argv)
    rows = []
    print(f"| {'dataset':<22} | train | test | channels | length | accuracy | extraction |")
    print(f"|{'-' * 24}|------:|-----:|---------:|-------:|---------:|-----------:|")
    for name in args.names or LOADERS:
        row = classify(name, args.trees)
        rows.append(row)
        print(f"| {name:<22} | {row['train']:>5} | {row['test']:>4} | {row['channels']:>8} | "
              f"{row['length']:>6} | {row['accuracy']:>8.3f} | {row['extract_ms']:>7.1f} ms |")
    return rows


if __name__ == "__main__":
    main()
