"""The batch scorer and parallel engines on Python threads."""
import threading

import numpy as np
import pytest

import qmfv


def flat(templates):
    return [t for row in templates for t in row]


@pytest.mark.parametrize("threads", [None, 1, 3, 64])
def test_scores_equal_pair_by_pair(engine, templates, threads):
    ts = flat(templates)
    probes, gallery = ts[::2], ts
    m = qmfv.scores(probes, gallery, threads=threads)
    assert m.shape == (len(probes), len(gallery)) and m.dtype == np.int32
    expected = [[engine.verify(g, p) for g in gallery] for p in probes]
    assert m.tolist() == expected


def test_scores_take_template_arrays_and_bytes(templates):
    ts = flat(templates)
    arr = np.frombuffer(b"".join(bytes(t) for t in ts), dtype=np.uint8).reshape(len(ts), 701)
    assert np.array_equal(qmfv.scores(arr, arr), qmfv.scores(ts, ts))
    assert np.array_equal(qmfv.scores([bytes(t) for t in ts], ts), qmfv.scores(ts, ts))
    assert qmfv.scores([], ts).shape == (0, len(ts))


def test_scores_refuse_bad_input(templates):
    ts = flat(templates)
    with pytest.raises(ValueError):
        qmfv.scores(np.zeros((3, 700), np.uint8), ts)
    with pytest.raises(TypeError):
        qmfv.scores(np.zeros((3, 701), np.int32), ts)
    with pytest.raises(ValueError):
        qmfv.scores(ts, ts, threads=0)
    with pytest.raises(TypeError):
        qmfv.scores(ts, 5)
    with pytest.raises(qmfv.TemplateError):
        qmfv.scores([b"short"], ts)


def test_threads_with_separate_engines_agree_with_one_engine(images, templates):
    imgs = images.reshape(-1, 240, 320)
    results = {}

    def work(k):
        with qmfv.Engine() as e:
            results[k] = [bytes(e.extract(img)) for img in imgs]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expected = [bytes(t) for t in flat(templates)]
    assert all(results[k] == expected for k in range(4))


def test_one_engine_shared_by_threads_takes_turns(engine, templates):
    ts = flat(templates)
    expected = [engine.verify(ts[0], t) for t in ts]
    out = {}

    def work(k):
        out[k] = [engine.verify(ts[0], t) for t in ts for _ in range(5)][::5]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(out[k] == expected for k in range(4))
