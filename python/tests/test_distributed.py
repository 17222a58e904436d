"""Sharded identification on a local Dask cluster against one engine."""
import json
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import qmfv

distributed = pytest.importorskip("distributed")
from qmfv import distributed as qd  # noqa: E402

SHARDS = 4


@pytest.fixture(scope="module")
def client():
    # Worker processes on the loopback interface only; no dashboard.
    cluster = distributed.LocalCluster(n_workers=SHARDS, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None,
                                       silence_logs=50)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def captures():
    """captures[f][c]: templates of 5 fingers x 4 captures."""
    images = qmfv.synth(5, 4, seed=21)
    with qmfv.Engine() as e:
        return [[e.extract(images[f, c]) for c in range(4)] for f in range(5)]


def perturbed(t, flips, seed):
    """t with `flips` random bits of its Gabor code (bytes 20..307) flipped:
    a template that scores lower against the finger's captures the more bits
    are flipped."""
    a = np.frombuffer(bytes(t), np.uint8).copy()
    idx = np.random.default_rng(seed).choice(np.arange(20 * 8, 308 * 8), flips, replace=False)
    np.bitwise_xor.at(a, idx // 8, (1 << (idx % 8)).astype(np.uint8))
    return qmfv.Template(a.tobytes())


def gallery_order(captures):
    """(user, template) in gallery order, made so that every rule of the
    merge decides some answer (4 shards of 4 or 5 users):
    - captures 0..2 of fingers 0..3, capture-major, so that a finger's
      captures lie in several shards' ranges;
    - copies of f1c0 under three more ids in different shards (equal scores
      across shards);
    - g1, a degraded copy of f1c0, first of all: f1c1 accepts it (raw score
      105) and ends the walk before f1c0, which scores higher;
    - t-a and t-b, one degraded copy of f4c0 in shards 1 and 3 (finger 4 has
      no other users): equal scores below the accept score for f4c1 and
      f4c2, an accepted one for f4c3.
    """
    order = [(f"f{f}c{c}", captures[f][c]) for c in range(3) for f in range(4)]
    order.insert(0, ("g1", perturbed(captures[1][0], 800, 800)))
    order.insert(3, ("dup-a", captures[1][0]))
    order.insert(6, ("t-a", perturbed(captures[4][0], 800, 800)))
    order.insert(10, ("dup-b", captures[1][0]))
    order.insert(15, ("t-b", perturbed(captures[4][0], 800, 800)))
    order.append(("dup-c", captures[1][0]))
    return order


def reference_engine(users, **params):
    e = qmfv.Engine()
    for name, v in params.items():
        setattr(e, name, v)
    for u, t in users:
        e.cache.set(u, t)
    return e


def probes_of(captures):
    return [captures[f][c] for f in range(5) for c in range(4)]


FINGER4_C1 = 4 * 4 + 1  # index of f4c1 in probes_of


def write_source(tmp_path, users):
    with qmfv.Engine() as e:
        for u, t in users:
            e.cache.set(u, t)
        path = str(tmp_path / "all.qmfvc")
        e.cache.save(path)
    return path


@pytest.mark.parametrize("accept", [None, 110])
@pytest.mark.parametrize("by", ["range", "hash"])
def test_answers_equal_one_engine_over_the_gallery(client, captures, tmp_path, by, accept):
    users = gallery_order(captures)
    paths = qd.split_cache(write_source(tmp_path, users), str(tmp_path / "shards"), SHARDS, by=by)
    params = {} if accept is None else {"identify_accept": accept}
    with qmfv.Engine() as e:
        parts = []
        for p in paths:
            e.cache.load(p)
            parts.append(e.cache.users())
    # Range splits keep the source's order; hash splits give the global order
    # shard by shard.
    if by == "range":
        assert [u for part in parts for u in part] == [u for u, _ in users]
    global_users = [(u, dict(users)[u]) for part in parts for u in part]
    assert sum(1 for part in parts if any(u.startswith("f1") or u.startswith("dup") for u in part)) > 1
    ref = reference_engine(global_users, **params)
    probes = probes_of(captures)
    with qd.ShardedGallery(client, paths, **params) as g:
        assert g.users() == [u for u, _ in global_users]
        for top in (1, 4, 30):
            assert g.identify_many(probes, top=top) == [ref.cache.identify(p, top=top) for p in probes]
        best = g.identify_best_many(probes)
        assert best == [ref.cache.identify_best(p) for p in probes]
        assert g.identify(probes[5], top=3) == ref.cache.identify(probes[5], top=3)
        assert g.identify_best(probes[5]) == ref.cache.identify_best(probes[5])
    # The cases the merge must get right did occur: equal scores across
    # shards in both rankings, and a walk that stopped before a later user
    # scoring higher (what one walk without the stop would have reported).
    ranked = [ref.cache.identify(p, top=30) for p in probes]
    assert any(len({u for u, s in r if s == r[0][1]}) > 1 for r in ranked if r)
    order = [u for u, _ in global_users]
    user, score = best[FINGER4_C1]  # t-a and t-b tie below the accept score: the earlier wins
    assert user == min("t-a", "t-b", key=order.index) and score + 20 < ref.identify_accept
    shard_of = {u: k for k, part in enumerate(parts) for u in part}
    assert shard_of["t-a"] != shard_of["t-b"]
    if accept is None:
        ref.identify_accept = 120
        no_stop = [ref.cache.identify_best(p) for p in probes]
        assert any(b != n for b, n in zip(best, no_stop))
    ref.close()


@pytest.mark.parametrize("per_shard, expected", [
    ([None, None], None),
    ([("a", 30), ("b", 30)], ("a", 30)),                 # ties: the earlier shard
    ([("a", 30), ("b", 74), ("c", 80)], ("c", 80)),      # nobody accepted: the highest
    ([("a", 30), ("b", 75), ("c", 80)], ("b", 75)),      # b accepted: c is never reached
    ([None, ("b", 76), ("c", 76)], ("b", 76)),
    ([("a", 74), None, ("c", 75), ("d", 90)], ("c", 75)),
])
def test_merge_of_the_walk_stops_at_the_first_accepting_shard(per_shard, expected):
    assert qd.merge_best(per_shard, identify_accept=95) == expected


@pytest.mark.parametrize("setting", [{"identify_accept": 121}, {"verify_threshold": 59}])
def test_settings_whose_answers_cannot_be_merged_are_refused(setting, tmp_path):
    # Refused before any shard is started (no cluster needed).
    with pytest.raises(ValueError, match="cannot be merged"):
        qd.ShardedGallery(None, [str(tmp_path / "s.qmfvc")], **setting)


def test_owner_of_is_the_same_in_every_process():
    ids = ["alice", "bob", "Zoë", "user-000123", "x" * 39]
    here = [qd.owner_of(u, 7) for u in ids]
    code = ("import sys, json; from qmfv.distributed import owner_of; "
            f"print(json.dumps([owner_of(u, 7) for u in {ids!r}]))")
    for seed in ("1", "2"):
        env = dict(os.environ, PYTHONHASHSEED=seed)
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
        assert eval(out.stdout) == here
    counts = np.bincount([qd.owner_of(f"u{i}", 4) for i in range(4000)], minlength=4)
    assert counts.min() > 800


def test_enrol_and_delete_route_to_the_owner_and_survive_a_restart(client, captures, tmp_path):
    users = gallery_order(captures)
    paths = qd.split_cache(write_source(tmp_path, users), str(tmp_path / "shards"), SHARDS)
    with qd.ShardedGallery(client, paths) as g:
        held = {u: s for s, part in enumerate(g._all("users")) for u in part}
        new = {f"new{i}": captures[i % 5][3] for i in range(8)}
        route = g.enrol(new)
        assert route == {u: qd.owner_of(u, SHARDS) for u in new}
        # A user already held stays on its shard, whatever its hash says.
        moved = next(u for u, s in held.items() if qd.owner_of(u, SHARDS) != s)
        assert g.enrol({moved: captures[4][3]}) == {moved: held[moved]}
        assert g.get(moved) == captures[4][3]
        assert len(g) == len(users) + len(new)
        assert g.delete(["new0", "f2c1", "nobody"]) == 2
        with pytest.raises(ValueError):
            g.enrol({"bad=id": captures[0][0]})
        # The engine's own refusals reach the caller as they are, without a
        # shard being taken for lost.
        two = bytearray(bytes(captures[0][0]) + bytes(captures[0][1])[20:])
        two[15] = 2
        with pytest.raises(qmfv.TemplateError):
            g.identify(qmfv.Template(bytes(two)))
        assert g.restarts == 0
        expected_users = g.users()
        probes = probes_of(captures)
        expected = g.identify_many(probes, top=6)
    # A new gallery over the same files replays the journals: same users,
    # same order, same answers.
    with qd.ShardedGallery(client, paths) as g:
        assert g.users() == expected_users
        assert sum(i["replayed"] for i in g.info()) == len(new) + 1 + 2
        assert g.identify_many(probes, top=6) == expected
        assert g.checkpoint() == len(expected_users)
        assert all([r[0] for r in qd._read_journal(qd.journal_path(p))[0]] == [b"B"] for p in paths)
    with qd.ShardedGallery(client, paths) as g:
        assert g.users() == expected_users
        assert sum(i["replayed"] for i in g.info()) == 0


def test_a_torn_journal_record_is_dropped(client, captures, tmp_path):
    path = str(tmp_path / "one.qmfvc")
    with qd.ShardedGallery(client, [path], create=True) as g:
        g.enrol({"a": captures[0][0], "b": captures[1][0]})
    with open(qd.journal_path(path), "ab") as f:
        f.write(qd._pack_record(b"S", "c", bytes(captures[2][0]))[:-9])  # cut short by a crash
    with qd.ShardedGallery(client, [path]) as g:
        assert g.users() == ["a", "b"]
        g.enrol({"d": captures[3][0]})
    with qd.ShardedGallery(client, [path]) as g:
        assert g.users() == ["a", "b", "d"]


def test_a_journal_left_over_by_a_checkpoint_is_not_replayed(client, captures, tmp_path):
    # A crash after the checkpoint's save and before the journal is emptied
    # leaves a journal whose changes the file already holds; replacing an
    # existing user moves it to the end of the cache, so replaying them again
    # would change the order.
    path = str(tmp_path / "one.qmfvc")
    t = [captures[f][0] for f in range(3)]
    with qd.ShardedGallery(client, [path], create=True) as g:
        g.enrol({"u0": t[0], "u3": t[0], "u1": t[0]})
        g.checkpoint()
        g.delete(["u2"])
        g.enrol({"u4": t[1]})
        g.enrol({"u2": t[0]})
        g.enrol({"u2": t[2]})
        g.enrol({"u3": t[2]})
        g.enrol({"u6": t[0]})
        expected = g.users()
        with open(qd.journal_path(path), "rb") as f:
            journal = f.read()
        g.checkpoint()
    assert expected == ["u0", "u1", "u4", "u2", "u3", "u6"]
    with open(qd.journal_path(path), "wb") as f:
        f.write(journal)
    with qd.ShardedGallery(client, [path]) as g:
        assert g.users() == expected
        assert g.info()[0]["replayed"] == 0
        assert g.get("u3") == t[2]
        g.enrol({"u7": t[1]})  # the journal restarts over the file it now holds
    with qd.ShardedGallery(client, [path]) as g:
        assert g.users() == expected + ["u7"]
        assert g.info()[0]["replayed"] == 1


def synthetic_shards(captures, folder, per_shard):
    """Shard files of perturbed copies of real templates (every capture's
    bytes after the header have a few bits flipped)."""
    base = np.stack([np.frombuffer(bytes(t), np.uint8) for row in captures for t in row])
    rng = np.random.default_rng(5)
    paths = []
    os.makedirs(folder, exist_ok=True)
    for s in range(SHARDS):
        arr = base[rng.integers(0, len(base), per_shard)].copy()
        cols = rng.integers(20, arr.shape[1], (per_shard, 8))
        np.bitwise_xor.at(arr, (np.arange(per_shard)[:, None], cols), np.uint8(1) << rng.integers(0, 8, cols.shape).astype(np.uint8))
        with qmfv.Engine() as e:
            for i in range(per_shard):
                e.cache.set(f"s{s}u{i}", qmfv.Template(arr[i].tobytes()))
            path = os.path.join(folder, f"shard-{s}.qmfvc")
            e.cache.save(path)
        paths.append(path)
    return paths


def test_killed_worker_during_a_batch_is_replaced_and_nothing_is_lost(client, captures, tmp_path):
    # About 1.5 s of work per shard, so that the kill lands inside the batch.
    paths = synthetic_shards(captures, str(tmp_path / "big"), 8000)
    probes = probes_of(captures) * 20
    with qd.ShardedGallery(client, paths) as g:
        enrolled = {f"late{i}": captures[i % 5][3] for i in range(6)}
        g.enrol(enrolled)
        expected = g.identify_many(probes, top=3)
        victim = g.info()[1]
        result = {}

        def batch():
            try:
                result["value"] = g.identify_many(probes, top=3)
            except BaseException as exc:  # reported below
                result["error"] = exc

        t = threading.Thread(target=batch)
        t.start()
        time.sleep(0.3)
        os.kill(victim["pid"], signal.SIGKILL)
        t.join(120)
        assert not t.is_alive()
        assert "error" not in result, result.get("error")
        assert result["value"] == expected
        assert g.restarts >= 1
        after = g.info()
        assert after[1]["pid"] != victim["pid"]
        on_victim = sum(1 for u in enrolled if g.owner(u) == 1)
        assert on_victim > 0 and after[1]["replayed"] == on_victim
        for u, t_ in enrolled.items():
            assert g.get(u) == t_


def test_a_shard_that_cannot_come_back_is_named(client, captures, tmp_path):
    users = gallery_order(captures)
    paths = qd.split_cache(write_source(tmp_path, users), str(tmp_path / "shards"), SHARDS)
    with qd.ShardedGallery(client, paths, replace_wait=2) as g:
        pid = g.info()[2]["pid"]
        os.remove(paths[2])
        os.kill(pid, signal.SIGKILL)
        with pytest.raises(qd.ShardError) as err:
            g.identify_many(probes_of(captures), top=2)
        assert err.value.shard == 2 and err.value.path == paths[2]


def test_a_hung_worker_counts_as_failed_after_the_timeout(client, captures, tmp_path):
    users = gallery_order(captures)
    paths = qd.split_cache(write_source(tmp_path, users), str(tmp_path / "shards"), SHARDS)
    probes = probes_of(captures)
    with reference_engine(users) as ref:
        expected = [ref.cache.identify(p, top=3) for p in probes]
    with qd.ShardedGallery(client, paths, timeout=1.0, replace_wait=1.0) as g:
        hung = g.info()[3]
        os.kill(hung["pid"], signal.SIGSTOP)
        try:
            assert g.identify_many(probes, top=3) == expected
            assert g.restarts == 1
            assert g._workers[3] != hung["worker"]
        finally:
            os.kill(hung["pid"], signal.SIGCONT)


def test_command_line_serve_and_identify(client, captures, tmp_path):
    users = gallery_order(captures)
    src = write_source(tmp_path, users)
    env = dict(os.environ)
    run = [sys.executable, "-m", "qmfv.distributed"]
    out = subprocess.run(run + ["split", src, "--shards", "3", "--out", str(tmp_path / "cli")],
                         env=env, capture_output=True, text=True, check=True)
    paths = out.stdout.split()
    assert len(paths) == 3
    address = client.scheduler.address
    serve = subprocess.Popen(run + ["serve", "--scheduler", address, "--name", "cli-test", "--watch", "0.5", *paths],
                             env=env, stdout=subprocess.PIPE, text=True)
    try:
        assert serve.stdout.readline().startswith("[")  # the shards' info: ready
        probe = str(tmp_path / "probe.tpl")
        captures[2][3].save(probe)
        identify = run + ["identify", "--scheduler", address, "--name", "cli-test", "--top", "3", probe]
        with reference_engine(users) as ref:
            expected = [{"user": u, "score": s} for u, s in ref.cache.identify(captures[2][3], top=3)]
        out = subprocess.run(identify, env=env, capture_output=True, text=True, check=True)
        assert json.loads(out.stdout)[probe] == expected
        # The serving process brings a lost shard back for the other clients.
        out = subprocess.run(run + ["info", "--scheduler", address, "--name", "cli-test"],
                             env=env, capture_output=True, text=True, check=True)
        os.kill(json.loads(out.stdout)[1]["pid"], signal.SIGKILL)
        assert json.loads(serve.stdout.readline()) == {"restarted": [1]}
        out = subprocess.run(identify, env=env, capture_output=True, text=True, check=True)
        assert json.loads(out.stdout)[probe] == expected
    finally:
        serve.send_signal(signal.SIGINT)
        serve.wait(30)
