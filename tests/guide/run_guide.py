#!/usr/bin/env python3
"""Holds the examples of a Markdown document (docs/guide.md) to the interpreter's real output.

Usage:
    run_guide.py --interpreter PATH [--edition 32|16] [--timeout-scale F] DOCUMENT

A runnable example is a fenced block opened with ```qel and followed, with nothing but blank
lines between, by a fenced block opened with ```output. The code is written to example.qel in a
fresh directory and run there as `INTERPRETER example.qel`, with a clean environment and empty
standard input; what it writes to standard output and standard error, as one stream, with CR
and BEL bytes removed, must be the output block.

Words after "qel" on the opening line: "32" or "16" runs the example in that edition only;
"norun" marks an example that cannot run here (it waits for keys, needs a terminal, starts
programs of the reader's machine), which is shown but not run.

Exit status: 0 when every example passed, 1 when one failed, 2 on a usage error, 77 when the
document holds no runnable example for the edition.
"""

import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
TIMEOUT = 20.0
# A fence may be indented, inside a list item; the block's lines then carry that indentation.
FENCE = re.compile(r"^( *)(```+)\s*(\S*)(.*)$")


def fenced_blocks(lines):
    """(first line number, info word, other words, text, last line index) of every fenced block."""
    blocks = []
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, fence = match.group(1), match.group(2)
        info, words = match.group(3), match.group(4).split()
        first = i + 1
        i += 1
        body = []
        while i < len(lines) and not lines[i].lstrip(" ").startswith(fence):
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip(" "))
            i += 1
        blocks.append((first, info, words, "".join(body), i))
        i += 1
    return blocks


def examples(path):
    """(line, editions or None, norun, code, expected output) of each code-and-output pair."""
    lines = Path(path).read_text(encoding="utf-8").splitlines(keepends=True)
    blocks = fenced_blocks(lines)
    found = []
    for block, following in zip(blocks, blocks[1:]):
        line, info, words, code, end = block
        if info != "qel" or following[1] != "output":
            continue
        if any(text.strip() for text in lines[end + 1:following[0] - 1]):
            continue
        editions = {w for w in words if w in ("32", "16")} or None
        found.append((line, editions, "norun" in words, code, following[3]))
    return found


def run_example(interpreter, code, timeout):
    with tempfile.TemporaryDirectory(prefix="qelguide-") as work:
        Path(work, "example.qel").write_text(code, encoding="utf-8")
        env = {"PATH": "/usr/bin:/bin"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "QEL_TOKEN_WALK"):
            if name in os.environ:
                env[name] = os.environ[name]
        try:
            done = subprocess.run([os.path.abspath(interpreter), "example.qel"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.replace(b"\r", b"").replace(b"\a", b"").decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--interpreter", required=True)
    parser.add_argument("--edition", choices=("32", "16"), default="32")
    parser.add_argument("--timeout-scale", type=float, default=1.0)
    parser.add_argument("document")
    args = parser.parse_args()
    if not os.access(args.interpreter, os.X_OK):
        print("run_guide.py: no interpreter at %s" % args.interpreter, file=sys.stderr)
        return 2
    passed = failed = not_run = 0
    for line, editions, norun, code, expected in examples(args.document):
        if editions and args.edition not in editions:
            continue
        if norun:
            not_run += 1
            continue
        actual = run_example(args.interpreter, code, TIMEOUT * args.timeout_scale)
        where = "%s:%d" % (args.document, line)
        if actual == expected:
            passed += 1
            continue
        failed += 1
        print("FAIL %s" % where)
        if actual is None:
            print("    the example did not end within %g s" % (TIMEOUT * args.timeout_scale))
            continue
        for diff_line in difflib.unified_diff(expected.splitlines(), actual.splitlines(),
                                              "guide", "interpreter", lineterm=""):
            print("    " + diff_line)
    print("%d examples passed, %d failed, %d marked as not runnable" % (passed, failed, not_run))
    if failed:
        return 1
    return 0 if passed else SKIP


if __name__ == "__main__":
    sys.exit(main())
