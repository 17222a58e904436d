#!/usr/bin/env python3
"""Evaluates the engine on a folder of captures and saves the DET plot.

    python3 evaluate_folder.py FOLDER [DET.png]

Every BMP, PGM, PNG and JPEG file of FOLDER is a capture; its finger is the
file name up to the last "_" ("finger001_3.png" -> "finger001"), as the
command-line evaluation names them. Prints the report; saves the DET curve
when matplotlib is installed.
"""
import pathlib
import sys

import qmfv

folder = pathlib.Path(sys.argv[1])
files = sorted(p for p in folder.iterdir() if p.suffix.lower() in {".bmp", ".pgm", ".png", ".jpg", ".jpeg"})
images = [qmfv.read_image(str(p)) for p in files]
fingers = [p.stem.rsplit("_", 1)[0] for p in files]
report = qmfv.evaluate(images, fingers, fmrs=(1e-2, 1e-3, 1e-4))
print(report)
try:
    import matplotlib
    matplotlib.use("Agg")
    ax = report.plot()
    ax.figure.savefig(sys.argv[2] if len(sys.argv) > 2 else "det.png", dpi=120)
except ImportError:
    print("matplotlib is not installed: no DET plot", file=sys.stderr)
