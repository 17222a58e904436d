"""qmfv.evaluate: accuracy of the engine on a set of labelled captures."""

import concurrent.futures
import os
import threading

import numpy as np

from . import _qmfv


class Report:
    """Accuracy of an evaluation (qmfv.evaluate).

    Attributes:
        captures: number of images given.
        failures: indices of the images the engine could not enrol, with
            their result codes, as a dict {index: code}.
        fta: failure-to-acquire rate, len(failures) / captures.
        genuine, impostor: int32 arrays of the genuine (same finger) and
            impostor (different fingers) pair scores, 0..100.
        eer: equal error rate (share, not percent), interpolated.
        eer_threshold: the score where FMR and FNMR cross, interpolated.
        fnmr: {target FMR: FNMR} at the lowest threshold whose FMR does not
            exceed the target.
        operating_points: per target FMR a dict with target_fmr, threshold,
            fmr, fnmr and resolved (False when there are fewer than
            1 / target impostor pairs: the figure is only an upper bound).
        det: float array of shape (102, 3): threshold, FMR, FNMR for every
            threshold 0..101 (a pair is accepted at score >= threshold).
        separation: lowest genuine score minus highest impostor score.
    The figures are those of the command-line evaluation for the same scores.
    """

    def __init__(self, captures, failures, genuine, impostor, figures):
        self.captures = captures
        self.failures = failures
        self.fta = len(failures) / captures if captures else 0.0
        self.genuine = genuine
        self.impostor = impostor
        self.eer = figures["eer"]
        self.eer_threshold = figures["eer_threshold"]
        self.separation = figures["separation"]
        self.det = figures["det"]
        self.operating_points = figures["operating_points"]
        self.fnmr = {p["target_fmr"]: p["fnmr"] for p in self.operating_points}

    def __repr__(self):
        return f"<qmfv.Report {self.captures} captures, FTA {self.fta:.4g}, EER {self.eer:.4g}>"

    def __str__(self):
        lines = [
            f"captures            {self.captures}",
            f"failure to acquire  {100 * self.fta:.4g} % ({len(self.failures)})",
            f"genuine pairs       {len(self.genuine)}",
            f"impostor pairs      {len(self.impostor)}",
            f"EER                 {100 * self.eer:.4g} % at score {self.eer_threshold:.4g}",
        ]
        for p in self.operating_points:
            bound = "" if p["resolved"] else " (upper bound: too few impostor pairs)"
            lines.append(
                f"FNMR at FMR {100 * p['target_fmr']:.4g} %  {100 * p['fnmr']:.4g} % "
                f"(threshold {p['threshold']}){bound}"
            )
        return "\n".join(lines)

    def plot(self, ax=None, label=None):
        """Draws the DET curve (FNMR over FMR, logarithmic axes) into a
        matplotlib Axes (a new figure's when ax is None) and returns the Axes.
        Raises ImportError when matplotlib is not installed."""
        try:
            import matplotlib.pyplot as plt
        except ImportError as e:
            raise ImportError("Report.plot needs matplotlib (Debian: python3-matplotlib)") from e
        if ax is None:
            _, ax = plt.subplots()
        fmr, fnmr = self.det[:, 1], self.det[:, 2]
        keep = (fmr > 0) & (fnmr > 0)
        ax.plot(fmr[keep], fnmr[keep], label=label or f"EER {100 * self.eer:.3g} %")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("false match rate")
        ax.set_ylabel("false non-match rate")
        ax.set_title("DET curve")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
        return ax


def _templates(images, threads):
    local = threading.local()
    engines = []
    lock = threading.Lock()
    height, width = images[0].shape

    def one(i):
        e = getattr(local, "engine", None)
        if e is None:
            e = local.engine = _qmfv.Engine(width, height)
            with lock:
                engines.append(e)
        try:
            return e.extract(images[i]), 0
        except _qmfv.Error as x:
            return None, x.code

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
            return list(pool.map(one, range(len(images))))
    finally:
        for e in engines:
            e.close()


def evaluate(images, fingers, fmrs=(1e-2, 1e-3, 1e-4), threads=None):
    """Evaluates the engine on labelled captures.

    images: a sequence of 2-D uint8 arrays of one size (or one 3-D array);
    fingers: one label per image (any hashable: captures with equal labels
    are of the same finger). Every image is extracted (in parallel over
    `threads` threads, default all cores, one engine each); images that fail
    count toward the FTA and take no further part. Every other pair of
    templates is compared once (engine.verify(t[i], t[j]) for i < j, as the
    command-line evaluation does) and split into genuine and impostor
    scores. Returns a Report.
    """
    images = [np.asarray(img) for img in images]
    fingers = list(fingers)
    if len(images) != len(fingers):
        raise ValueError(f"{len(images)} images but {len(fingers)} finger labels")
    if not images:
        raise ValueError("no images")
    shape = images[0].shape
    if len(shape) != 2 or any(img.shape != shape for img in images):
        raise ValueError("images must be 2-D arrays of one size")
    if threads is not None and threads < 1:
        raise ValueError("threads must be at least 1")
    threads = threads or os.cpu_count() or 1

    results = _templates(images, threads)
    failures = {i: code for i, (t, code) in enumerate(results) if t is None}
    kept = [i for i, (t, _) in enumerate(results) if t is not None]
    templates = [results[i][0] for i in kept]
    scores = _qmfv.score_pairs(templates, threads=threads)
    ids = {}
    finger_ids = np.array([ids.setdefault(fingers[i], len(ids)) for i in kept], dtype=np.int64)
    ii, jj = np.triu_indices(len(kept), 1)
    genuine_mask = finger_ids[ii] == finger_ids[jj]
    genuine = scores[genuine_mask]
    impostor = scores[~genuine_mask]
    figures = _qmfv._accuracy(genuine.tolist(), impostor.tolist(), list(fmrs))
    return Report(len(images), failures, genuine, impostor, figures)
