"""read_image, synth, evaluate, video sessions and the diagnostics."""
import logging
import struct
import zlib

import numpy as np
import pytest

import qmfv


@pytest.fixture(scope="module")
def picture():
    rng = np.random.default_rng(5)
    return rng.integers(0, 256, size=(7, 5), dtype=np.uint8)


def pgm_binary(img):
    return b"P5\n# a comment\n%d %d\n255\n" % (img.shape[1], img.shape[0]) + img.tobytes()


def pgm_text(img):
    body = "\n".join(" ".join(str(v) for v in row) for row in img)
    return ("P2\n%d %d\n255\n" % (img.shape[1], img.shape[0]) + body + "\n").encode()


def bmp8(img, top_down=False):
    h, w = img.shape
    stride = (w + 3) & ~3
    rows = [img[y].tobytes() + bytes(stride - w) for y in range(h)]
    data = b"".join(rows if top_down else rows[::-1])
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    return header + info + palette + data


def bmp24(rgb):
    h, w, _ = rgb.shape
    stride = (3 * w + 3) & ~3
    data = b"".join(rgb[y, :, ::-1].tobytes() + bytes(stride - 3 * w) for y in range(h - 1, -1, -1))
    offset = 54
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def png_grey(img):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    h, w = img.shape
    raw = b"".join(b"\0" + img[y].tobytes() for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


@pytest.mark.parametrize("encode", [pgm_binary, pgm_text, bmp8, png_grey])
def test_read_image_gives_the_grey_pixels(tmp_path, picture, encode):
    path = tmp_path / "picture"
    path.write_bytes(encode(picture))
    got = qmfv.read_image(str(path))
    assert got.dtype == np.uint8 and np.array_equal(got, picture)


def test_read_image_turns_colour_into_grey(tmp_path):
    rgb = np.array([[[255, 0, 0], [0, 255, 0], [0, 0, 255], [10, 20, 30]]], dtype=np.uint8)
    (tmp_path / "c.bmp").write_bytes(bmp24(rgb))
    # The command-line tool's BT.601 luma in 16-bit fixed point.
    expected = [(19595 * int(r) + 38470 * int(g) + 7471 * int(b) + 32768) >> 16 for r, g, b in rgb[0]]
    assert qmfv.read_image(str(tmp_path / "c.bmp")).tolist() == [expected]


@pytest.mark.parametrize(
    "data",
    [b"", b"hello world", b"P5\n5 7\n255\n" + bytes(34), b"P5\n0 7\n255\n", b"BM" + bytes(60),
     b"\x89PNG\r\n\x1a\n" + bytes(30), b"\xff\xd8\xff\xe0" + bytes(20)],
)
def test_read_image_refuses_damaged_files(tmp_path, data):
    (tmp_path / "bad").write_bytes(data)
    with pytest.raises(OSError, match="bad"):
        qmfv.read_image(str(tmp_path / "bad"))


def test_read_image_refuses_a_missing_file(tmp_path):
    with pytest.raises(OSError, match="missing.png"):
        qmfv.read_image(str(tmp_path / "missing.png"))


def test_read_image_feeds_extraction(tmp_path, images, templates, engine):
    (tmp_path / "cap.pgm").write_bytes(pgm_binary(images[1, 1]))
    assert engine.extract(qmfv.read_image(str(tmp_path / "cap.pgm"))) == templates[1][1]


def test_synth_is_deterministic_and_checks_arguments():
    a = qmfv.synth(2, 3, seed=9)
    assert a.shape == (2, 3, 240, 320) and a.dtype == np.uint8
    assert np.array_equal(a, qmfv.synth(2, 3, seed=9))
    assert not np.array_equal(a[0, 0], a[0, 1]) and not np.array_equal(a[0, 0], a[1, 0])
    assert qmfv.synth(1, 1, width=400, height=300).shape == (1, 1, 300, 400)
    for bad in (dict(fingers=-1, captures=1), dict(fingers=1, captures=1, kind="purple"),
                dict(fingers=1, captures=1, width=10)):
        with pytest.raises(ValueError):
            qmfv.synth(**bad)
    assert qmfv.synth_frames(0, 0, 6).shape == (6, 240, 320)


def test_evaluate_reports_the_accuracy_of_pair_scores(images, templates, engine):
    flat = images.reshape(-1, 240, 320)
    labels = [f"finger{f}" for f in range(images.shape[0]) for _ in range(images.shape[1])]
    bad = qmfv.synth(1, 1, seed=2, kind="nofinger")[0, 0]
    report = qmfv.evaluate(list(flat) + [bad], labels + ["nobody"], fmrs=(0.1, 0.01), threads=3)
    assert report.captures == len(flat) + 1
    assert report.failures == {len(flat): -414}
    assert report.fta == pytest.approx(1 / (len(flat) + 1))
    ts = [t for row in templates for t in row]
    genuine, impostor = [], []
    for i in range(len(ts)):
        for j in range(i + 1, len(ts)):
            (genuine if labels[i] == labels[j] else impostor).append(engine.verify(ts[i], ts[j]))
    assert report.genuine.tolist() == genuine and report.impostor.tolist() == impostor
    assert report.det.shape == (102, 3)
    # FMR falls and FNMR rises with the threshold.
    assert np.all(np.diff(report.det[:, 1]) <= 0) and np.all(np.diff(report.det[:, 2]) >= 0)
    assert set(report.fnmr) == {0.1, 0.01}
    if min(genuine) > max(impostor):
        assert report.eer == 0 and report.separation == min(genuine) - max(impostor)
    assert "EER" in str(report)
    with pytest.raises(ValueError):
        qmfv.evaluate(list(flat), labels[:-1])


def test_report_plot_draws_with_matplotlib(images):
    pytest.importorskip("matplotlib")
    import matplotlib
    matplotlib.use("Agg")
    report = qmfv.evaluate(images.reshape(-1, 240, 320), np.repeat(np.arange(images.shape[0]), images.shape[1]))
    ax = report.plot()
    assert ax.get_xscale() == "log"


def test_video_enrolment_verification_and_identification(engine, templates):
    frames = qmfv.synth_frames(0, 0, 14, seed=11)
    session = engine.video.enrol("alice")
    n = session.run(frames)
    assert n >= 1 and engine.cache.get("alice").captures == n
    engine.cache.set("bob", templates[1][0])
    score = engine.video.verify("alice").run(qmfv.synth(1, 4, seed=11)[0, 1:])
    assert score > 0
    ident = engine.video.identify()
    for img in qmfv.synth(2, 4, seed=11)[1, 1:]:
        if ident.feed(img) in ("sure", "full"):
            break
    assert ident.result()[0] == "bob"
    assert ident.feed(qmfv.synth(1, 1, seed=2, kind="nofinger")[0, 0]) == "unused"
    assert ident.last_code == -414
    # A new sequence makes the older session stale.
    engine.video.identify()
    with pytest.raises(qmfv.VideoStateError):
        ident.result()
    with pytest.raises(qmfv.UserError):
        engine.video.verify("nobody")
    with pytest.raises(ValueError):
        engine.video.identify().feed(np.zeros((10, 10), np.uint8))


def test_diagnostics_go_to_logging_and_are_silent_by_default(engine, images, caplog, capfd):
    bad = qmfv.synth(1, 1, seed=2, kind="bright")[0, 0]
    with pytest.raises(qmfv.DetectionError):
        engine.extract(bad)
    out, err = capfd.readouterr()
    assert out == "" and err == ""
    with caplog.at_level(logging.INFO, logger="qmfv"):
        with pytest.raises(qmfv.DetectionError):
            engine.extract(bad)
        engine.extract(images[0, 0])
    records = [r for r in caplog.records if r.name == "qmfv"]
    assert records, "no engine lines reached the logger"
    assert any("too bright" in r.getMessage() for r in records)
    assert all(r.getMessage().split(": ", 1)[1].strip() for r in records), "empty lines are not logged"
    assert any(r.getMessage().startswith("engine: qmfv_extract") for r in records)


def test_every_public_name_has_a_docstring_and_a_stub():
    import pathlib
    stubs = "".join(p.read_text() for p in pathlib.Path(qmfv.__file__).parent.glob("*.pyi"))
    for name in qmfv.__all__:
        obj = getattr(qmfv, name)
        if isinstance(obj, int):  # a constant: declared, with its note, in the stubs
            assert f"\n{name}: int\n" in stubs, name
            continue
        assert obj.__doc__ and obj.__doc__.strip(), name
        assert f"class {name}" in stubs or f"def {name}" in stubs, name
    for cls in (qmfv.Engine, qmfv.Cache, qmfv.Database, qmfv.Template, qmfv.VideoSession):
        for attr, member in vars(cls).items():
            if not attr.startswith("_") and callable(member):
                # pybind11 puts the signature on the first line; a description
                # must follow it.
                assert len(member.__doc__.strip().splitlines()) > 1, f"{cls.__name__}.{attr}"


def test_the_documented_evaluation_script_runs_on_a_folder(tmp_path, images):
    import os
    import pathlib
    import subprocess
    import sys
    folder = tmp_path / "captures"
    folder.mkdir()
    for f in range(images.shape[0]):
        for c in range(images.shape[1]):
            (folder / f"finger{f:03d}_{c}.pgm").write_bytes(pgm_binary(images[f, c]))
    script = pathlib.Path(__file__).resolve().parent.parent / "examples" / "evaluate_folder.py"
    run = subprocess.run([sys.executable, str(script), str(folder), str(tmp_path / "det.png")],
                         capture_output=True, text=True, env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    expected = qmfv.evaluate(images.reshape(-1, 240, 320), np.repeat(np.arange(images.shape[0]), images.shape[1]))
    assert run.stdout.strip() == str(expected)


def test_evaluate_agrees_with_the_command_line_evaluation(tmp_path, images):
    import json
    import os
    import subprocess
    tool = os.environ.get("QMFV_BIN")
    if not tool:
        pytest.skip("QMFV_BIN does not name the qmfv tool")
    folder = tmp_path / "captures"
    folder.mkdir()
    for f in range(images.shape[0]):
        for c in range(images.shape[1]):
            (folder / f"finger{f:03d}_{c}.pgm").write_bytes(pgm_binary(images[f, c]))
    run = subprocess.run([tool, "eval", str(folder), "--json"], capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    cli = json.loads(run.stdout)
    files = sorted(folder.iterdir())
    report = qmfv.evaluate([qmfv.read_image(str(p)) for p in files], [p.stem.rsplit("_", 1)[0] for p in files])
    acc = cli["accuracy"]
    assert np.bincount(report.genuine, minlength=101).tolist() == acc["genuine"]["histogram"]
    assert np.bincount(report.impostor, minlength=101).tolist() == acc["impostor"]["histogram"]
    assert report.eer == pytest.approx(acc["eer"]) and report.eer_threshold == pytest.approx(acc["eer_threshold"])
    for key, fmr in (("fnmr_at_fmr_1%", 1e-2), ("fnmr_at_fmr_0.1%", 1e-3), ("fnmr_at_fmr_0.01%", 1e-4)):
        point = next(p for p in report.operating_points if p["target_fmr"] == fmr)
        assert point["threshold"] == acc[key]["threshold"] and point["fnmr"] == pytest.approx(acc[key]["fnmr"])
    assert report.fta == cli["failure_to_acquire"]["rate"]


class _RecordingAxes:
    """Stands in for a matplotlib Axes: records what plot() draws."""

    def __init__(self):
        self.calls = {}
        self.figure = None

    def __getattr__(self, name):
        def record(*args, **kwargs):
            self.calls.setdefault(name, []).append((args, kwargs))
        return record


def test_report_plot_draws_the_det_curve_on_log_axes(monkeypatch, images):
    import sys
    import types
    report = qmfv.evaluate(images.reshape(-1, 240, 320), np.repeat(np.arange(images.shape[0]), images.shape[1]))
    made = _RecordingAxes()
    pyplot = types.SimpleNamespace(subplots=lambda: (object(), made))
    fake = types.ModuleType("matplotlib")
    fake.pyplot = pyplot
    monkeypatch.setitem(sys.modules, "matplotlib", fake)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", pyplot)
    given = _RecordingAxes()
    assert report.plot(given) is given and not made.calls
    (fmr, fnmr), _ = given.calls["plot"][0]
    keep = (report.det[:, 1] > 0) & (report.det[:, 2] > 0)
    assert np.array_equal(fmr, report.det[keep, 1]) and np.array_equal(fnmr, report.det[keep, 2])
    assert given.calls["set_xscale"][0][0] == ("log",) and given.calls["set_yscale"][0][0] == ("log",)
    assert report.plot() is made  # a new figure's axes without ax
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match="matplotlib"):
        report.plot()
