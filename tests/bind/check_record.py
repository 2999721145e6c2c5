#!/usr/bin/env python3
"""The BindStats record of each program file: present exactly once, and patched by /BIND=.

Usage: check_record.py PROGRAM...

For every program: the 18 bytes of the unbound record (two zero fields and "BindStats" with its
zero byte) occur exactly once in the file. The program then binds a small script in a temporary
directory; the bound file holds no unbound record, its record's fields name the appended data
(offset = size of the program, length = the rest of the file), everything before the data is
the program byte for byte apart from those 8 bytes, it has the execute bits, and it runs its
script with its own command line as arguments.
"""
import os
import subprocess
import sys
import tempfile

MARKER = b"BindStats\0"
UNBOUND = b"\0" * 8 + MARKER
SCRIPT = 'main(argc, argv) { printf("%d %s\\n", argc, argv[2]); return 3; }\n'


def fail(program, message):
    print(f"FAIL {program}: {message}")
    return 1


def check(program):
    program = os.path.abspath(program)
    with open(program, "rb") as f:
        original = f.read()
    if original.count(UNBOUND) != 1:
        return fail(program, f"the unbound record occurs {original.count(UNBOUND)} times")
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "s.qel"), "w") as f:
            f.write(SCRIPT)
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")}
        run = subprocess.run([program, "/BIND=OUT", "s.qel"], cwd=directory, env=env, capture_output=True)
        if run.returncode != 0 or run.stdout:
            return fail(program, f"binding gave {run.returncode}, output {run.stdout!r} {run.stderr!r}")
        bound_path = os.path.join(directory, "OUT.exe")
        with open(bound_path, "rb") as f:
            bound = f.read()
        # The patched record stands where the unbound one stood (a debug build may hold the
        # record's type name elsewhere, so the marker alone is not searched).
        at = original.index(UNBOUND)
        if bound.count(UNBOUND) != 0 or bound[at + 8:at + 18] != MARKER:
            return fail(program, "the bound file does not hold the patched record in its place")
        offset = int.from_bytes(bound[at:at + 4], "little")
        length = int.from_bytes(bound[at + 4:at + 8], "little")
        if offset != len(original) or length != len(bound) - len(original) or length == 0:
            return fail(program, f"record fields {offset} {length} for sizes {len(original)} {len(bound)}")
        if bound[:at] != original[:at] or bound[at + 8:offset] != original[at + 8:]:
            return fail(program, "the copy differs from the program outside the record")
        if not os.access(bound_path, os.X_OK):
            return fail(program, "the bound file cannot be executed")
        run = subprocess.run([bound_path, "a", "b c"], cwd=directory, env=env, capture_output=True)
        if run.returncode != 3 or run.stdout.replace(b"\r", b"") != b"3 b c\n":
            return fail(program, f"the bound program gave {run.returncode} {run.stdout!r} {run.stderr!r}")
    print(f"PASS {program}")
    return 0


def main():
    failures = sum(check(program) for program in sys.argv[1:])
    print(f"{len(sys.argv) - 1 - failures} passed, {failures} failed")
    return 1 if failures or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
