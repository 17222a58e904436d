#!/usr/bin/env python3
"""Speed of the Python package against the C++ calls it wraps.

Runs the same work as bench_hpp (synthetic captures of seed 1, 110 fingers x
4 captures) through qmfv and, when given the bench_hpp program, runs that
too and prints the figures side by side:

    PYTHONPATH=build/gcc/python python3 bench/python/bench_qmfv.py \
        --cpp build/gcc/bench/bench_hpp

Figures: engine.verify per call against QMFVVerify (the difference is the
binding's overhead), engine.extract against QMFVExtract, qmfv.scores of the
440 x 440 matrix against qmfv::score_matrix at the same thread counts.
"""
import argparse
import json
import subprocess
import sys
import threading
import time

import qmfv

FINGERS, CAPTURES = 110, 4


def best_of(fn, repeat, number):
    """Lowest mean seconds per call over `repeat` runs of `number` calls."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def threaded_extraction(images, threads):
    """Seconds to extract every image on `threads` Python threads, each with
    its own engine (the GIL is released during extraction)."""
    def work(chunk):
        with qmfv.Engine() as e:
            for img in chunk:
                try:
                    e.extract(img)
                except qmfv.Error:
                    pass

    workers = [threading.Thread(target=work, args=(images[k::threads],)) for k in range(threads)]
    t0 = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return time.perf_counter() - t0


def cpp_figures(program):
    """Lowest time per iteration of each benchmark over five repetitions,
    as the Python figures are the lowest of their runs."""
    out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=5"],
                         check=True, capture_output=True, text=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        t = b["real_time"] * scale
        figures[b["run_name"]] = min(t, figures.get(b["run_name"], t))
    return figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpp", help="path of the bench_hpp program")
    args = ap.parse_args()

    images = qmfv.synth(FINGERS, CAPTURES, seed=1).reshape(-1, 240, 320)
    with qmfv.Engine() as e:
        templates = []
        for img in images:
            try:
                templates.append(e.extract(img))
            except qmfv.Error:
                pass
        pairs = [(templates[k], templates[k + 1]) for k in range(0, len(templates) - 1, CAPTURES)]
        it = iter(())

        def verify():
            nonlocal it
            try:
                a, b = next(it)
            except StopIteration:
                it = iter(pairs)
                a, b = next(it)
            e.verify(a, b)

        py = {}
        py["verify"] = best_of(verify, 5, 100000)
        k = iter(range(10**9))

        def extract():
            # Every capture in turn, the two the detector refuses included,
            # as bench_hpp's BM_ExtractC.
            try:
                e.extract(images[next(k) % len(images)])
            except qmfv.Error:
                pass

        py["extract"] = best_of(extract, 3, 440)
    for threads in (1, 4, 8):
        py[f"scores/{threads}"] = best_of(lambda: qmfv.scores(templates, templates, threads=threads), 5, 3)
    py["score_pairs/8"] = best_of(lambda: qmfv.score_pairs(templates, threads=8), 5, 3)

    for threads in (1, 2, 4, 8):
        py[f"threads/{threads}"] = min(threaded_extraction(images, threads) for _ in range(3))

    cpp = cpp_figures(args.cpp) if args.cpp else {}
    rows = [
        ("verify (us)", py["verify"] * 1e6, cpp.get("BM_VerifyC"), 1e6),
        ("extract (ms)", py["extract"] * 1e3, cpp.get("BM_ExtractC"), 1e3),
    ]
    for threads in (1, 4, 8):
        rows.append((f"scores 440x440, {threads} threads (ms)", py[f"scores/{threads}"] * 1e3,
                     cpp.get(f"BM_ScoreMatrix440/{threads}/real_time"), 1e3))
    rows.append(("score_pairs 440, 8 threads (ms)", py["score_pairs/8"] * 1e3,
                 cpp.get("BM_ScorePairs440/8/real_time"), 1e3))
    print(f"{len(templates)} templates")
    print(f"{'':42s} {'Python':>10s} {'C/C++':>10s} {'ratio':>7s} {'extra':>9s}")
    for name, p, c, scale in rows:
        if c is None:
            print(f"{name:42s} {p:10.3f}")
        else:
            c *= scale
            print(f"{name:42s} {p:10.3f} {c:10.3f} {p / c:7.3f} {p - c:9.3f}")
    base = py["threads/1"]
    for threads in (1, 2, 4, 8):
        t = py[f"threads/{threads}"]
        print(f"{len(images)} extractions on {threads} Python thread(s): {t * 1e3:8.1f} ms, "
              f"speed-up {base / t:4.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
