"""Shared fixtures: synthetic captures and their templates, a fresh folder."""
import os

import numpy as np
import pytest

import qmfv

FINGERS = 4
CAPTURES = 4


@pytest.fixture(autouse=True)
def _in_tmp(tmp_path, monkeypatch):
    # The engine writes log.txt and databases relative to the working folder.
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("QMFV_DEBUG_DIR", raising=False)
    monkeypatch.delenv("FACE_DB_PATH", raising=False)


@pytest.fixture(scope="session")
def images():
    return qmfv.synth(FINGERS, CAPTURES, seed=11)


@pytest.fixture(scope="session")
def templates(images):
    """templates[f][c]: the template of capture c of finger f."""
    with qmfv.Engine() as e:
        return [[e.extract(images[f, c]) for c in range(CAPTURES)] for f in range(FINGERS)]


@pytest.fixture
def engine():
    with qmfv.Engine() as e:
        yield e


@pytest.fixture
def db_engine(tmp_path):
    with qmfv.Engine(db=os.fspath(tmp_path / "users.db")) as e:
        yield e
