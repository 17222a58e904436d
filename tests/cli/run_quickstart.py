#!/usr/bin/env python3
"""Builds nothing: runs the quickstart program of docs/quickstart.md on
generated fingers and checks what it prints, and that the page shows the
program exactly as the file the build compiles.

    run_quickstart.py QUICKSTART FVSYNTH DOCS_FOLDER
"""
import os
import re
import subprocess
import sys
import tempfile


def check(cond, msg):
    if not cond:
        print("FAIL:", msg)
        sys.exit(1)


def main():
    quickstart, fvsynth, docs = sys.argv[1:4]
    with open(os.path.join(docs, "quickstart.c")) as f:
        source = f.read()
    with open(os.path.join(docs, "quickstart.md")) as f:
        page = f.read()
    check("```c\n" + source + "```" in page, "docs/quickstart.md does not show docs/quickstart.c as it is")
    with tempfile.TemporaryDirectory() as d:
        imgs = os.path.join(d, "fingers")
        os.mkdir(imgs)
        subprocess.run([fvsynth, "--fingers", "2", "--captures", "4", "--seed", "11", "--out", imgs],
                       check=True, capture_output=True)
        r = subprocess.run([quickstart, imgs], cwd=d, capture_output=True, text=True, timeout=120)
        print(r.stdout, r.stderr, sep="")
        check(r.returncode == 0, f"status {r.returncode}")
        check(os.path.exists(os.path.join(d, "quickstart.db")), "no database file in the working folder")
        out = r.stdout
        check("qmfv_extract" not in out, "diagnostics were not silenced")
        same = int(re.search(r"verify alice, same finger: +(-?\d+)", out).group(1))
        other = int(re.search(r"verify alice, other finger: +(-?\d+)", out).group(1))
        check(same >= 60 > other, f"verify scores {same} and {other}")
        check(re.search(r"identify same finger: +alice \(\d+\)", out), "same finger not identified")
        check(re.search(r"identify other finger: +nobody", out), "other finger identified")
        check("verify bob: -300, " in out, "unknown user not reported as -300")


if __name__ == "__main__":
    main()
