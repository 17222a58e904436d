#!/usr/bin/env python3
"""Command-line behaviour shared by the tools.

    check_tools.py VERSION CASE NAME=PATH...

Cases:
  help_version  every tool answers --help with its usage on standard output
                and status 0, and --version with "NAME (qmfv) VERSION".
  progress      qmfvdemo writes carriage-return progress only on a terminal:
                into a pipe it writes the final count as a whole line.
  answers_only  the tools' standard output carries their answers, not the
                engine's diagnostics lines.
  demo_words    the demo's video lines say in words what happened, without
                the engine's raw result numbers.
"""
import os
import pty
import re
import subprocess
import sys
import tempfile


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)


def check(cond, msg):
    if not cond:
        print("FAIL:", msg)
        sys.exit(1)


def fingers(tools, folder, n=3, captures=2):
    r = run([tools["fvsynth"], "--fingers", str(n), "--captures", str(captures),
             "--seed", "7", "--out", folder])
    check(r.returncode == 0, "fvsynth failed: " + r.stderr)
    return sorted(os.path.join(folder, f) for f in os.listdir(folder))


def help_version(version, tools):
    for name, path in sorted(tools.items()):
        for flag in ("--help", "-h"):
            r = run([path, flag])
            check(r.returncode == 0, f"{name} {flag}: status {r.returncode}, stderr {r.stderr!r}")
            check("usage" in r.stdout.lower(), f"{name} {flag}: no usage on stdout: {r.stdout!r}")
            check(r.stderr == "", f"{name} {flag}: wrote to stderr: {r.stderr!r}")
        r = run([path, "--version"])
        check(r.returncode == 0, f"{name} --version: status {r.returncode}")
        check(re.fullmatch(re.escape(name) + r" \(qmfv\) " + re.escape(version) + r", engine \S.*\n",
                           r.stdout) is not None, f"{name} --version: {r.stdout!r}")
        print(name, "ok:", r.stdout.strip())


def progress(tools):
    with tempfile.TemporaryDirectory() as d:
        cmd = [tools["qmfvdemo"], "--out", d, "--fingers", "3", "--captures", "2", "--video", "0"]
        r = run(cmd)
        check(r.returncode == 0, "qmfvdemo failed: " + r.stderr)
        check("\r" not in r.stderr, f"carriage returns into a pipe: {r.stderr!r}")
        check("extracted 3 / 3 fingers\n" in r.stderr, f"no final count line: {r.stderr!r}")
        check("extracted 1 / 3" not in r.stderr, f"intermediate counts into a pipe: {r.stderr!r}")
        # On a terminal the count is rewritten in place.
        master, slave = pty.openpty()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        out = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        check(p.wait(timeout=300) == 0, "qmfvdemo on a terminal failed")
        check(b"\rextracted 1 / 3 fingers\rextracted 2 / 3" in out.replace(b"\r\n", b"\n"),
              f"no in-place progress on a terminal: {out!r}")
    print("progress ok")


def answers_only(tools):
    with tempfile.TemporaryDirectory() as d:
        imgs = os.path.join(d, "imgs")
        os.mkdir(imgs)
        files = fingers(tools, imgs, n=1, captures=1)
        env = dict(os.environ)
        env.pop("QMFV_DIAGNOSTICS", None)
        r = run([tools["fvnorm"], files[0], os.path.join(d, "norm")], env=env)
        check(r.returncode == 0, "fvnorm failed: " + r.stderr)
        lines = r.stdout.splitlines()
        check(len(lines) == 1 and lines[0].startswith(files[0] + ": DDetect 0,"),
              f"fvnorm stdout is not its one answer line: {r.stdout!r}")
        out = os.path.join(d, "demo")
        r = run([tools["qmfvdemo"], "--out", out, "--fingers", "3", "--captures", "2", "--video", "0"],
                env=env)
        check(r.returncode == 0, "qmfvdemo failed: " + r.stderr)
        check(r.stdout.startswith("qmfv "), f"qmfvdemo stdout: {r.stdout[:200]!r}")
        check("qmfv_extract" not in r.stdout, "engine lines on qmfvdemo's stdout")
        with open(os.path.join(out, "engine.log")) as f:
            check("qmfv_extract" in f.read(), "the engine's lines are not in the log")
    print("answers_only ok")


def demo_words(tools):
    with tempfile.TemporaryDirectory() as d:
        r = run([tools["qmfvdemo"], "--out", d, "--fingers", "3", "--captures", "2", "--video", "2"])
        check(r.returncode == 0, "qmfvdemo failed: " + r.stderr)
        video = r.stdout[r.stdout.index("video mode:"):]
        print(video)
        for raw in ("(2)", "(3)", "(2 or 3)", "decided;", "(until full, 3)"):
            check(raw not in video, f"raw result code {raw!r} in the video lines")
        for words in ("enrolment: 2 of 2 sequences were stored as a user",
                      "verification, same finger: ", "ended with a sure match (score of 80 or more)",
                      "verification, other finger: ", "were refused: ten frames scored without a sure match",
                      "wrongly accepted as a sure match", "identification: ", "named a user"):
            check(words in video, f"{words!r} missing from the video lines")
    print("demo_words ok")


def main():
    version, case = sys.argv[1], sys.argv[2]
    tools = dict(a.split("=", 1) for a in sys.argv[3:])
    {"help_version": lambda: help_version(version, tools),
     "progress": lambda: progress(tools),
     "answers_only": lambda: answers_only(tools),
     "demo_words": lambda: demo_words(tools)}[case]()


if __name__ == "__main__":
    main()
