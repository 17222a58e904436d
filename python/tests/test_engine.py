"""Engine, templates, extraction, verification and the error mapping."""
import pickle

import numpy as np
import pytest

import qmfv


def test_extract_gives_single_capture_templates(templates):
    for row in templates:
        for t in row:
            assert isinstance(t, qmfv.Template)
            assert len(t) == 701 and t.captures == 1
            assert t.quality >= 10


def test_verify_separates_genuine_from_impostor(engine, templates):
    genuine = [engine.verify(templates[f][0], templates[f][c]) for f in range(4) for c in range(1, 4)]
    impostor = [engine.verify(templates[f][0], templates[g][0]) for f in range(4) for g in range(4) if f != g]
    assert min(genuine) > max(impostor)
    assert all(0 <= s <= 100 for s in genuine + impostor)


def test_extraction_is_deterministic_and_leaves_the_input(engine, images):
    img = images[1, 2].copy()
    a = engine.extract(img)
    assert np.array_equal(img, images[1, 2])
    assert bytes(engine.extract(img)) == bytes(a)


def test_template_round_trips_through_bytes_pickle_and_files(templates, tmp_path):
    t = templates[2][1]
    raw = bytes(t)
    assert len(raw) == 701 and raw[:3] == b"QFV"
    for copy in (qmfv.Template(raw), qmfv.Template(bytearray(raw)), qmfv.Template(memoryview(raw)),
                 qmfv.Template(np.frombuffer(raw, dtype=np.uint8)), pickle.loads(pickle.dumps(t))):
        assert copy == t and bytes(copy) == raw and hash(copy) == hash(t)
    t.save(str(tmp_path / "t.fvt"))
    assert (tmp_path / "t.fvt").read_bytes() == raw
    assert qmfv.Template.load(str(tmp_path / "t.fvt")) == t


@pytest.mark.parametrize("data", [b"", b"QFV", bytes(700), bytes(702)])
def test_template_refuses_incomplete_bytes(templates, data):
    if len(data) >= 20:
        data = bytes(templates[0][0])[:20] + data[20:]
    with pytest.raises(qmfv.TemplateError) as e:
        qmfv.Template(data)
    assert e.value.code == -6


def test_template_refuses_capture_counts_it_cannot_hold(templates):
    raw = bytearray(bytes(templates[0][0]))
    for n in (0, 16, 2):
        raw[15] = n
        with pytest.raises(qmfv.TemplateError):
            qmfv.Template(bytes(raw))


def test_verify_refuses_templates_of_another_kind(engine, templates):
    raw = bytearray(bytes(templates[0][0]))
    raw[0] = ord("X")
    with pytest.raises(qmfv.TemplateError) as e:
        engine.verify(qmfv.Template(bytes(raw)), templates[0][1])
    assert e.value.code == -1
    with pytest.raises(TypeError):
        engine.verify(bytes(templates[0][0]), templates[0][1])


@pytest.mark.parametrize(
    "kind, code",
    [("nofinger", -414), ("bright", -410), ("dark", -411), ("flat", -412), ("harsh", -413)],
)
def test_refused_images_raise_detection_error_with_code_and_text(engine, kind, code):
    img = qmfv.synth(1, 1, seed=3, kind=kind)[0, 0]
    with pytest.raises(qmfv.DetectionError) as e:
        engine.extract(img)
    assert e.value.code == code
    assert e.value.text == qmfv.error_text(code)
    assert isinstance(e.value, qmfv.Error)
    d = engine.detect(img)
    assert d.code == code and not d.ok and d.region is None and d.normalised is None


@pytest.mark.parametrize(
    "make, exc",
    [
        (lambda img: img.astype(np.int16), TypeError),
        (lambda img: img.astype(np.float32), TypeError),
        (lambda img: img[0], ValueError),
        (lambda img: img[None], ValueError),
        (lambda img: img[:, :300], ValueError),
        (lambda img: img.T, ValueError),
        (lambda img: np.ascontiguousarray(img.T).T, ValueError),
        (lambda img: "not an image", TypeError),
        (lambda img: None, TypeError),
        (lambda img: [[300] * 320] * 240, ValueError),
        (lambda img: [[-1] * 320] * 240, ValueError),
        (lambda img: np.zeros((240, 640), np.uint8)[:, ::2], ValueError),
    ],
)
def test_bad_arrays_raise_python_errors(engine, images, make, exc):
    arg = make(images[0, 0].copy())
    with pytest.raises(exc):
        engine.extract(arg)
    with pytest.raises(exc):
        engine.detect(arg)


def test_lists_of_small_integers_are_images(engine, images):
    img = images[0, 1]
    assert engine.extract(img.tolist()) == engine.extract(img)


def test_detect_gives_region_and_normalised_images(engine, images):
    d = engine.detect(images[0, 0])
    t, region = engine.extract(images[0, 0], with_region=True)
    assert t == engine.extract(images[0, 0])
    assert (region.left, region.width, region.edge_score, region.top, region.bottom) == \
        (d.region.left, d.region.width, d.region.edge_score, d.region.top, d.region.bottom)
    assert d.ok and d.code == 0 and d.text == "ok"
    r = d.region
    assert 0 <= r.left and r.width > 0 and 0 <= r.edge_score <= 100
    assert r.top_at(r.left) < r.bottom_at(r.left)
    for a in (d.normalised, d.vein_input):
        assert a.shape == (128, 128) and a.dtype == np.uint8 and a.std() > 0
    assert d.image.shape == (240, 320)


def test_engine_of_another_size_checks_shapes_and_refuses_unsupported_sizes(images):
    with qmfv.Engine(width=400, height=300) as e:
        assert e.shape == (300, 400)
        with pytest.raises(ValueError):
            e.extract(images[0, 0])
    with qmfv.Engine(width=64, height=64) as e:
        with pytest.raises(qmfv.ImageSizeError) as x:
            e.extract(np.zeros((64, 64), np.uint8))
        assert x.value.code == -8


def test_closed_engine_raises_value_error(images):
    e = qmfv.Engine()
    with e:
        pass
    assert e.closed
    with pytest.raises(ValueError):
        e.extract(images[0, 0])
    with pytest.raises(ValueError):
        len(e.cache)


def test_settled_watches_frames_of_a_finger_being_placed(engine):
    frames = qmfv.synth_frames(0, 0, 20, seed=11)
    seen = [engine.settled(f, restart=(i == 0)) for i, f in enumerate(frames)]
    assert any(seen) and not seen[0]


def test_db_path(db_engine, engine, tmp_path):
    assert db_engine.db_path == str(tmp_path / "users.db")
    assert engine.db_path is None


def test_sensor_profiles(images):
    housed = qmfv.synth(1, 2, seed=4, kind="housing")[0]
    with qmfv.Engine() as plain, qmfv.Engine(sensor_profile="auto") as auto:
        assert plain.sensor_profile == "default" and auto.sensor_profile == "auto"
        assert auto.black_level == qmfv.ESTIMATE and auto.axial_shift == 15
        a = auto.detect(housed[0])
        assert a.ok, a.text
        t, region = auto.extract(housed[0], with_region=True)
        assert (region.left, region.width, region.top) == (a.region.left, a.region.width, a.region.top)
        assert auto.verify(t, auto.extract(housed[1])) > 0
        # The default profile is the engine as specified: its detection is
        # the plain one, whatever it makes of a housing.
        assert plain.detect(housed[0]).code == qmfv.Engine().detect(housed[0]).code
        # Under the default profile templates are those of a plain engine.
        assert qmfv.Engine(sensor_profile="default").extract(images[0, 0]) == plain.extract(images[0, 0])
        auto.housing_top = 12
        assert auto.sensor_profile == "custom" and auto.housing_top == 12
        with pytest.raises(qmfv.Error) as e:
            auto.axial_shift = 51
        assert e.value.code == -100 and auto.axial_shift == 15
        with pytest.raises(qmfv.Error):
            auto.sensor_profile = "purple"
        auto.sensor_profile = "default"
        assert auto.sensor_profile == "default"
    with pytest.raises(qmfv.Error):
        qmfv.Engine(sensor_profile="purple")
    assert {"ordinary", "nofinger", "housing"} <= set(qmfv.synth_kinds())


def test_parameters(engine):
    assert (engine.verify_threshold, engine.identify_accept, engine.identify_threshold) == (60, 95, 80)
    engine.verify_threshold = 70
    assert engine.verify_threshold == 70


def test_merge_and_quality(engine, templates):
    c = engine.merge(templates[1][:3])
    assert c.captures == 1 and engine.quality(c) == c.quality
    with pytest.raises(qmfv.TemplateError):
        engine.merge([])
    raw = bytes(templates[1][0])
    two = qmfv.Template(raw[:15] + b"\x02" + raw[16:] + raw[20:])  # a registration template
    assert two.captures == 2 and two.capture(1) == templates[1][0]
    with pytest.raises(qmfv.TemplateError):
        engine.merge([templates[1][0], two])


def test_version_and_texts():
    assert qmfv.version().startswith("2.1.16")
    assert qmfv.error_text(0) == "ok"
    assert qmfv.error_text(-410) != qmfv.error_text(-411)
