#!/usr/bin/env python3
"""Checks that libqmfv.so exports exactly what include/qmfv.h declares.

The header is run through the C preprocessor with QMFV_API replaced by a
marker, so that declarations generated from type-word lists count too. Every
marked name must be defined and exported by the library, and the library must
export nothing else (no C++ symbols, no internal helpers). With --node, every
exported name must also be bound to that symbol-version node (name@@NODE).
"""
import argparse
import re
import subprocess
import sys


def declared(cc, header, includes):
    out = subprocess.run([cc, "-E", "-P", "-x", "c", "-DQMFV_EXPORT_SCAN",
                          "-DQMFV_EXPORT_MARK=__qmfv_export_mark__"]
                         + ["-I" + d for d in includes] + [header],
                         check=True, capture_output=True, text=True).stdout
    names = set()
    for m in re.finditer(r"__qmfv_export_mark__", out):
        rest = out[m.end():]
        # The declared name is the last identifier before the first '(' , '['
        # or ';' at parenthesis depth 0 (function pointers are not exported).
        depth = 0
        last = None
        for tok in re.finditer(r"[A-Za-z_]\w*|[()\[;=]", rest):
            t = tok.group(0)
            if t == "(":
                if depth == 0 and last:
                    break
                depth += 1
            elif t == ")":
                depth -= 1
            elif t in "[;=" and depth == 0:
                break
            elif depth == 0 and t not in ("const", "extern", "unsigned", "signed", "struct"):
                last = t
        if last:
            names.add(last)
    return names


def exported(lib):
    """Exported names, each with its version node ("" when unversioned)."""
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in "TtDdBbRrVvWwGgSs":
            name, _, node = parts[2].partition("@")
            names[name] = node.lstrip("@")
    for n in ("_init", "_fini", "__bss_start", "_edata", "_end"):
        names.pop(n, None)
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cc", required=True)
    ap.add_argument("--header", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--include", action="append", default=[],
                    help="include folder for the header's own includes")
    ap.add_argument("--node", help="symbol-version node every export must carry")
    a = ap.parse_args()
    want = declared(a.cc, a.header, a.include)
    nodes = exported(a.lib)
    have = set(nodes)
    missing = sorted(want - have)
    extra = sorted(have - want)
    unversioned = sorted(n for n in have if a.node and nodes[n] != a.node)
    for n in missing:
        print("declared but not exported:", n)
    for n in extra:
        print("exported but not declared:", n)
    for n in unversioned:
        print(f"not bound to {a.node}:", n, nodes[n] or "(no version)")
    print(f"{len(want)} declared, {len(have)} exported")
    return 1 if (missing or extra or unversioned) else 0


if __name__ == "__main__":
    sys.exit(main())
