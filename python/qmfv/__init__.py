"""The finger-vein engine for Python.

    import qmfv
    with qmfv.Engine(db="users.db") as engine:
        t = engine.extract(image)              # 2-D uint8 numpy array, 240 x 320
        engine.db.enrol("alice", [t1, t2, t3])
        print(engine.db.identify(t, top=5))    # [("alice", 97), ...]

Images are 2-D uint8 arrays (rows, columns) of the engine's sensor size.
Engine result codes raise subclasses of qmfv.Error (DetectionError with the
detection code and its text, QualityError, TemplateError, UserError,
DatabaseError, VideoStateError, ImageSizeError); bad arrays raise TypeError
or ValueError. The engine's diagnostic lines go to the logger "qmfv", which
is silent until the host configures logging for it.
"""

import logging as _logging

from ._qmfv import (  # noqa: F401
    ESTIMATE,
    Cache,
    Database,
    DatabaseError,
    Detection,
    DetectionError,
    Engine,
    Error,
    ImageSizeError,
    QualityError,
    Region,
    Template,
    TemplateError,
    UserError,
    Video,
    VideoSession,
    VideoStateError,
    error_text,
    read_image,
    score_pairs,
    scores,
    synth,
    synth_frames,
    synth_kinds,
    version,
)
from . import _qmfv
from ._evaluate import Report, evaluate  # noqa: F401

__all__ = [
    "ESTIMATE", "Cache", "Database", "DatabaseError", "Detection", "DetectionError", "Engine", "Error",
    "ImageSizeError", "QualityError", "Region", "Template", "TemplateError", "UserError", "Video",
    "VideoSession", "VideoStateError", "Report", "error_text", "evaluate", "read_image", "score_pairs", "scores", "synth", "synth_frames", "synth_kinds", "version",
]

# Silent by default: the lines reach the logger, and only a handler the host
# adds (or logging.basicConfig) shows them.
_logging.getLogger("qmfv").addHandler(_logging.NullHandler())
_qmfv._route_diagnostics(True)
