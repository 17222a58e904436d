#!/usr/bin/env python3
"""Checks that the subsystems of src/ depend on each other only downwards.

LAYERS below is the one statement of the allowed layering: each subsystem
(a folder of src/) with the subsystems it may use. Two checks read it:

* includes: every `#include "folder/..."` line of a source or header under
  src/ must name its own folder or an allowed one (the public "qmfv.h" is
  allowed everywhere);
* calls (with --objects): every function or table a compiled file of
  src/ uses from another subsystem, read from the objects with nm, must come
  from an allowed subsystem, and the file must include a header of that
  subsystem, so that the include lines show every real dependency.

--self-test runs both checks on small made-up trees and fails unless a good
tree passes and each faulty one is refused.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# Subsystem -> the subsystems it may use. Engine on top; detector and the
# three feature extractors in the middle, side by side (none uses another);
# image processing, the image library and the utilities at the bottom.
LAYERS = {
    "engine": {"detect", "gabor", "vein", "lbp", "imgproc", "imagelib", "util"},
    "detect": {"imgproc", "imagelib", "util"},
    "gabor": {"imgproc", "imagelib", "util"},
    "vein": {"imgproc", "imagelib", "util"},
    "lbp": {"imgproc", "imagelib", "util"},
    "imgproc": {"imagelib", "util"},
    "imagelib": {"util"},
    "util": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(src):
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if f.endswith((".cpp", ".h")):
                path = os.path.join(root, f)
                yield os.path.relpath(path, src).replace(os.sep, "/"), path


def subsystem(rel):
    return rel.split("/", 1)[0] if "/" in rel else None


def check_includes(src):
    faults = []
    includes = {}
    for rel, path in sources(src):
        own = subsystem(rel)
        with open(path, encoding="utf-8", errors="replace") as fh:
            names = INCLUDE.findall(fh.read())
        includes[rel] = names
        if own not in LAYERS:
            faults.append(f"{rel}: folder '{own}' is not in the layer table")
            continue
        for name in names:
            target = subsystem(name)
            if target is None or target == own:
                continue
            if target not in LAYERS:
                faults.append(f"{rel}: includes \"{name}\" from unknown folder '{target}'")
            elif target not in LAYERS[own]:
                faults.append(f"{rel}: includes \"{name}\": {own} may not use {target}")
    return faults, includes


def nm_symbols(obj):
    out = subprocess.run(["nm", obj], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TDRBVW":
            defined.add(parts[2])
        elif len(parts) == 2 and parts[0] == "U":
            undefined.add(parts[1])
    return defined, undefined


def check_calls(objdir, includes):
    """objdir holds <folder>/<file>.cpp.o (or .o) for each source of src/."""
    defs, uses = {}, {}
    for root, _, files in os.walk(objdir):
        for f in files:
            if not f.endswith(".o"):
                continue
            path = os.path.join(root, f)
            rel = os.path.relpath(path, objdir).replace(os.sep, "/")
            rel = re.sub(r"(\.cpp)?\.o$", ".cpp", rel)
            d, u = nm_symbols(path)
            for s in d:
                defs.setdefault(s, rel)
            uses[rel] = u
    if not uses:
        return [f"no objects under {objdir}"]
    faults = []
    for rel, used in sorted(uses.items()):
        own = subsystem(rel)
        if own not in LAYERS:
            continue
        included = {subsystem(n) for n in includes.get(rel, [])}
        missing = {}
        for s in used:
            target = subsystem(defs.get(s, ""))
            if target is None or target == own:
                continue
            if target not in LAYERS[own]:
                faults.append(f"{rel}: uses {s} of {defs[s]}: {own} may not use {target}")
            elif target not in included:
                missing.setdefault(target, []).append(s)
        for target, names in sorted(missing.items()):
            faults.append(f"{rel}: uses {', '.join(sorted(names)[:4])} of {target} "
                          f"without including a header of src/{target}")
    return faults


def run(src, objdir):
    faults, includes = check_includes(src)
    if objdir:
        faults += check_calls(objdir, includes)
    return faults


def self_test(cxx):
    scratch = tempfile.TemporaryDirectory()

    def tree(files):
        d = tempfile.mkdtemp(dir=scratch.name)
        for rel, text in files.items():
            p = os.path.join(d, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as fh:
                fh.write(text)
        return d

    def objects(src):
        out = tempfile.mkdtemp(dir=scratch.name)
        for rel, path in sources(src):
            if rel.endswith(".cpp"):
                o = os.path.join(out, rel + ".o")
                os.makedirs(os.path.dirname(o), exist_ok=True)
                subprocess.run([cxx, "-c", "-I", src, path, "-o", o], check=True)
        return out

    base = {
        "imgproc/scale.h": "#pragma once\nint halve(int v);\n",
        "imgproc/scale.cpp": '#include "imgproc/scale.h"\nint halve(int v) { return v / 2; }\n',
        "gabor/code.cpp": '#include "imgproc/scale.h"\nint code(int v) { return halve(v); }\n',
    }
    cases = [
        ("good tree", {}, False),
        ("upward include",
         {"gabor/x.h": "#pragma once\n", "imgproc/up.cpp": '#include "gabor/x.h"\n'}, True),
        ("sideways include",
         {"lbp/lbp.h": "#pragma once\n", "vein/side.cpp": '#include "lbp/lbp.h"\n'}, True),
        ("folder outside the table", {"extra/x.cpp": "\n"}, True),
        ("call without include",
         {"gabor/code.cpp": "int halve(int v);\nint code(int v) { return halve(v); }\n"}, True),
        ("upward call",
         {"imgproc/up.cpp": "int code(int v);\nint up(int v) { return code(v); }\n"}, True),
    ]
    ok = True
    for name, change, should_fail in cases:
        files = dict(base)
        files.update(change)
        src = tree(files)
        faults = run(src, objects(src))
        if bool(faults) != should_fail:
            ok = False
            print(f"self-test '{name}': expected {'faults' if should_fail else 'none'}, got {faults}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--src", help="the src/ folder")
    ap.add_argument("--objects", help="folder of the compiled objects of src/ (mirrors src/)")
    ap.add_argument("--self-test", action="store_true")
    ap.add_argument("--cxx", default="c++", help="compiler for --self-test")
    args = ap.parse_args()
    if args.self_test:
        return 0 if self_test(args.cxx) else 1
    if not args.src:
        ap.error("--src is required")
    faults = run(args.src, args.objects)
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} layering fault(s); the allowed layering is LAYERS in {__file__}")
        return 1
    print("layering holds: engine > detect, gabor, vein, lbp > imgproc > imagelib > util")
    return 0


if __name__ == "__main__":
    sys.exit(main())
