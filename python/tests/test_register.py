"""engine.cache and engine.db: enrolment, verification, identification."""
import os

import pytest

import qmfv


def fill_cache(engine, templates):
    for f, row in enumerate(templates):
        engine.cache.set(f"finger{f}", row[0])


def test_cache_set_get_delete_users(engine, templates):
    assert len(engine.cache) == 0 and engine.cache.users() == []
    assert engine.cache.get("nobody") is None
    fill_cache(engine, templates)
    assert engine.cache.users() == [f"finger{f}" for f in range(4)]
    assert len(engine.cache) == 4 and "finger2" in engine.cache and "nobody" not in engine.cache
    assert engine.cache.get("finger2") == templates[2][0]
    assert engine.cache.set("finger2", templates[2][1]) == 4  # replaced, not added
    assert engine.cache.get("finger2") == templates[2][1]
    assert engine.cache.delete("finger2") is True
    assert engine.cache.delete("finger2") is False
    assert engine.cache.users() == ["finger0", "finger1", "finger3"]
    engine.cache.clear()
    assert len(engine.cache) == 0


@pytest.mark.parametrize("user", ["", "a=b", "nul\0byte"])
def test_cache_refuses_ids_it_could_not_find_again(engine, templates, user):
    with pytest.raises(qmfv.UserError):
        engine.cache.set(user, templates[0][0])
    assert len(engine.cache) == 0


def test_cache_verify_and_identify(engine, templates):
    fill_cache(engine, templates)
    probe = templates[1][2]
    assert engine.cache.verify("finger1", probe) == engine.verify(templates[1][0], probe)
    with pytest.raises(qmfv.UserError):
        engine.cache.verify("nobody", probe)
    ranked = engine.cache.identify(probe, top=3)
    assert ranked[0][0] == "finger1"
    expected = sorted(((f"finger{f}", engine.verify(templates[f][0], probe)) for f in range(4)),
                      key=lambda m: -m[1])
    assert ranked == [m for m in expected if m[1] > 0][:3]
    assert len(engine.cache.identify(probe, top=1)) == 1
    best = engine.cache.identify_best(probe)
    assert best[0] == "finger1" and 0 <= best[1] <= 100
    engine.identify_threads = 4
    assert engine.identify_threads == 4 and engine.cache.identify_best(probe) == best
    with pytest.raises(qmfv.Error):
        engine.identify_threads = 0
    with pytest.raises(ValueError):
        engine.cache.identify(probe, top=0)


def test_cache_enrol_merges(engine, templates):
    engine.cache.enrol("alice", templates[3][:3])
    assert engine.cache.get("alice") == engine.merge(templates[3][:3])
    assert engine.cache.identify(templates[3][3])[0][0] == "alice"


def test_cache_save_and_load(engine, templates, tmp_path):
    fill_cache(engine, templates)
    path = str(tmp_path / "users.cache")
    engine.cache.save(path)
    with qmfv.Engine() as other:
        assert other.cache.load(path) == 4
        assert other.cache.users() == engine.cache.users()
        for u in engine.cache.users():
            assert other.cache.get(u) == engine.cache.get(u)
        with pytest.raises(qmfv.Error):
            other.cache.load(str(tmp_path / "missing.cache"))


def test_database_enrol_verify_identify(db_engine, templates):
    db = db_engine.db
    assert len(db) == 0 and db.users() == []
    for f, row in enumerate(templates):
        assert db.enrol(f"finger{f}", row[:3]) is True
    assert db.enrol("finger0", templates[0][:3]) is False  # replaced
    assert db.users() == [f"finger{f}" for f in range(4)] and len(db) == 4
    assert "finger1" in db and "nobody" not in db
    assert db.get("finger1") == templates[1][:3] and db.get("nobody") == []
    probe = templates[2][3]
    assert db.verify("finger2", probe) > db.verify("finger1", probe)
    with pytest.raises(qmfv.UserError) as e:
        db.verify("nobody", probe)
    assert e.value.code == -300
    ranked = db.identify(probe, top=2)
    assert ranked[0] == ("finger2", db.verify("finger2", probe)) and len(ranked) <= 2
    assert db_engine.db.identify_best(probe)[0] == "finger2"
    assert db.delete("finger2") is True and db.delete("finger2") is False
    assert "finger2" not in [u for u, _ in db.identify(probe)]


def test_damaged_cache_file_is_refused_and_changes_nothing(engine, templates, tmp_path):
    for f, row in enumerate(templates):
        engine.cache.set(f"finger{f}", row[0])
    path = tmp_path / "users.cache"
    engine.cache.save(str(path))
    (tmp_path / "cut.cache").write_bytes(path.read_bytes()[:100])
    with pytest.raises(qmfv.Error) as e:
        engine.cache.load(str(tmp_path / "cut.cache"))
    assert e.value.code == -9
    assert len(engine.cache) == 4


def test_database_persists_across_engines(tmp_path, templates):
    path = os.fspath(tmp_path / "p.db")
    with qmfv.Engine(db=path) as e:
        e.db.enrol("bob", templates[0][:3])
    with qmfv.Engine(db=path) as e:
        assert e.db.users() == ["bob"]
        assert e.db.identify(templates[0][3])[0][0] == "bob"
        e.db.clear()
        assert len(e.db) == 0


def test_database_errors(db_engine, engine, templates):
    with pytest.raises(qmfv.DatabaseError):
        engine.db.users()  # no database
    with pytest.raises(qmfv.DatabaseError):
        engine.db.enrol("x", templates[0][:3])
    with pytest.raises(qmfv.Error):
        db_engine.db.enrol("x" * 40, templates[0][:3])
    with pytest.raises(qmfv.TemplateError):
        db_engine.db.enrol("x", [])
    assert len(db_engine.db) == 0
    db_engine.db_busy_timeout_ms = 100
    assert db_engine.db_busy_timeout_ms == 100
    with pytest.raises(qmfv.Error):
        db_engine.db_busy_timeout_ms = -1
