#!/usr/bin/env python3
"""Sharded identification on a local Dask cluster against one engine.

    PYTHONPATH=build/gcc/python /usr/bin/python3 bench/python/bench_distributed.py \\
        --per-shard 1000000 --shards 4 --folder /tmp/qmfv-bench

Builds `shards` cache files of `per-shard` users each (templates synthesised
by flipping a few bits of 32 real extracted templates: the gallery walk costs
what a real one does, without extracting millions of images), then measures
with impostor probes (no early stop: every user is walked):

* one engine over all shards x per-shard users: latency per probe of the
  engine's walk (identify_best) and of the ranked identify (top 5);
* one engine over one shard: the work each shard does per probe;
* the sharded gallery on 1, 2, ... `shards` worker processes: latency per
  probe (single-probe calls), throughput (batches of probes, one call per
  shard per batch), and the coordination overhead per probe (sharded
  latency minus one shard's work; and the latency of a gallery of one user
  per shard, which is nothing but overhead).

Prints a JSON summary at the end. Needs about 2 x shards x per-shard x 830
bytes of memory (the single engine and the workers are not alive at once)
and the same on disk.
"""
import argparse
import gc
import json
import os
import statistics
import time

import numpy as np

import qmfv
from qmfv import distributed as qd


def base_templates():
    images = qmfv.synth(20, 2, seed=7)
    rows = []
    with qmfv.Engine() as e:
        for f in range(20):
            for c in range(2):
                try:
                    rows.append(np.frombuffer(bytes(e.extract(images[f, c])), np.uint8))
                except qmfv.DetectionError:
                    continue
    return np.stack(rows[:32])


def shard_templates(base, shard, n, chunk=250_000):
    """Yields (user id, template bytes) of shard `shard`: base rows with 8
    random bytes of the capture xor-ed by random values (deterministic)."""
    rng = np.random.default_rng(1000 + shard)
    for lo in range(0, n, chunk):
        m = min(chunk, n - lo)
        arr = base[rng.integers(0, len(base), m)]
        cols = rng.integers(20, arr.shape[1], (m, 8))
        np.bitwise_xor.at(arr, (np.arange(m)[:, None], cols), rng.integers(1, 256, cols.shape).astype(np.uint8))
        for i in range(m):
            yield f"s{shard}-{lo + i:08d}", arr[i].tobytes()


def fill(engine, base, shards, n):
    for s in shards:
        for user, data in shard_templates(base, s, n):
            engine.cache.set(user, qmfv.Template(data))


def probes(count=24):
    images = qmfv.synth(count + 8, 1, seed=99)  # other fingers than the gallery's
    out = []
    with qmfv.Engine() as e:
        for f in range(len(images)):
            try:
                out.append(e.extract(images[f, 0]))
            except qmfv.DetectionError:  # a capture the detector refuses
                continue
    return out[:count]


def engine_bound(g):
    """Per call since last asked: the longest time any worker spent in its
    engines (the shards one worker holds run one after another)."""
    per_shard = g._all("durations_s")
    workers = sorted(set(g._workers))
    out = []
    for times in zip(*per_shard):
        out.append(max(sum(t for t, w in zip(times, g._workers) if w == k) for k in workers))
    return out


def per_call(fn, items):
    out = []
    for x in items:
        t0 = time.perf_counter()
        fn(x)
        out.append(time.perf_counter() - t0)
    return out


def ms(xs):
    return {"median_ms": round(statistics.median(xs) * 1e3, 3), "mean_ms": round(statistics.fmean(xs) * 1e3, 3)}


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--per-shard", type=int, default=1_000_000)
    ap.add_argument("--shards", type=int, default=4)
    ap.add_argument("--folder", default="/tmp/qmfv-bench-distributed")
    ap.add_argument("--batch", type=int, default=24, help="probes per batch call")
    ap.add_argument("--rounds", type=int, default=3, help="batches per throughput figure")
    ap.add_argument("--whole", choices=("auto", "single", "chained"), default="auto",
                    help="the comparison: one engine over the gallery, or one engine per shard walked in turn")
    ap.add_argument("--workers", default=None, help="worker counts to measure, e.g. 1,2,4 (default: 1..shards, doubling)")
    a = ap.parse_args()
    S, N = a.shards, a.per_shard
    counts = [int(x) for x in a.workers.split(",")] if a.workers else sorted({min(2**k, S) for k in range(S.bit_length() + 1)})
    os.makedirs(a.folder, exist_ok=True)
    base = base_templates()
    P = probes()
    summary = {"shards": S, "users_per_shard": N, "probes": len(P)}

    # Shard files.
    paths = []
    t0 = time.perf_counter()
    for s in range(S):
        path = os.path.join(a.folder, f"shard-{s}.qmfvc")
        with qmfv.Engine() as e:
            fill(e, base, [s], N)
            e.cache.save(path)
        try:
            os.remove(qd.journal_path(path))
        except FileNotFoundError:
            pass
        paths.append(path)
    summary["make_shards_s"] = round(time.perf_counter() - t0, 1)
    summary["shard_file_bytes"] = os.path.getsize(paths[0])
    print("shard files", paths, summary["make_shards_s"], "s", flush=True)

    # One engine over one shard: each shard's own work per probe.
    with qmfv.Engine() as e:
        before = rss_mb()
        e.cache.load(paths[0])
        summary["shard_memory_mb"] = round(rss_mb() - before, 1)
        summary["one_shard_best"] = ms(per_call(e.cache.identify_best, P))
        summary["one_shard_ranked"] = ms(per_call(lambda p: e.cache.identify(p, top=5), P))
    print("one shard", summary["one_shard_best"], summary["one_shard_ranked"], flush=True)

    # One engine over the whole gallery, in the global order. An engine's
    # cache holds at most 2 GiB of entries (about 2.97 million single-capture
    # users); a larger gallery is walked by `shards` engines in this process
    # one after the other, which is the same linear walk.
    single = a.whole == "single" or (a.whole == "auto" and S * N * 722 < 2**31)
    summary["whole_mode"] = "one engine" if single else f"{S} engines walked one after another in one process"
    engines = [qmfv.Engine() for _ in range(1 if single else S)]
    t0 = time.perf_counter()
    if single:
        fill(engines[0], base, range(S), N)
    else:
        for s_, e in enumerate(engines):
            fill(e, base, [s_], N)
    summary["fill_whole_s"] = round(time.perf_counter() - t0, 1)

    def whole_best(p):
        return qd.merge_best([e.cache.identify_best(p) for e in engines], engines[0].identify_accept)

    def whole_ranked(p):
        return qd.merge_ranked([e.cache.identify(p, top=5) for e in engines], 5)

    lat = per_call(whole_best, P)
    summary["whole_best"] = ms(lat)
    summary["whole_best_probes_per_s"] = round(len(P) / sum(lat), 2)
    lat = per_call(whole_ranked, P)
    summary["whole_ranked"] = ms(lat)
    summary["whole_ranked_probes_per_s"] = round(len(P) / sum(lat), 2)
    if single:
        # The same engine walking with one thread per shard (the engine's
        # own threaded walk): what one process can do without a cluster.
        engines[0].identify_threads = S
        lat = per_call(whole_best, P)
        summary[f"whole_best_{S}_threads"] = ms(lat)
        summary[f"whole_best_{S}_threads_probes_per_s"] = round(len(P) / sum(lat), 2)
        engines[0].identify_threads = 1
    reference_best = [whole_best(p) for p in P]
    reference_ranked = [whole_ranked(p) for p in P]
    for e in engines:
        e.close()
    del engines
    gc.collect()
    print("whole", summary["whole_best"], summary["whole_ranked"], flush=True)

    from distributed import Client, LocalCluster

    summary["sharded"] = {}
    for workers in counts:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, memory_limit=0, silence_logs=40)
        client = Client(cluster, direct_to_workers=True)
        r = {}
        t0 = time.perf_counter()
        with qd.ShardedGallery(client, paths) as g:
            r["load_s"] = round(time.perf_counter() - t0, 1)
            r["worker_rss_mb"] = [round(i["rss"] / 2**20) for i in g.info()]
            assert g.identify_best_many(P) == reference_best
            assert g.identify_many(P, top=5) == reference_ranked
            engine_bound(g)
            lat = per_call(g.identify_best, P)
            work = engine_bound(g)
            r["best_latency"] = ms(lat)
            r["best_engine_bound"] = ms(work)
            r["best_overhead"] = ms([x - w for x, w in zip(lat, work)])
            batch = (P * (a.batch // len(P) + 1))[:a.batch]
            engine_bound(g)
            t0 = time.perf_counter()
            for _ in range(a.rounds):
                g.identify_best_many(batch)
            wall = time.perf_counter() - t0
            r["best_probes_per_s"] = round(a.rounds * len(batch) / wall, 2)
            r["best_batch_overhead_ms_per_probe"] = round((wall - sum(engine_bound(g))) / (a.rounds * len(batch)) * 1e3, 3)
            lat = per_call(lambda p: g.identify(p, top=5), P)
            work = engine_bound(g)
            r["ranked_latency"] = ms(lat)
            r["ranked_overhead"] = ms([x - w for x, w in zip(lat, work)])
            t0 = time.perf_counter()
            for _ in range(a.rounds):
                g.identify_many(batch, top=5)
            wall = time.perf_counter() - t0
            r["ranked_probes_per_s"] = round(a.rounds * len(batch) / wall, 2)
            r["ranked_batch_overhead_ms_per_probe"] = round((wall - sum(engine_bound(g))) / (a.rounds * len(batch)) * 1e3, 3)
        # Pure coordination: one user per shard.
        tiny = []
        for s in range(S):
            path = os.path.join(a.folder, f"tiny-{s}.qmfvc")
            with qmfv.Engine() as e:
                e.cache.set(f"t{s}", qmfv.Template(base[s].tobytes()))
                e.cache.save(path)
            tiny.append(path)
        with qd.ShardedGallery(client, tiny) as g:
            g.identify_best(P[0])
            engine_bound(g)
            lat = per_call(g.identify_best, P * 4)
            work = engine_bound(g)
            r["tiny_gallery_latency"] = ms(lat)
            r["tiny_gallery_overhead"] = ms([x - w for x, w in zip(lat, work)])
            t0 = time.perf_counter()
            g.identify_best_many(P * 40)
            r["tiny_gallery_batch_ms_per_probe"] = round((time.perf_counter() - t0) / (len(P) * 40) * 1e3, 4)
        client.close()
        cluster.close()
        summary["sharded"][workers] = r
        print(workers, "workers", r, flush=True)
    print(json.dumps(summary, indent=1))


if __name__ == "__main__":
    main()
