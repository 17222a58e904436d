"""Sharded 1:N identification on Dask's distributed scheduler.

A gallery too large for one machine, or probed faster than one machine's
cores can answer, is split into shards. Each shard is a cache file; a Dask
actor on one worker process loads it once into its own engine cache and keeps
it in memory. Identification sends the probes to every shard in one call per
shard, each shard walks its users with the engine's own identification, and
the coordinator merges the answers so that they are exactly those of one
engine holding the whole gallery:

    from distributed import Client
    from qmfv.distributed import ShardedGallery
    client = Client("tcp://scheduler:8786")
    with ShardedGallery(client, ["g/shard-0.qmfvc", "g/shard-1.qmfvc"]) as g:
        g.identify(probe, top=5)          # [("alice", 97), ...]
        g.identify_best(probe)            # ("alice", 77) or None
        g.enrol({"bob": template})        # to the owning shard, journalled

Global order. The whole gallery's order is shard by shard in the order of the
shard list, each shard in its own cache order: user p of shard s comes before
user q of shard t when s < t, or s == t and p < q. A gallery split into
contiguous ranges (split_cache(..., by="range")) keeps the original cache's
order, so the answers are those of the original single cache.

Merge rules (identical to one engine over the global order):

* identify(probe, top=K) is the package's ranked identification
  (Cache.identify): every user's verification score, scores above 0, best
  first, equal scores in gallery order. Every shard returns its best K in its
  order; the coordinator sorts the union by (score descending, shard, rank in
  the shard) and keeps K.
* identify_best(probe) is the engine's own walk (Cache.identify_best,
  QMFVCacheIdentify): users qualify from verify_threshold / 3, the highest
  wins, ties go to the earlier user, and the walk stops at the first user
  reaching identify_accept. Over the global order this is: take the shards up
  to and including the first whose best user was accepted (its raw score,
  the reported score + 20, reaches identify_accept), then the highest score
  among their bests, ties to the earlier shard. A shard after the first
  accepting one is never consulted for the answer, exactly as one walk would
  have stopped before reaching its users.

Ownership. A user belongs to the shard that holds it; a new user goes to
shard owner_of(id, count): the first 8 bytes of BLAKE2b of the id's UTF-8
bytes, big-endian, modulo the shard count (the same in every process and on
every machine, unlike Python's hash()). enrol and delete look the user up on
every shard first, so a user is never held twice.

Durability. A shard's file is written with the engine's cache save. Every
enrolment and deletion is first appended to the shard's journal (the file
name + ".journal", one checksummed record per change, flushed and fsync'd
before the call returns) and then applied; loading a shard replays its
journal, and checkpoint() saves every shard and starts the journals again.
A journal begins with the size and CRC-32 of the file it was started over,
and is replayed only over that file. A
worker that dies loses nothing acknowledged: the shard is started again on
another (or the restarted) worker from its file and journal, and the call is
retried. When a shard cannot be brought back, the call raises ShardError
naming the shard; no call returns an answer computed without every shard.

Every worker must reach the shard files under the same path (a shared file
system, or a copy of the files on each machine at the same place).
"""

from __future__ import annotations

import argparse
import collections
import hashlib
import json
import os
import struct
import sys
import threading
import time
import uuid
import zlib
from typing import Iterable, Mapping, Optional, Sequence

import qmfv

__all__ = [
    "ShardError", "ShardedGallery", "owner_of", "split_cache", "merge_ranked", "merge_best",
    "journal_path", "main",
]

# Default cache-file suffix of the split tool.
SHARD_SUFFIX = ".qmfvc"


class ShardError(RuntimeError):
    """A shard could not answer even after being started again.

    Attributes: ``shard`` (index in the gallery's shard list), ``path`` (its
    cache file) and ``cause`` (the last exception).
    """

    def __init__(self, shard: int, path: str, cause: BaseException):
        super().__init__(f"shard {shard} ({path}) failed: {cause!r}")
        self.shard = shard
        self.path = path
        self.cause = cause


def owner_of(user: str, count: int) -> int:
    """The shard (0 .. count - 1) a new user id is placed on.

    The first 8 bytes of BLAKE2b of the id's UTF-8 bytes, read big-endian,
    modulo ``count``: the same in every process and on every machine.
    """
    if count < 1:
        raise ValueError("count must be at least 1")
    digest = hashlib.blake2b(user.encode("utf-8"), digest_size=8).digest()
    return int.from_bytes(digest, "big") % count


def journal_path(path: str) -> str:
    """The journal file of a shard's cache file."""
    return path + ".journal"


# ---- merge rules (pure functions, also what the tests check the cluster by) ----

def merge_ranked(per_shard: Sequence[Sequence[tuple]], top: int) -> list:
    """Merges per-shard ranked lists into the global best ``top``.

    per_shard[s] is shard s's list of (user, score), best first, equal scores
    in the shard's order. The result sorts by score (descending), then shard,
    then rank within the shard, which is the global order of equal scores.
    """
    keyed = [(-score, s, rank, user, score)
             for s, ranked in enumerate(per_shard)
             for rank, (user, score) in enumerate(ranked)]
    keyed.sort()
    return [(user, score) for _, _, _, user, score in keyed[:top]]


def merge_best(per_shard: Sequence[Optional[tuple]], identify_accept: int) -> Optional[tuple]:
    """Merges per-shard results of the engine's walk into the global one.

    per_shard[s] is shard s's (user, score) or None, score being the engine's
    best raw score minus 20. Shards are taken in order up to and including
    the first whose best was accepted (score + 20 >= identify_accept); the
    highest score among them wins, the earlier shard on ties.
    """
    best = None
    for result in per_shard:
        if result is None:
            continue
        if best is None or result[1] > best[1]:
            best = result
        if result[1] + 20 >= identify_accept:
            break
    return best


# ---- the shard: lives on a worker ---------------------------------------------

_RECORD = struct.Struct("<cHI")  # kind (b"S" set, b"D" delete), id length, template length


def _pack_record(kind: bytes, user: str, data: bytes = b"") -> bytes:
    uid = user.encode("utf-8")
    body = _RECORD.pack(kind, len(uid), len(data)) + uid + data
    return body + struct.pack("<I", zlib.crc32(body))


def _read_journal(path: str):
    """The journal's complete records and the length they span.

    Reading stops at the first record that is cut short or fails its
    checksum (a write the crash interrupted, never acknowledged).
    """
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return [], 0
    records, pos = [], 0
    while pos + _RECORD.size <= len(raw):
        kind, n_id, n_data = _RECORD.unpack_from(raw, pos)
        end = pos + _RECORD.size + n_id + n_data
        if kind not in (b"B", b"S", b"D") or end + 4 > len(raw):
            break
        (crc,) = struct.unpack_from("<I", raw, end)
        if crc != zlib.crc32(raw[pos:end]):
            break
        uid = raw[pos + _RECORD.size:pos + _RECORD.size + n_id].decode("utf-8")
        records.append((kind, uid, raw[pos + _RECORD.size + n_id:end]))
        pos = end + 4
    return records, pos


def _file_mark(path: str) -> bytes:
    """Size and CRC-32 of a cache file: what a journal was started over."""
    crc, size = 0, 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 22)
            if not chunk:
                break
            crc = zlib.crc32(chunk, crc)
            size += len(chunk)
    return struct.pack("<QI", size, crc)


def _engine(config: Mapping) -> "qmfv.Engine":
    kw = {"width": config["width"], "height": config["height"]}
    if config.get("sensor_profile") is not None:
        kw["sensor_profile"] = config["sensor_profile"]
    return qmfv.Engine(**kw)


def _checked_id(user: str) -> str:
    if not isinstance(user, str) or not user or "=" in user or "\0" in user:
        raise ValueError(f"bad user id {user!r}: empty, or holding '=' or a zero byte")
    return user


def _checked_template(data: bytes) -> "qmfv.Template":
    t = qmfv.Template(bytes(data))
    if not 1 <= t.captures <= 15 or len(t) != 20 + 681 * t.captures:
        raise ValueError(f"not an engine template ({len(t)} bytes, {t.captures} captures)")
    return t


class Shard:
    """One shard of a gallery, held by a Dask worker (used as an actor).

    Loads its cache file once (and replays its journal) into an engine of the
    given sensor size and parameters; answers identification of batches of
    probes; applies journalled enrolments and deletions.
    """

    def __init__(self, index: int, path: str, config: Mapping):
        self.index = index
        self.path = path
        self.engine = _engine(config)
        for name in ("verify_threshold", "identify_accept", "identify_threshold", "identify_threads"):
            if config.get(name) is not None:
                setattr(self.engine, name, int(config[name]))
        self.lock = threading.Lock()
        if not os.path.exists(path):
            # A missing file is an error (serving the journal alone would be
            # a silently partial shard), unless the shard is created here.
            if config.get("must_exist", True):
                raise FileNotFoundError(path)
            self.engine.cache.save(path)
        elif os.path.getsize(path) > 0:
            self.engine.cache.load(path)
        # The journal's first record marks the cache file it was started over.
        # A file that no longer matches it was written by a checkpoint after
        # the journal began (the crash came before the journal was emptied):
        # the file already holds the changes, and replaying them would move
        # replaced users to the end.
        mark = _file_mark(path)
        records, length = _read_journal(journal_path(path))
        if records and records[0][0] == b"B" and records[0][2] == mark:
            records = records[1:]
        else:
            records, length = [], 0
        for kind, user, data in records:
            self._apply(kind, user, data)
        existed = os.path.exists(journal_path(path))
        self.journal = open(journal_path(path), "ab")
        if not existed:
            # The new file's name must survive a crash too.
            folder = os.open(os.path.dirname(os.path.abspath(path)) or ".", os.O_RDONLY)
            try:
                os.fsync(folder)
            finally:
                os.close(folder)
        if self.journal.tell() != length:
            # Drop the torn tail (or a journal of an older file) so that new
            # records follow the good ones.
            self.journal.truncate(length)
            self.journal.seek(length)
            os.fsync(self.journal.fileno())
        if length == 0:
            self._log([_pack_record(b"B", "", mark)])
        self.replayed = len(records)
        self.durations = collections.deque(maxlen=100_000)

    def _apply(self, kind: bytes, user: str, data: bytes) -> None:
        if kind == b"S":
            self.engine.cache.set(user, qmfv.Template(data))
        else:
            self.engine.cache.delete(user)

    def _log(self, records: list) -> None:
        self.journal.write(b"".join(records))
        self.journal.flush()
        os.fsync(self.journal.fileno())

    def ping(self) -> int:
        return self.index

    def info(self) -> dict:
        """Users, process, memory and files of the shard."""
        rss = 0
        try:
            with open("/proc/self/statm") as f:
                rss = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except OSError:
            pass
        return {"shard": self.index, "path": self.path, "users": len(self.engine.cache),
                "pid": os.getpid(), "rss": rss, "replayed": self.replayed}

    def _timed(self, fn, probes):
        with self.lock:
            t0 = time.perf_counter()
            out = [fn(qmfv.Template(p)) for p in probes]
            self.durations.append(time.perf_counter() - t0)
            return out

    def identify(self, probes: Sequence[bytes], top: int) -> list:
        return self._timed(lambda t: self.engine.cache.identify(t, top=top), probes)

    def identify_best(self, probes: Sequence[bytes]) -> list:
        return self._timed(self.engine.cache.identify_best, probes)

    def durations_s(self, clear: bool = True) -> list:
        """Seconds each identification call spent in the engine (the last
        100,000 calls), oldest first."""
        out = list(self.durations)
        if clear:
            self.durations.clear()
        return out

    def holds(self, users: Sequence[str]) -> list:
        with self.lock:
            cache = self.engine.cache
            return [u in cache for u in users]

    def get(self, user: str) -> Optional[bytes]:
        with self.lock:
            t = self.engine.cache.get(user)
            return None if t is None else bytes(t)

    def users(self) -> list:
        with self.lock:
            return self.engine.cache.users()

    def set_many(self, items: Sequence[tuple]) -> int:
        """Journals, then stores (user, template bytes) pairs; the user count."""
        with self.lock:
            # What the cache would refuse is refused before anything is logged.
            templates = [(_checked_id(u), _checked_template(d)) for u, d in items]
            self._log([_pack_record(b"S", u, bytes(d)) for u, d in items])
            for u, t in templates:
                self.engine.cache.set(u, t)
            return len(self.engine.cache)

    def delete_many(self, users: Sequence[str]) -> list:
        """Journals, then removes users; for each, whether it was held."""
        with self.lock:
            present = [u for u in users if u in self.engine.cache]
            if present:
                self._log([_pack_record(b"D", u) for u in present])
            return [self.engine.cache.delete(u) for u in users]

    def checkpoint(self) -> int:
        """Saves the cache file (the engine's save), then empties the journal."""
        with self.lock:
            self.engine.cache.save(self.path)
            self.journal.truncate(0)
            self.journal.seek(0)
            self._log([_pack_record(b"B", "", _file_mark(self.path))])
            return len(self.engine.cache)


# ---- the coordinator -------------------------------------------------------------

class _Failed:
    """A call that could not even be sent (the actor's worker is known lost)."""

    def __init__(self, exc: BaseException):
        self.exc = exc

    def result(self, timeout=None):
        raise self.exc


class ShardedGallery:
    """A gallery of cache files, one Dask actor per shard.

    client          a distributed.Client
    paths           the shard cache files, in global order (absolute paths are
                    kept; every worker must see them at the same path)
    width, height   the engines' sensor size; sensor_profile, verify_threshold,
                    identify_accept, identify_threshold, identify_threads
                    (threads of each shard's walk): engine settings (None
                    keeps the engine's default)
    retries         how many times a shard is started again for one call
    timeout         seconds a shard may take to answer one call before it
                    counts as failed (None: no limit)
    load_timeout    seconds a shard may take to load (None: no limit)
    replace_wait    seconds to wait for a worker holding no shard before a
                    lost shard is placed beside another one
    create          True: a missing shard file starts an empty shard

    Use as a context manager, or call close(), to release the actors.
    """

    def __init__(self, client, paths: Sequence[str], *, width: int = 320, height: int = 240,
                 verify_threshold: Optional[int] = None, identify_accept: Optional[int] = None,
                 identify_threshold: Optional[int] = None, sensor_profile: Optional[str] = None,
                 identify_threads: Optional[int] = None,
                 retries: int = 2,
                 timeout: Optional[float] = None, load_timeout: Optional[float] = None,
                 replace_wait: float = 30.0,
                 create: bool = False, _attach: Optional[dict] = None):
        self.client = client
        self.paths = [os.path.abspath(p) for p in paths]
        if not self.paths:
            raise ValueError("a gallery needs at least one shard")
        self.config = {"width": width, "height": height, "verify_threshold": verify_threshold,
                       "identify_accept": identify_accept, "identify_threshold": identify_threshold,
                       "sensor_profile": sensor_profile, "identify_threads": identify_threads,
                       "must_exist": not create}
        # The merge must know the walk's accept score; ask an engine for the
        # defaults (a sensor profile may set its own).
        with _engine(self.config) as e:
            if identify_accept is None:
                identify_accept = e.identify_accept
            vt = e.verify_threshold if verify_threshold is None else verify_threshold
        if vt < 60:
            # Users qualify from verify_threshold / 3; below 20 a shard's
            # reported score (best - 20, at least 0) no longer tells equal
            # and different raw scores apart.
            raise ValueError("verify_threshold below 60 cannot be merged across shards")
        if identify_accept > 120:
            # Scores are reported as best - 20 capped at 100: above 120 the
            # cut-off of the walk could not be told from a shard's answer.
            raise ValueError("identify_accept above 120 cannot be merged across shards")
        self.identify_accept = identify_accept
        self.retries = retries
        self.timeout = timeout
        self.load_timeout = load_timeout
        self.replace_wait = replace_wait
        self._futures: list = [None] * len(self.paths)
        self._actors: list = [None] * len(self.paths)
        self._workers: list = [None] * len(self.paths)
        self.restarts = 0
        self._lock = threading.Lock()
        # The process that started the shards brings lost ones back; one that
        # attached to a published gallery waits for that process to do it
        # (two actors of one shard would each take their own writes).
        self.name = None if _attach is None else _attach["name"]
        self._published = None
        if _attach is not None:
            for i, fut in _attach["futures"].items():
                self._futures[i] = fut
                self._actors[i] = fut.result()
                self._workers[i] = getattr(self._actors[i], "_address", None)
        else:
            for i in range(len(self.paths)):
                self._start(i, wait=0.0)

    # -- placement and recovery

    def _pick_worker(self, deadline: float, avoid=()) -> str:
        """A worker holding no shard; after the deadline, the least loaded one.
        Workers in `avoid` (the one that just failed) are not chosen."""
        while True:
            workers = [w for w in self.client.scheduler_info()["workers"] if w not in avoid]
            load = {w: 0 for w in workers}
            for w in self._workers:
                if w in load:
                    load[w] += 1
            free = [w for w in workers if load[w] == 0]
            if free:
                return sorted(free)[0]
            if workers and time.monotonic() >= deadline:
                return min(workers, key=lambda w: (load[w], w))
            time.sleep(0.2)

    def _start(self, i: int, wait: Optional[float] = None) -> None:
        """Starts shard i's actor (again): on a worker holding no shard when one
        turns up within `wait` seconds (replace_wait by default; a lost
        worker's replacement takes a few seconds to join), else beside
        another shard."""
        failed = {self._workers[i]}
        self._workers[i] = None
        deadline = time.monotonic() + (self.replace_wait if wait is None else wait)
        last = None
        for _ in range(5):
            worker = self._pick_worker(deadline, failed)
            fut = self.client.submit(Shard, i, self.paths[i], self.config, actor=True,
                                     workers=[worker], allow_other_workers=False, pure=False,
                                     key=f"qmfv-shard-{i}-{uuid.uuid4().hex}")
            try:
                # Loading a large shard takes seconds: the call timeout does
                # not apply to it.
                actor = fut.result(timeout=self.load_timeout)
            except Exception as exc:  # the worker went away while loading: try another
                if isinstance(exc, (FileNotFoundError, qmfv.Error)):
                    raise
                last = exc
                failed.add(worker)
                time.sleep(0.5)
                continue
            self._futures[i], self._actors[i], self._workers[i] = fut, actor, worker
            return
        raise last

    def _refresh(self, i: int) -> None:
        """Takes shard i's actor anew from the published gallery, waiting up to
        replace_wait + 30 seconds for the serving process to replace it."""
        old = self._futures[i].key
        deadline = time.monotonic() + self.replace_wait + 30
        while True:
            fut = self.client.get_dataset(f"{self.name}/{i}")
            if fut.key != old:
                self._futures[i], self._actors[i] = fut, fut.result(timeout=self.timeout)
                self._workers[i] = getattr(self._actors[i], "_address", None)
                return
            if time.monotonic() >= deadline:
                raise TimeoutError(f"shard {i} was not replaced by the serving process")
            time.sleep(0.5)

    def _alive(self, i: int) -> bool:
        try:
            self._actors[i].ping().result(timeout=self.timeout or 10)
            return True
        except Exception:
            return False

    def _call(self, shards: Iterable[int], method: str, args_of) -> dict:
        """Calls method on each shard (all at once), restarting lost shards.

        args_of(i) gives shard i's arguments. Returns {shard: result}. A shard
        whose call fails and which no longer answers a ping is started again
        and asked again; after `retries` restarts the call raises ShardError.
        An error of a shard that still answers (the engine's own) is raised
        as it is.
        """
        def send(i):
            try:
                return getattr(self._actors[i], method)(*args_of(i))
            except Exception as exc:
                return _Failed(exc)

        shards = list(shards)
        pending = {i: send(i) for i in shards}
        results = {}
        attempts = {i: 0 for i in shards}
        while pending:
            i, fut = next(iter(pending.items()))
            del pending[i]
            try:
                results[i] = fut.result(timeout=self.timeout) if self.timeout else fut.result()
                continue
            except Exception as exc:
                if self._alive(i):
                    raise  # the shard is there: an error of the engine or of the call
                error = exc
            while True:
                attempts[i] += 1
                if attempts[i] > self.retries:
                    raise ShardError(i, self.paths[i], error)
                try:
                    with self._lock:
                        if self.name is None:
                            self._start(i)
                            if self._published:
                                self.publish(self._published)
                        else:
                            self._refresh(i)
                        self.restarts += 1
                    pending[i] = send(i)
                    break
                except Exception as exc:
                    error = exc
        return results

    def _all(self, method: str, *args) -> list:
        r = self._call(range(len(self.paths)), method, lambda i: args)
        return [r[i] for i in range(len(self.paths))]

    # -- identification

    @staticmethod
    def _probe_bytes(probes) -> list:
        return [bytes(p) for p in probes]

    def identify(self, probe, top: int = 5) -> list:
        """The best `top` users for one probe: [(user, score), ...]."""
        return self.identify_many([probe], top)[0]

    def identify_many(self, probes: Sequence, top: int = 5) -> list:
        """identify for a batch of probes, one call per shard."""
        if top < 1:
            raise ValueError("top must be at least 1")
        data = self._probe_bytes(probes)
        per_shard = self._all("identify", data, top)
        return [merge_ranked([r[k] for r in per_shard], top) for k in range(len(data))]

    def identify_best(self, probe):
        """The engine's identification over the whole gallery: (user, score) or None."""
        return self.identify_best_many([probe])[0]

    def identify_best_many(self, probes: Sequence) -> list:
        """identify_best for a batch of probes, one call per shard."""
        data = self._probe_bytes(probes)
        per_shard = self._all("identify_best", data)
        return [merge_best([r[k] for r in per_shard], self.identify_accept) for k in range(len(data))]

    # -- users

    def _holders(self, users: Sequence[str]) -> list:
        held = self._all("holds", list(users))
        out = []
        for k, u in enumerate(users):
            owners = [s for s in range(len(self.paths)) if held[s][k]]
            out.append(owners[0] if owners else None)
        return out

    def owner(self, user: str) -> int:
        """The shard holding `user`, or the one a new user of this id goes to."""
        h = self._holders([user])[0]
        return owner_of(user, len(self.paths)) if h is None else h

    def enrol(self, users: Mapping) -> dict:
        """Stores {user: template} on the owning shards (journalled first).

        Returns {user: shard}. A user already held is replaced on its shard.
        """
        ids = list(users)
        for u in ids:
            _checked_id(u)
        holders = self._holders(ids)
        route = {u: (owner_of(u, len(self.paths)) if h is None else h) for u, h in zip(ids, holders)}
        by_shard: dict = {}
        for u in ids:
            by_shard.setdefault(route[u], []).append((u, bytes(users[u])))
        self._call(by_shard, "set_many", lambda i: (by_shard[i],))
        return route

    def delete(self, users: Sequence[str]) -> int:
        """Removes users from their shards; the number that were held."""
        holders = self._holders(list(users))
        by_shard: dict = {}
        for u, h in zip(users, holders):
            if h is not None:
                by_shard.setdefault(h, []).append(u)
        r = self._call(by_shard, "delete_many", lambda i: (by_shard[i],))
        return sum(sum(v) for v in r.values())

    def get(self, user: str):
        """The user's template (qmfv.Template) or None."""
        h = self._holders([user])[0]
        if h is None:
            return None
        data = self._call([h], "get", lambda i: (user,))[h]
        return None if data is None else qmfv.Template(data)

    def __contains__(self, user: str) -> bool:
        return self._holders([user])[0] is not None

    def users(self) -> list:
        """Every user id in global order."""
        return [u for part in self._all("users") for u in part]

    def __len__(self) -> int:
        return sum(i["users"] for i in self.info())

    def info(self) -> list:
        """Per shard: users, worker process id, resident memory (bytes), path."""
        infos = self._all("info")
        for i, d in enumerate(infos):
            d["worker"] = self._workers[i]
        return infos

    def engine_seconds(self) -> list:
        """Per identification call since the last time asked: the longest time
        a shard spent in its engine (what the call cannot be faster than)."""
        per_shard = self._all("durations_s")
        return [max(t) for t in zip(*per_shard)]

    def checkpoint(self) -> int:
        """Saves every shard's cache file and empties its journal; total users."""
        return sum(self._all("checkpoint"))

    # -- sharing and lifetime

    def publish(self, name: str = "qmfv-gallery") -> None:
        """Publishes the shards on the scheduler for other clients (attach).

        The publishing process stays the shards' supervisor: it must call
        publish again after it replaced a lost shard (serve does).
        """
        for n in list(self.client.list_datasets()):
            if n == name or n.startswith(name + "/"):
                self.client.unpublish_dataset(n)
        self.client.publish_dataset(**{f"{name}/{i}": f for i, f in enumerate(self._futures)})
        meta = {"paths": self.paths, "config": self.config}
        self.client.publish_dataset(**{name: meta})
        self._published = name

    @classmethod
    def attach(cls, client, name: str = "qmfv-gallery", **kw) -> "ShardedGallery":
        """The gallery another client published under `name`."""
        meta = client.get_dataset(name)
        futures = {i: client.get_dataset(f"{name}/{i}") for i in range(len(meta["paths"]))}
        c = dict(meta["config"])
        must_exist = c.pop("must_exist", True)
        return cls(client, meta["paths"], create=not must_exist,
                   _attach={"futures": futures, "name": name}, **c, **kw)

    def close(self) -> None:
        """Releases this client's references to the shard actors."""
        for f in self._futures:
            if f is not None:
                f.release()
        self._futures = [None] * len(self.paths)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- splitting a gallery ------------------------------------------------------

def split_cache(source: str, folder: str, shards: int, *, by: str = "range",
                width: int = 320, height: int = 240, stem: str = "shard") -> list:
    """Splits a cache file into `shards` cache files; returns their paths.

    by="range": contiguous ranges of the cache order, sizes differing by at
    most one (shard s holds users [s*n//shards, (s+1)*n//shards)), so that the
    gallery's global order is the source's. by="hash": each user on
    owner_of(id, shards), in the source's order within a shard.
    """
    if shards < 1:
        raise ValueError("shards must be at least 1")
    if by not in ("range", "hash"):
        raise ValueError("by must be 'range' or 'hash'")
    os.makedirs(folder, exist_ok=True)
    with qmfv.Engine(width=width, height=height) as src:
        src.cache.load(source)
        users = src.cache.users()
        n = len(users)
        if by == "range":
            parts = [users[s * n // shards:(s + 1) * n // shards] for s in range(shards)]
        else:
            parts = [[] for _ in range(shards)]
            for u in users:
                parts[owner_of(u, shards)].append(u)
        paths = []
        for s, part in enumerate(parts):
            path = os.path.join(folder, f"{stem}-{s}{SHARD_SUFFIX}")
            with qmfv.Engine(width=width, height=height) as e:
                for u in part:
                    e.cache.set(u, src.cache.get(u))
                e.cache.save(path)
            try:
                os.remove(journal_path(path))
            except FileNotFoundError:
                pass
            paths.append(path)
        return paths


# ---- command line ------------------------------------------------------------

def _read_probe(path: str, engine) -> "qmfv.Template":
    if os.path.splitext(path)[1].lower() in (".bmp", ".pgm", ".png", ".jpg", ".jpeg"):
        return engine.extract(qmfv.read_image(path))
    return qmfv.Template.load(path)


def _engine_args(a) -> dict:
    return {"width": a.width, "height": a.height, "sensor_profile": a.sensor_profile,
            "identify_accept": a.identify_accept, "identify_threads": a.identify_threads,
            "identify_threshold": a.identify_threshold, "verify_threshold": a.verify_threshold}


def main(argv: Optional[Sequence[str]] = None) -> int:
    """python3 -m qmfv.distributed split|serve|identify|enrol|delete|checkpoint|info ..."""
    p = argparse.ArgumentParser(prog="python3 -m qmfv.distributed",
                                description="Sharded finger-vein identification on a Dask cluster.")
    sub = p.add_subparsers(dest="command", required=True)

    def engine_opts(q):
        q.add_argument("--width", type=int, default=320)
        q.add_argument("--height", type=int, default=240)
        q.add_argument("--identify-accept", type=int)
        q.add_argument("--identify-threshold", type=int)
        q.add_argument("--verify-threshold", type=int)
        q.add_argument("--sensor-profile")
        q.add_argument("--identify-threads", type=int, help="threads of each shard's walk (identify --best)")

    def cluster_opts(q):
        q.add_argument("--scheduler", required=True, help="scheduler address, e.g. tcp://10.0.0.1:8786")
        q.add_argument("--name", default="qmfv-gallery", help="name the gallery is published under")
        q.add_argument("--via-scheduler", action="store_true",
                       help="reach the workers through the scheduler (when this host cannot reach them)")

    q = sub.add_parser("split", help="split a cache file into shard files")
    q.add_argument("source")
    q.add_argument("--shards", type=int, required=True)
    q.add_argument("--out", required=True, help="folder of the shard files")
    q.add_argument("--by", choices=("range", "hash"), default="range")
    q.add_argument("--width", type=int, default=320)
    q.add_argument("--height", type=int, default=240)

    q = sub.add_parser("serve", help="load shard files onto the cluster's workers and keep them there")
    cluster_opts(q)
    engine_opts(q)
    q.add_argument("shards", nargs="+", help="shard cache files in global order")
    q.add_argument("--create", action="store_true", help="start missing shard files empty")
    q.add_argument("--watch", type=float, default=5.0, help="seconds between checks of the shards")

    q = sub.add_parser("identify", help="identify probes (template files or images)")
    cluster_opts(q)
    q.add_argument("probes", nargs="+")
    q.add_argument("--top", type=int, default=5)
    q.add_argument("--best", action="store_true", help="the engine's own walk (best user, early stop)")

    q = sub.add_parser("enrol", help="store users: pairs of USER TEMPLATE_FILE")
    cluster_opts(q)
    q.add_argument("pairs", nargs="+")

    q = sub.add_parser("delete", help="remove users")
    cluster_opts(q)
    q.add_argument("users", nargs="+")

    for name, text in (("checkpoint", "save every shard file and empty the journals"),
                       ("info", "per-shard users, worker and memory")):
        q = sub.add_parser(name, help=text)
        cluster_opts(q)

    a = p.parse_args(argv)
    if a.command == "split":
        for path in split_cache(a.source, a.out, a.shards, by=a.by, width=a.width, height=a.height):
            print(path)
        return 0

    from distributed import Client

    with Client(a.scheduler, direct_to_workers=not a.via_scheduler) as client:
        if a.command == "serve":
            g = ShardedGallery(client, a.shards, create=a.create, **_engine_args(a))
            g.publish(a.name)
            print(json.dumps(g.info()), flush=True)
            try:
                while True:  # keep the actors referenced; bring lost shards back
                    time.sleep(a.watch)
                    lost = [i for i in range(len(g.paths)) if not g._alive(i)]
                    for i in lost:
                        g._start(i)
                    if lost:
                        g.publish(a.name)
                        print(json.dumps({"restarted": lost}), flush=True)
            except KeyboardInterrupt:
                g.close()
                return 0
        g = ShardedGallery.attach(client, a.name)
        if a.command == "identify":
            with _engine(g.config) as e:
                probes = [_read_probe(path, e) for path in a.probes]
            if a.best:
                out = g.identify_best_many(probes)
                out = [None if r is None else {"user": r[0], "score": r[1]} for r in out]
            else:
                out = [[{"user": u, "score": s} for u, s in r] for r in g.identify_many(probes, a.top)]
            print(json.dumps(dict(zip(a.probes, out)), indent=1))
        elif a.command == "enrol":
            if len(a.pairs) % 2:
                p.error("enrol takes pairs of USER TEMPLATE_FILE")
            users = {a.pairs[k]: qmfv.Template.load(a.pairs[k + 1]) for k in range(0, len(a.pairs), 2)}
            print(json.dumps(g.enrol(users)))
        elif a.command == "delete":
            print(g.delete(a.users))
        elif a.command == "checkpoint":
            print(g.checkpoint())
        elif a.command == "info":
            print(json.dumps(g.info(), indent=1))
    return 0


if __name__ == "__main__":
    # Run as a module, this file is __main__; the workers must find the shard
    # class under its package name, so the package's own copy runs.
    from qmfv.distributed import main as _main

    sys.exit(_main())
