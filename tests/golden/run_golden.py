#!/usr/bin/env python3
"""Runs golden test cases (.qeltest files) against a Qel interpreter.

Usage:
    run_golden.py --interpreter PATH [--edition 32|16] [--keep] [--timeout-scale F] CASE_OR_DIR...

Each case runs in a fresh temporary directory (the interpreter's working directory) with a
clean environment. The file format is described in tests/README.md. Exit status: 0 when every
case passed (skipped cases allowed), 1 when a case failed, 2 on a usage error, 77 when every
case given was skipped (CTest's SKIP_RETURN_CODE).
"""

import argparse
import difflib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SKIP = 77
DEFAULT_TIMEOUT = 20.0
# A pipe holds at least this much without a reader (Linux gives 64 KiB).
PREFILLED_STDIN_LIMIT = 60 * 1024
CLEAN_PATH = "/usr/bin:/bin"
# Passed through from the runner's environment so that sanitizer builds report as configured and
# the token-walk runs of the suite reach the interpreter.
PASS_THROUGH_ENV = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "QEL_TOKEN_WALK")
# The repository, from which "=== copy" takes its files.
REPOSITORY = Path(__file__).resolve().parents[2]

# Section name -> flags allowed in its header (besides its arguments).
TEXT_FLAGS = {"nonl", "crlf", "escapes", "bytes"}
STREAM_FLAGS = TEXT_FLAGS | {"raw"}
SECTIONS = {
    "script": TEXT_FLAGS,
    "file": TEXT_FLAGS,
    "dir": set(),
    "args": set(),
    "env": set(),
    "stdin": TEXT_FLAGS,
    "stdout": STREAM_FLAGS,
    "stderr": STREAM_FLAGS,
    "stdout-contains": {"escapes"},
    "stderr-contains": {"escapes"},
    "status": set(),
    "editions": set(),
    "timeout": set(),
    "check": TEXT_FLAGS,
    "copy": set(),
    "requires": set(),
    "signal": set(),
}
# Header word counts (excluding flags): (min, max) positional arguments.
SECTION_ARGS = {
    "script": (0, 1), "file": (1, 1), "dir": (1, 1), "check": (1, 1),
    "status": (1, 1), "timeout": (1, 1), "editions": (1, 2),
    "copy": (1, 2), "requires": (1, 8),
    "signal": (1, 3),
}

ESCAPES = {b"\\": b"\\", b"a": b"\a", b"b": b"\b", b"t": b"\t", b"n": b"\n", b"r": b"\r",
           b"f": b"\f", b"v": b"\v", b"0": b"\0", b"e": b"\x1b"}

# How control characters appear in diffs (the notation of the escapes flag).
SHOWN = {v.decode(): "\\" + k.decode() for k, v in ESCAPES.items() if k != b"\\"}


class CaseError(Exception):
    """The case file itself is malformed."""


def split_words(text):
    """Splits like a POSIX shell, except that backslash is an ordinary character (DOS paths)."""
    lexer = shlex.shlex(text, posix=True)
    lexer.whitespace_split = True
    lexer.commenters = ""
    lexer.escape = ""
    return list(lexer)


def decode_escapes(data):
    """Decodes \\\\ \\a \\b \\t \\n \\r \\f \\v \\0 \\e and \\xHH in bytes."""
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i:i + 1]
        if c != b"\\":
            out += c
            i += 1
            continue
        nxt = data[i + 1:i + 2]
        if nxt in ESCAPES:
            out += ESCAPES[nxt]
            i += 2
        elif nxt == b"x" and re.fullmatch(rb"[0-9A-Fa-f]{2}", data[i + 2:i + 4]):
            out.append(int(data[i + 2:i + 4], 16))
            i += 4
        else:
            raise CaseError("unknown escape %s" % data[i:i + 2].decode("utf-8", "replace"))
    return bytes(out)


class Section:
    def __init__(self, name, words, flags, line_no):
        self.name, self.words, self.flags, self.line_no = name, words, flags, line_no
        self.lines = []

    def raw_text(self):
        """The section's lines; every line ends in LF (also the last one of the file)."""
        return "".join(line if line.endswith("\n") else line + "\n" for line in self.lines)

    def data(self):
        """The section's text as bytes with its flags applied: nonl, crlf, then escapes."""
        text = self.raw_text()
        if "nonl" in self.flags and text.endswith("\n"):
            text = text[:-1]
        data = text.encode("utf-8")
        if "crlf" in self.flags:
            data = data.replace(b"\n", b"\r\n")
        if self.flags & {"escapes", "bytes"}:
            try:
                data = decode_escapes(data)
            except CaseError as e:
                raise CaseError("%s: %s" % (self.where(), e))
        return data

    def where(self):
        return "line %d (=== %s)" % (self.line_no, self.name)


def parse_case(path):
    text = Path(path).read_text(encoding="utf-8")
    sections = []
    for line_no, line in enumerate(text.splitlines(keepends=True), 1):
        if line.startswith("=== "):
            words = split_words(line[4:])
            if not words:
                raise CaseError("line %d: section header without a name" % line_no)
            name = words[0]
            if name not in SECTIONS:
                raise CaseError("line %d: unknown section %r" % (line_no, name))
            allowed = SECTIONS[name]
            args = [w for w in words[1:] if w not in allowed]
            flags = {w for w in words[1:] if w in allowed}
            lo, hi = SECTION_ARGS.get(name, (0, 0))
            if not lo <= len(args) <= hi:
                raise CaseError("line %d: '=== %s' takes %s argument(s), got %r"
                                % (line_no, name, lo if lo == hi else "%d-%d" % (lo, hi), args))
            sections.append(Section(name, args, flags, line_no))
        elif sections:
            sections[-1].lines.append(line)
        # Lines before the first section are comments.
    return sections


class Case:
    """A parsed case file with defaults filled in."""

    def __init__(self, path):
        self.path = Path(path)
        sections = parse_case(path)
        self.script = None  # (name, bytes)
        self.files = []  # (relative path, bytes)
        self.dirs = []
        self.args = None
        self.env = []
        self.stdin = None
        self.streams = {"stdout": None, "stderr": None}  # Section or None
        self.contains = {"stdout": [], "stderr": []}
        self.status = 0
        self.editions = None
        self.timeout = DEFAULT_TIMEOUT
        self.checks = []  # Section
        self.requires = []  # features the interpreter must have, else the case is skipped
        self.signals = []  # (signal number, delay in seconds, file to wait for or None)
        single = set()
        for s in sections:
            if s.name not in ("file", "dir", "check", "copy", "stdout-contains", "stderr-contains", "signal"):
                if s.name in single:
                    raise CaseError("%s: section given twice" % s.where())
                single.add(s.name)
            if s.name == "script":
                name = s.words[0] if s.words else "test.qel"
                self.script = (safe_relative(name, s), s.data())
            elif s.name == "file":
                self.files.append((safe_relative(s.words[0], s), s.data()))
            elif s.name == "dir":
                self.dirs.append(safe_relative(s.words[0], s))
            elif s.name == "copy":
                source = REPOSITORY / safe_relative(s.words[0], s)
                if not source.is_file():
                    raise CaseError("%s: no file %s in the repository" % (s.where(), s.words[0]))
                target = safe_relative(s.words[1] if len(s.words) > 1 else source.name, s)
                self.files.append((target, source.read_bytes()))
            elif s.name == "requires":
                self.requires = s.words
            elif s.name == "args":
                self.args = split_words(s.raw_text())
            elif s.name == "env":
                for line in s.raw_text().splitlines():
                    if not line.strip():
                        continue
                    if line.startswith("-"):
                        self.env.append((line[1:].strip(), None))
                    elif "=" in line:
                        name, value = line.split("=", 1)
                        self.env.append((name, value))
                    else:
                        raise CaseError("%s: expected NAME=VALUE or -NAME, got %r" % (s.where(), line))
            elif s.name == "stdin":
                self.stdin = s.data()
            elif s.name in ("stdout", "stderr"):
                self.streams[s.name] = s
            elif s.name in ("stdout-contains", "stderr-contains"):
                stream = s.name.split("-")[0]
                for line in s.raw_text().splitlines():
                    if line:
                        data = line.encode("utf-8")
                        if "escapes" in s.flags:
                            try:
                                data = decode_escapes(data)
                            except CaseError as e:
                                raise CaseError("%s: %s" % (s.where(), e))
                        self.contains[stream].append(data)
            elif s.name == "status":
                try:
                    self.status = int(s.words[0])
                except ValueError:
                    raise CaseError("%s: not a number: %r" % (s.where(), s.words[0]))
            elif s.name == "editions":
                if any(w not in ("16", "32") for w in s.words):
                    raise CaseError("%s: editions are 16 and 32" % s.where())
                self.editions = set(s.words)
            elif s.name == "timeout":
                try:
                    self.timeout = float(s.words[0])
                except ValueError:
                    raise CaseError("%s: not a number: %r" % (s.where(), s.words[0]))
            elif s.name == "check":
                safe_relative(s.words[0], s)
                self.checks.append(s)
            elif s.name == "signal":
                name = s.words[0].upper()
                number = getattr(signal, name if name.startswith("SIG") else "SIG" + name, None)
                if not isinstance(number, int):
                    raise CaseError("%s: not a signal name: %r" % (s.where(), s.words[0]))
                try:
                    delay = float(s.words[1]) if len(s.words) > 1 else 0.2
                except ValueError:
                    raise CaseError("%s: not a number: %r" % (s.where(), s.words[1]))
                wait_for = safe_relative(s.words[2], s) if len(s.words) > 2 else None
                self.signals.append((number, delay, wait_for))
        if self.args is None:
            self.args = [self.script[0]] if self.script else []


def safe_relative(name, section):
    p = Path(name)
    if p.is_absolute() or ".." in p.parts or not p.parts:
        raise CaseError("%s: path must be relative and stay inside the test directory: %r"
                        % (section.where(), name))
    return name


def normalise(data, flags):
    """Actual output as compared: CR bytes removed unless the section is exact (raw or crlf)."""
    if flags & {"raw", "crlf"}:
        return data
    return data.replace(b"\r", b"")


def render_lines(data):
    """Lines for a readable diff: control bytes shown escaped, a missing final LF marked."""
    out = []
    for line in data.splitlines(keepends=True):
        body = line[:-1] if line.endswith(b"\n") else line
        shown = body.decode("utf-8", "backslashreplace")
        shown = "".join(ch if ch == "\t" or ch >= " " and ch != "\x7f" else
                        SHOWN.get(ch, "\\x%02x" % ord(ch)) for ch in shown)
        if not line.endswith(b"\n"):
            shown += "  <no newline at end>"
        out.append(shown + "\n")
    return out


def diff(expected, actual, label):
    lines = difflib.unified_diff(render_lines(expected), render_lines(actual),
                                 "expected " + label, "actual " + label)
    return "".join(lines).rstrip("\n")


def substitute(text, mapping):
    for key, value in mapping.items():
        text = text.replace(key, value)
    return text


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def probe_run(interpreter, args, files=(), stdin=b""):
    """Runs the interpreter in a scratch directory; returns (status, stdout, stderr, directory
    listing after the run)."""
    scratch = tempfile.mkdtemp(prefix="qelprobe-")
    try:
        for name, data in files:
            Path(scratch, name).write_bytes(data)
        env = {"PATH": CLEAN_PATH}
        env.update({n: os.environ[n] for n in PASS_THROUGH_ENV if n in os.environ})
        try:
            proc = subprocess.run([interpreter] + args, cwd=scratch, env=env, input=stdin,
                                  capture_output=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            return -1, b"", b"", []
        return proc.returncode, proc.stdout, proc.stderr, sorted(os.listdir(scratch))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def has_feature(interpreter, feature, cache={}):
    """Whether the interpreter has a feature a case requires: "shell" (the interactive shell
    runs autoload.qel), "bind" (/BIND= writes a program), or the name of a library function
    (called without arguments, it is found: any message but 1403)."""
    key = (interpreter, feature)
    if key not in cache:
        if feature == "shell":
            _, out, _, _ = probe_run(interpreter, [], [("autoload.qel", b'printf("<shell>\\n");\n')],
                                     b"exit\n")
            cache[key] = b"<shell>" in out
        elif feature == "bind":
            _, _, _, listing = probe_run(interpreter, ["/BIND=probe.exe", "probe.qel"],
                                         [("probe.qel", b"x = 1;\n")])
            cache[key] = "probe.exe" in listing
        else:
            status, _, err, _ = probe_run(interpreter, [feature + "()"])
            cache[key] = status != -1 and b"1403:" not in err
    return cache[key]


def send_signals(proc, signals, tmp):
    """Sends each signal in turn: once its file exists (when it names one), after its delay."""
    for number, delay, wait_for in signals:
        while wait_for and not Path(tmp, wait_for).exists() and proc.poll() is None:
            time.sleep(0.01)
        time.sleep(delay)
        if proc.poll() is not None:
            return
        try:
            os.kill(proc.pid, number)
        except ProcessLookupError:
            return


def run_case(case, interpreter, edition, keep, timeout_scale):
    """Returns (result, report) with result 'pass', 'fail' or 'skip'."""
    if edition and case.editions is not None and edition not in case.editions:
        return "skip", "edition %s not in %s" % (edition, " ".join(sorted(case.editions)))
    missing = [f for f in case.requires if not has_feature(interpreter, f)]
    if missing:
        return "skip", "this interpreter does not have %s yet" % ", ".join(missing)
    tmp = os.path.realpath(tempfile.mkdtemp(prefix="qelgold-"))
    try:
        result, report = run_in(case, interpreter, tmp, timeout_scale)
    finally:
        if not keep:
            shutil.rmtree(tmp, ignore_errors=True)
    if keep:
        report = (report + "\n" if report else "") + "kept test directory: %s" % tmp
    return result, report


def run_in(case, interpreter, tmp, timeout_scale):
    dos_tmp = "C:" + tmp.replace("/", "\\")
    mapping = {"@INTERPRETER@": interpreter, "@BINDIR@": os.path.dirname(interpreter),
               "@TESTDIR@": tmp}

    def write(rel, data):
        target = Path(tmp, rel)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)

    for rel in case.dirs:
        Path(tmp, rel).mkdir(parents=True, exist_ok=True)
    for rel, data in case.files:
        write(rel, data)
    if case.script:
        write(*case.script)

    env = {"PATH": CLEAN_PATH}
    for name in PASS_THROUGH_ENV:
        if name in os.environ:
            env[name] = os.environ[name]
    for name, value in case.env:
        if value is None:
            env.pop(name, None)
        else:
            env[name] = substitute(value, mapping)
    argv = [interpreter] + [substitute(a, mapping) for a in case.args]
    timeout = case.timeout * timeout_scale

    report = ["command: cd %s && env -i %s %s" % (
        shlex.quote(tmp), " ".join(shlex.quote("%s=%s" % kv) for kv in sorted(env.items())),
        shlex.join(argv))]
    # Input that fits the pipe's buffer is written and its end closed before the interpreter
    # starts, so the script sees the whole input and its end however the machine schedules the
    # runner (kbhit at the end of piped input must not depend on when the runner got to close).
    stdin, feed = subprocess.DEVNULL, None
    if case.stdin is not None and len(case.stdin) < PREFILLED_STDIN_LIMIT:
        stdin, write_end = os.pipe()
        os.write(write_end, case.stdin)
        os.close(write_end)
    elif case.stdin is not None:
        stdin, feed = subprocess.PIPE, case.stdin
    try:
        proc = subprocess.Popen(argv, cwd=tmp, env=env, start_new_session=True, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        return "fail", "\n".join(report + ["cannot start the interpreter: %s" % e])
    finally:
        if isinstance(stdin, int) and stdin >= 0:
            os.close(stdin)
    timed_out = False
    sender = None
    if case.signals:
        sender = threading.Thread(target=send_signals, args=(proc, case.signals, tmp), daemon=True)
        sender.start()
    try:
        out, err = proc.communicate(feed, timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        kill_group(proc)
        out, err = proc.communicate()
    finally:
        # Programs the script started in the background must not outlive the case.
        kill_group(proc)
        if sender:
            sender.join()
    status = proc.returncode

    def unsubstitute(data):
        return data.replace(tmp.encode(), b"@TESTDIR@").replace(dos_tmp.encode(), b"@DOSTESTDIR@")

    out, err = unsubstitute(out), unsubstitute(err)
    failures = []
    if timed_out:
        failures.append("timed out after %g s (process group killed)" % timeout)
    if not timed_out and status != case.status:
        failures.append("exit status: expected %d, got %d%s" % (
            case.status, status, " (signal %d)" % -status if status < 0 else ""))
    actual = {"stdout": out, "stderr": err}
    for stream in ("stdout", "stderr"):
        section = case.streams[stream]
        flags = section.flags if section else set()
        expected = section.data() if section else b""
        got = normalise(actual[stream], flags)
        if (section or not case.contains[stream]) and got != expected:
            failures.append("%s differs%s:\n%s" % (
                stream, " (exact bytes)" if flags & {"raw", "crlf"} else " (CR removed)",
                diff(expected, got, stream)))
        normalised = normalise(actual[stream], set())
        for needle in case.contains[stream]:
            if needle not in normalised:
                failures.append("%s does not contain %r; %s was:\n%s" % (
                    stream, needle.decode("utf-8", "backslashreplace"), stream,
                    "".join("    " + line for line in render_lines(normalised))))
    for section in case.checks:
        rel = section.words[0]
        target = Path(tmp, rel)
        if not target.is_file():
            failures.append("file %s: expected it to exist%s" % (
                rel, " (it is a directory)" if target.is_dir() else ""))
            continue
        got = unsubstitute(target.read_bytes())
        expected = section.data()
        if got != expected:
            failures.append("file %s differs (exact bytes):\n%s" % (rel, diff(expected, got, rel)))
    if failures:
        report += failures
        return "fail", "\n".join(report)
    return "pass", ""


def collect(paths):
    cases = []
    for p in paths:
        p = Path(p)
        if p.is_dir():
            cases += sorted(p.rglob("*.qeltest"))
        else:
            cases.append(p)
    return cases


def main(argv=None):
    ap = argparse.ArgumentParser(description="Run Qel golden test cases (.qeltest).")
    ap.add_argument("--interpreter", required=True, help="path of TesraD32 or TesraD")
    ap.add_argument("--edition", choices=("32", "16"),
                    help="edition of the interpreter; cases restricted to the other one are skipped")
    ap.add_argument("--keep", action="store_true", help="keep the temporary test directories")
    ap.add_argument("--timeout-scale", type=float, default=1.0,
                    help="multiply every time-out (slow builds such as sanitizers)")
    ap.add_argument("cases", nargs="+", help=".qeltest files or directories holding them")
    opts = ap.parse_args(argv)

    interpreter = shutil.which(opts.interpreter) if os.sep not in opts.interpreter else opts.interpreter
    if not interpreter or not os.access(interpreter, os.X_OK):
        print("run_golden: interpreter not found or not executable: %s" % opts.interpreter,
              file=sys.stderr)
        return 2
    interpreter = os.path.abspath(interpreter)
    cases = collect(opts.cases)
    if not cases:
        print("run_golden: no .qeltest cases found", file=sys.stderr)
        return 2

    counts = {"pass": 0, "fail": 0, "skip": 0}
    for path in cases:
        try:
            case = Case(path)
            result, report = run_case(case, interpreter, opts.edition, opts.keep, opts.timeout_scale)
        except (CaseError, OSError, UnicodeDecodeError) as e:
            result, report = "fail", "bad case file: %s" % e
        counts[result] += 1
        label = {"pass": "PASS", "fail": "FAIL", "skip": "SKIP"}[result]
        print("%s %s%s" % (label, path, " (%s)" % report if result == "skip" else ""))
        if result != "skip" and report:
            print("\n".join("    " + line if line else "" for line in report.splitlines()))
        sys.stdout.flush()
    print("%d passed, %d failed, %d skipped" % (counts["pass"], counts["fail"], counts["skip"]))
    if counts["fail"]:
        return 1
    if counts["skip"] == len(cases):
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
