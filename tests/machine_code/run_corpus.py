#!/usr/bin/env python3
"""The machine-code scripts of the fuzz corpus, each run several times: every run must end the
same way (output, messages, status), and in a sanitizer build none may report a fault or a
leak (the leak checker is on unless ASAN_OPTIONS says otherwise).

    run_corpus.py --interpreter PROGRAM [--runs N] [--timeout-scale F] [--show]

A script of the corpus is machine code when it calls asm. Each runs as FUZZ.QEL in a scratch
directory, as the script fuzz targets run their inputs, and gets a termination signal after a
few seconds, so code that never returns ends the run too. Exits 1 when any script failed.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus",
                      "script")
SANITIZER_REPORTS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:")


def machine_code_scripts():
    for name in sorted(os.listdir(CORPUS)):
        path = os.path.join(CORPUS, name)
        with open(path, "rb") as f:
            if b"asm(" in f.read():
                yield name, path


def run_once(program, path, scale):
    with tempfile.TemporaryDirectory(prefix="qel-asm-") as work:
        with open(path, "rb") as source, open(os.path.join(work, "FUZZ.QEL"), "wb") as script:
            script.write(source.read())
        proc = subprocess.Popen([program, "FUZZ.QEL"], cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(timeout=3 * scale)
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGTERM)
            try:
                out, err = proc.communicate(timeout=30 * scale)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                return None
        return proc.returncode, out, err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interpreter", required=True)
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--timeout-scale", type=float, default=1.0)
    parser.add_argument("--show", action="store_true", help="print what each script gave")
    args = parser.parse_args()
    os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
    program = os.path.abspath(args.interpreter)
    scripts = list(machine_code_scripts())
    if not scripts:
        print("the corpus holds no machine-code scripts")
        return 1
    failed = False
    for name, path in scripts:
        results = [run_once(program, path, args.timeout_scale) for _ in range(args.runs)]
        problems = []
        if any(result is None for result in results):
            problems.append("a run did not end within %g s of the termination" % (30 * args.timeout_scale))
        else:
            if any(result != results[0] for result in results[1:]):
                problems.append("the runs ended differently: %r" % sorted(set(results)))
            for status, out, err in results:
                if any(report in err for report in SANITIZER_REPORTS):
                    problems.append("a sanitizer reported:\n" + err.decode("latin-1"))
                    break
        print("%s: %d runs, %s" % (name, args.runs, "FAILED" if problems else "the same"))
        if args.show and results[0] is not None:
            status, out, err = results[0]
            print("  status %d, out %r, err %r" % (status, out, err))
        for line in problems:
            print("  " + line)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
