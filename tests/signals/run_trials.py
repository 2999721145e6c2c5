#!/usr/bin/env python3
"""Trials of a break or termination that comes in while a script waits.

Each case runs a script that waits (for a started program, the command processor, or a read of
a pipe that stays open) and sends a signal to the whole process group while it waits, as a
terminal or a service manager does. The interpreter runs pinned to one processor, where the
thread that sees the wait end and the thread that takes the signal would otherwise race. Every
trial must end the same way: a termination with status 255, Ctrl-C with "^C" and status 0, and
never with the statement after the wait run.

    run_trials.py --interpreter PROGRAM [--trials N] [--timeout-scale F] [CASE...]

Prints one line per case with the trials run and lost, and exits 1 when any trial was lost.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# name: (script, signal, expected status, text standard output must hold, what feeds stdin)
CASES = {
    "term_spawn": ('spawn(P_WAIT, "sleep", "3");', signal.SIGTERM, 255, None, "null"),
    "hup_spawn": ('spawn(P_WAIT, "sleep", "3");', signal.SIGHUP, 255, None, "null"),
    "int_spawn": ('spawn(P_WAIT, "sleep", "3");', signal.SIGINT, 0, "^C", "null"),
    "term_system": ('system("sleep 3");', signal.SIGTERM, 255, None, "null"),
    "int_system": ('system("sleep 3");', signal.SIGINT, 0, "^C", "null"),
    "term_read": ('line = ""; fgets(line, 100, stdin);', signal.SIGTERM, 255, None, "pipe"),
    "int_read": ('line = ""; fgets(line, 100, stdin);', signal.SIGINT, 0, "^C", "pipe"),
}

SCRIPT = 'fclose(fopen("ready", "w"));\n%s\nprintf("after the wait\\n");\n'


def processor_for_trials():
    """One processor this process may run on: the last one, away from the usual first choice."""
    if shutil.which("taskset") is None:
        return None
    try:
        return sorted(os.sched_getaffinity(0))[-1]
    except (AttributeError, OSError):
        return None


def group_has_sleeper(pgid):
    """Whether a process of the group is the started sleep (so the interpreter waits for it)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid pgrp ...
        close = stat.rfind(")")
        comm = stat[stat.find("(") + 1:close]
        fields = stat[close + 2:].split()
        if len(fields) > 2 and int(fields[2]) == pgid and comm == "sleep":
            return True
    return False


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return False


def run_trial(program, cpu, case, scale):
    code, number, status_wanted, stdout_wanted, feed = case
    with tempfile.TemporaryDirectory(prefix="qel-signal-") as tmp:
        script = os.path.join(tmp, "wait.qel")
        with open(script, "w") as f:
            f.write(SCRIPT % code)
        command = [program, "wait.qel"]
        if cpu is not None:
            command = ["taskset", "-c", str(cpu)] + command
        stdin = subprocess.PIPE if feed == "pipe" else subprocess.DEVNULL
        out_path = os.path.join(tmp, "stdout")
        problems = []
        # Output goes to a file and the pipe on stdin stays open until the end: its end would be
        # input, and the read must end by the signal alone.
        with open(out_path, "wb") as out_file:
            proc = subprocess.Popen(command, cwd=tmp, stdin=stdin, stdout=out_file,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            ready = os.path.join(tmp, "ready")
            if not wait_until(lambda: os.path.exists(ready), 20 * scale):
                problems.append("the script never reached its wait")
            elif "sleep" in code:
                if not wait_until(lambda: group_has_sleeper(proc.pid), 5 * scale):
                    problems.append("the started program never showed")
            else:
                time.sleep(0.05)  # the read is reached at once; a signal before it ends it too
            os.killpg(proc.pid, number)
            proc.wait(timeout=20 * scale)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            problems.append("still running %g s after the signal" % (20 * scale))
        finally:
            if proc.stdin:
                proc.stdin.close()
        with open(out_path, "rb") as f:
            out = f.read()
        out = out.decode("latin-1")
        if proc.returncode != status_wanted:
            problems.append("status %s, not %d" % (proc.returncode, status_wanted))
        if "after the wait" in out:
            problems.append("the statement after the wait ran")
        if stdout_wanted and stdout_wanted not in out:
            problems.append("no %r on standard output" % stdout_wanted)
        return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interpreter", required=True)
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--timeout-scale", type=float, default=1.0)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    names = args.cases or list(CASES)
    for name in names:
        if name not in CASES:
            print("no such case: %s (cases: %s)" % (name, ", ".join(CASES)))
            return 2
    cpu = processor_for_trials()
    program = os.path.abspath(args.interpreter)
    lost_any = False
    for name in names:
        lost = []
        for trial in range(args.trials):
            problems = run_trial(program, cpu, CASES[name], args.timeout_scale)
            if problems:
                lost.append("trial %d: %s" % (trial + 1, "; ".join(problems)))
        print("%s: %d trials, %d lost" % (name, args.trials, len(lost)))
        for line in lost:
            print("  " + line)
        lost_any = lost_any or bool(lost)
    return 1 if lost_any else 0


if __name__ == "__main__":
    sys.exit(main())
