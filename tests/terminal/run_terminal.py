#!/usr/bin/env python3
"""Terminal tests: the interpreter in a real terminal emulator (tmux), driven by typed keys.

Usage:
    run_terminal.py --interpreter PATH --edition 32|16 [--sanitized] [--list] [CASE...]

Each case starts a private tmux server (its own socket) with an 80x25 window running the
interpreter in a fresh temporary directory, types with send-keys, reads the screen with
capture-pane and the cursor with display. The command line around the interpreter records its
exit status and the terminal's modes (stty -a) after it ends, so every case also checks that
the terminal is back in canonical mode with echo.

Waiting is for a screen condition, with a generous deadline that only a failure reaches; no
case measures time. Exit status: 0 passed, 1 failed, 2 usage error, 77 skipped (tmux cannot
start here).
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIP = 77
DEADLINE = 20.0
POLL = 0.05
WIDTH, HEIGHT = 80, 25
PASS_THROUGH_ENV = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


class Skip(Exception):
    pass


class Failure(Exception):
    pass


class Terminal:
    """One tmux server with one window running a command line in a test directory."""

    def __init__(self, options, directory):
        self.options = options
        self.directory = Path(directory)
        self.socket = f"qel-terminal-{os.getpid()}-{id(self)}"

    def tmux(self, *arguments, check=True):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *arguments],
                                capture_output=True, encoding="utf-8", errors="replace")
        if check and result.returncode != 0:
            raise Failure(f"tmux {' '.join(arguments)}: {result.stderr.strip()}")
        return result.stdout

    def start(self, arguments=(), env=None, wrapper=None):
        """Runs the interpreter with the arguments; wrapper(command) may wrap its shell text."""
        variables = {"PATH": "/usr/bin:/bin"}
        for name in PASS_THROUGH_ENV:
            if name in os.environ:
                variables[name] = os.environ[name]
        variables.update(env or {})
        assignments = " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
        interpreter = " ".join(shlex.quote(a) for a in [self.options.interpreter, *arguments])
        # The pid lets a case send signals; exec keeps it the interpreter's.
        command = f"echo $$ > pid.txt; exec env -i TERM=\"$TERM\" {assignments} {interpreter}"
        command = wrapper(command) if wrapper else command
        # The keys that signal the interpreter's process group must not end the script around it.
        script = (f"trap '' INT QUIT; cd {shlex.quote(str(self.directory))} || exit 1; sh -c {shlex.quote(command)}; "
                  f"echo $? > status.tmp; stty -a > stty.txt; mv status.tmp status.txt; exec sleep 600")
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                                 "-x", str(WIDTH), "-y", str(HEIGHT), "-s", "qel", "sh", "-c", script],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise Skip(f"tmux cannot start a session here: {result.stderr.strip()}")
        # The window keeps its size however the server sizes new clients.
        self.tmux("set-option", "-g", "window-size", "manual", check=False)

    def close(self):
        self.tmux("kill-server", check=False)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "qel").split("\n")[:HEIGHT]

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen())

    def cursor(self):
        x, y = self.tmux("display", "-p", "-t", "qel", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "qel", *keys)

    def literal(self, text):
        self.tmux("send-keys", "-t", "qel", "-l", text)

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "qel", "-x", str(width), "-y", str(height))

    def wait(self, condition, what):
        deadline = time.monotonic() + DEADLINE * self.options.scale
        while True:
            if condition():
                return
            if time.monotonic() > deadline:
                raise Failure(f"waited in vain for {what}; the screen:\n{self.text()}")
            time.sleep(POLL)

    def wait_text(self, text):
        self.wait(lambda: text in self.text(), repr(text))

    def wait_line(self, line):
        self.wait(lambda: any(l.rstrip() == line for l in self.screen()), f"the line {line!r}")

    def key_mode(self):
        """Whether the terminal is in the interpreter's key mode (no canonical input, no echo)."""
        tty = self.tmux("display", "-p", "-t", "qel", "#{pane_tty}").strip()
        modes = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout.split()
        return "-icanon" in modes and "-echo" in modes

    def wait_key_mode(self):
        """Keys typed before the interpreter reads keys would be echoed by the terminal."""
        self.wait(self.key_mode, "the terminal in key mode")

    def wait_prompt(self, prompt):
        """A prompt with the cursor right after it, and the editor reading keys."""
        def shown():
            x, y = self.cursor()
            return x == len(prompt) and self.screen()[y].rstrip() == prompt.rstrip()
        self.wait(shown, f"the prompt {prompt!r}")
        self.wait_key_mode()

    def wait_cursor(self, position):
        self.wait(lambda: self.cursor() == position, f"the cursor at {position} (it is at {self.cursor()})")

    def pid(self):
        self.wait(lambda: (self.directory / "pid.txt").exists(), "the pid")
        return int((self.directory / "pid.txt").read_text())

    def finished(self):
        """Waits for the interpreter to end; its status. The terminal modes must be back."""
        path = self.directory / "status.txt"
        self.wait(path.exists, "the end of the interpreter")
        modes = (self.directory / "stty.txt").read_text().split()
        for mode in ("icanon", "echo", "isig", "icrnl"):
            if mode not in modes:
                raise Failure(f"the terminal was left without {mode}: {' '.join(modes)}")
        return int(path.read_text())


def write(directory, name, text):
    (Path(directory) / name).write_text(text)


def expect(condition, message):
    if not condition:
        raise Failure(message)


HELLO = 'printf("hi");\nfor (i = 1; i < _argc; i++) printf(" %s", _argv[i]);\nprintf("\\n");\n'


# ---- The cases -------------------------------------------------------------------------------

def editing_keys(t, env):
    write(t.directory, "hello.qel", HELLO)
    t.start(env={"PROMPT": "$G ", **env})
    t.wait_prompt("> ")
    t.literal("hxllo b")
    t.keys(*["Left"] * 6, "DC")        # the x goes
    t.literal("e")
    t.keys("Right", "Right", "Right")
    t.literal(" az")
    t.keys("BSpace")                   # the z goes
    t.wait_line("> hello a b")
    t.wait_cursor((9, t.cursor()[1]))
    t.keys("Left", "Left", "Left", "Enter")
    t.wait_line("hi a b")
    t.literal("exit")
    t.keys("Enter")
    expect(t.finished() == 0, "the shell's status is 0")


def case_editing_keys(t):
    """Arrows, Delete, Backspace, and Enter in the middle of the line."""
    editing_keys(t, {})


def case_editing_keys_with_terminfo(t):
    """The same edits drawn with the sequences of a terminfo entry (the Linux console's)."""
    editing_keys(t, {"TERM": "linux"})


def case_break_abandons_line(t):
    """Ctrl-C and Ctrl-\\ while a line is edited abandon it and show a new prompt."""
    write(t.directory, "hello.qel", HELLO)
    t.start(env={"PROMPT": "$G "})
    t.wait_prompt("> ")
    t.literal("hello one")
    t.wait_line("> hello one")
    t.keys("C-c")
    t.wait(lambda: t.cursor()[1] == t.screen().index("> hello one") + 1, "the cursor below the line")
    t.wait_prompt("> ")
    t.literal("hello two")
    t.wait_line("> hello two")
    t.keys("C-\\")
    t.wait(lambda: t.cursor()[1] == t.screen().index("> hello two") + 1, "the cursor below the line")
    t.wait_prompt("> ")
    t.literal("hello three")
    t.keys("Enter")
    t.wait_line("hi three")
    expect("hi one" not in t.text() and "hi two" not in t.text(), "an abandoned line never runs")
    t.literal("EXIT")
    t.keys("Enter")
    expect(t.finished() == 0, "the shell's status is 0")


def case_prompt_codes(t):
    """$P the current directory, $G, $$, $H a backspace, and a lone $ at the end."""
    t.start(env={"PROMPT": "$p$G$$x$h=$"})
    dos = "C:" + str(t.directory).replace("/", "\\")
    t.wait_line(dos + ">$=")
    t.wait_key_mode()
    expect(t.cursor() == (len(dos) + 3, t.cursor()[1]), f"the cursor follows the prompt: {t.cursor()}")
    t.literal("exit")
    t.keys("Enter")
    expect(t.finished() == 0, "the shell's status is 0")


FILTER = """
Keys(line, cursor, key, extended, printable)
{
    if (extended && key == 0x48) {   // up: a line of the filter's own, drawn again
        strcpy(line, "hello up");
        cursor = strlen(line);
        return 1;
    }
    if (key == 'q')
        key = 'Q';
    return 0;
}
ShellFilterCharacter("Keys", %d);
"""


def character_filter(t, flag, shown):
    write(t.directory, "hello.qel", HELLO)
    write(t.directory, "autoload.qel", FILTER % flag)
    t.start(env={"PROMPT": "$G "})
    t.wait_prompt("> ")
    t.literal("some long text")
    t.keys("Up")
    t.wait_line("> hello up")
    t.literal("q")
    t.keys("Enter")
    t.wait_line(shown)
    t.literal("exit")
    t.keys("Enter")
    expect(t.finished() == 0, "the shell's status is 0")


def case_character_filter_flag_0(t):
    """With flag 0 the filter sees the extended keys only: q stays q."""
    character_filter(t, 0, "hi upq")


def case_character_filter_flag_1(t):
    """With flag 1 it sees every key and may change it: q becomes Q."""
    character_filter(t, 1, "hi upQ")


def case_getch_extended_key(t):
    """An arrow is 0 and then its scan code, with kbhit 1 between."""
    write(t.directory, "keys.qel",
          'printf("ready\\n"); a = getch(); k = kbhit(); b = getch(); k2 = kbhit();\n'
          'printf("%d %d %d %d\\n", a, k, b, k2);\n')
    t.start(["keys.qel"])
    t.wait_line("ready")
    t.wait_key_mode()
    t.keys("Left")
    t.wait_line("0 1 75 0")
    expect(t.finished() == 0, "status 0")


def case_break_ends_a_key_wait_with_enter(t):
    """Ctrl-C during getch gives 13 with nothing pending; the script then stops with ^C."""
    write(t.directory, "wait.qel",
          'printf("ready\\n"); printf("key %d waiting %d\\n", getch(), kbhit()); printf("not reached\\n");\n')
    t.start(["wait.qel"])
    t.wait_line("ready")
    t.wait_key_mode()
    t.keys("C-c")
    t.wait_line("key 13 waiting 0")
    t.wait_line("^C")
    expect(t.finished() == 0, "status 0")
    expect("not reached" not in t.text(), "the script stops after the break")


def case_getche_echoes(t):
    write(t.directory, "echo.qel", 'printf("ready\\n"); c = getche(); printf(" got %d\\n", c);\n')
    t.start(["echo.qel"])
    t.wait_line("ready")
    t.wait_key_mode()
    t.literal("A")
    t.wait_line("A got 65")
    expect(t.finished() == 0, "status 0")


def case_kbhit_sees_keys_at_once(t):
    """while (!kbhit()) runs until a key is typed: no line buffering."""
    write(t.directory, "wait.qel",
          'printf("ready\\n"); n = 0; while (!kbhit()) n++; printf("key %d\\n", getch());\n')
    t.start(["wait.qel"])
    t.wait_line("ready")
    t.wait_key_mode()
    t.literal("x")
    t.wait_line("key 120")
    expect(t.finished() == 0, "status 0")


def case_screen_size_follows_resize(t):
    """The BIOS data area follows a resize at once (SIGWINCH); ScreenSize reports the new size."""
    # The data area by address: flat in TesraD32, segment 40h in TesraD.
    columns, rows = ("0x44A", "0x484") if t.options.edition == "32" else ("0x0040004A", "0x00400084")
    write(t.directory, "size.qel",
          's = ScreenSize(); printf("%d %d\\n", s.col, s.row); getch();\n'
          f'printf("data area %d %d\\n", peek({columns}, UWORD16), peek({rows}) + 1);\n'
          's = ScreenSize(); printf("%d %d\\n", s.col, s.row);\n')
    t.start(["size.qel"])
    t.wait_line("80 25")
    t.wait_key_mode()
    t.resize(100, 30)
    t.wait(lambda: t.tmux("display", "-p", "-t", "qel", "#{window_width}").strip() == "100",
           "the window resized")
    t.literal(" ")
    t.wait_line("data area 100 30")
    t.wait_line("100 30")
    expect(t.finished() == 0, "status 0")


def case_resize_while_editing(t):
    """A size change while a line is edited: the line is drawn again and edits go on."""
    write(t.directory, "hello.qel", HELLO)
    t.start(env={"PROMPT": "$G "})
    t.wait_prompt("> ")
    t.literal("hello abc")
    t.wait_line("> hello abc")
    t.resize(100, 30)
    t.wait(lambda: t.tmux("display", "-p", "-t", "qel", "#{window_width}").strip() == "100",
           "the window resized")
    t.literal("d")
    t.wait(lambda: "hello abcd" in t.text(), "the line drawn again with the new key")
    t.keys("Enter")
    t.wait_line("hi abcd")
    t.literal("exit")
    t.keys("Enter")
    expect(t.finished() == 0, "the shell's status is 0")


def case_video_memory_is_drawn_at_the_next_key_read(t):
    """Cells a script writes into the text video memory appear on the terminal; the cursor stays."""
    base = 0xB8000 if t.options.edition == "32" else 0xB8000000
    cell = base + (5 * 80 + 10) * 2
    write(t.directory, "video.qel",
          f'poke({cell}, \'A\'); poke({cell + 2}, \'B\'); printf("ready"); getch();\n')
    t.start(["video.qel"])
    t.wait(lambda: t.screen()[5][10:12] == "AB", "the cells drawn")
    t.wait_key_mode()
    expect(t.cursor() == (5, 0), f"the cursor stays after the output: {t.cursor()}")
    t.literal(" ")
    expect(t.finished() == 0, "status 0")


def case_screen_cursor_clamps(t):
    write(t.directory, "cursor.qel",
          'a = ScreenCursor(200, 3); getch(); b = ScreenCursor(5, 500); getch();\n'
          'ScreenCursor(0, 10); printf("%d %d %d %d", a.col, a.row, b.col, b.row);\n')
    t.start(["cursor.qel"])
    t.wait_cursor((79, 3))
    t.wait_key_mode()
    t.literal(" ")
    t.wait_cursor((5, 24))
    t.literal(" ")
    t.wait_line("79 3 5 24")
    expect(t.finished() == 0, "status 0")


def case_screen_clear(t):
    write(t.directory, "clear.qel",
          'for (i = 0; i < 30; i++) printf("line %d\\n", i); ScreenCursor(40, 12); getch();\n'
          'ScreenClear(); getch();\n')
    t.start(["clear.qel"])
    t.wait_line("line 29")
    t.wait_key_mode()
    t.literal(" ")
    t.wait(lambda: t.text().strip() == "" and t.cursor() == (0, 0), "a blank screen with the cursor at 0, 0")
    t.literal(" ")
    expect(t.finished() == 0, "status 0")


def case_video_memory_shows_poked_cells(t):
    """Characters poked with colour attributes into the text page, and written by the video
    service with an attribute, appear at their cells in terminal colours at the next key read;
    cells nobody changed stay as they were."""
    page = "0xB8000" if t.options.edition == "32" else "0xB8000000"
    write(t.directory, "poke.qel",
          'printf("kept\\n");\n'
          f'p = {page} + (5 * 80 + 10) * 2;\n'
          "poke(p, 'H'); poke(p + 1, 0x1E); poke(p + 2, 'i'); poke(p + 3, 0x4F);\n"
          'ScreenCursor(20, 7); r.AX = 0x095A; r.BX = 0x002F; r.CX = 2; interrupt(0x10, r);\n'
          'getch();\n')
    t.start(["poke.qel"])
    t.wait_key_mode()
    t.wait(lambda: t.screen()[5][10:12] == "Hi", "Hi at row 5, column 10")
    coloured = t.tmux("capture-pane", "-p", "-e", "-t", "qel").split("\n")[5]
    # Yellow (bright brown) on blue, then bright white on red.
    expect("93" in coloured and "44" in coloured and "97" in coloured and "41" in coloured,
           f"the DOS colours as terminal colours: {coloured!r}")
    t.wait(lambda: t.screen()[7][20:22] == "ZZ", "ZZ of the video service at row 7, column 20")
    written = t.tmux("capture-pane", "-p", "-e", "-t", "qel").split("\n")[7]
    expect("42" in written and "97" in written, f"the service's attribute as terminal colours: {written!r}")
    expect(t.screen()[0].startswith("kept"), "the output before stays")
    t.literal(" ")
    expect(t.finished() == 0, "status 0")


def case_video_memory_is_drawn_at_suspend(t):
    """A poked cell appears while the script sleeps in suspend; a break ends the sleep."""
    page = "0xB8000" if t.options.edition == "32" else "0xB8000000"
    write(t.directory, "sleep.qel", f"poke({page} + (3 * 80 + 3) * 2, 'S'); suspend(60000);\n")
    t.start(["sleep.qel"])
    t.wait(lambda: t.screen()[3][3:4] == "S", "S at row 3, column 3 during the suspend")
    t.keys("C-c")
    t.finished()


def case_long_line_wraps_and_scrolls(t):
    """A line reaching the last row scrolls the screen; editing keeps working on both rows."""
    write(t.directory, "fill.qel", 'for (i = 0; i < 40; i++) printf("fill %d\\n", i);\n')
    t.start(env={"PROMPT": "$G "})
    t.wait_prompt("> ")
    t.literal("fill")
    t.keys("Enter")
    t.wait_line("fill 39")
    t.wait_cursor((2, 24))
    # 78 characters end exactly at the right margin: the cursor goes to the next row, which
    # scrolls into view.
    t.literal("a" * 78)
    t.wait_cursor((0, 24))
    t.wait(lambda: t.screen()[23].rstrip() == "> " + "a" * 78, "the line on the row above")
    t.literal("bbbbb")
    t.wait_cursor((5, 24))
    t.keys(*["Left"] * 80)             # back across the row boundary
    t.wait_cursor((5, 23))
    t.literal("X")
    t.wait(lambda: t.screen()[23].rstrip() == "> aaaX" + "a" * 74 and t.screen()[24].rstrip() == "abbbbb",
           "the insertion spread over both rows")
    t.wait_cursor((6, 23))
    t.keys("BSpace")
    t.wait(lambda: t.screen()[23].rstrip() == "> " + "a" * 78 and t.screen()[24].rstrip() == "bbbbb",
           "the backspace undone on both rows")
    t.keys("Enter")
    t.wait_cursor((2, 24))
    t.literal("exit")
    t.keys("Enter")
    expect(t.finished() == 0, "the shell's status is 0")


def case_fatal_message_waits_for_key(t):
    """Message 0003 under a memory limit, then a key ends the program with status 255."""
    if t.options.sanitized:
        raise Skip("the sanitizers reserve more address space than any memory limit allows")
    write(t.directory, "big.qel", 'a[200000000] = 1; printf("not reached\\n");\n')
    t.start(["big.qel"], wrapper=lambda command: f"ulimit -v 600000; {command}")
    t.wait_text("0003")
    t.wait_key_mode()
    expect(not (t.directory / "status.txt").exists(), "the program waits for a key")
    t.literal("k")
    expect(t.finished() == 255, "status 255")
    expect("not reached" not in t.text(), "the run ends at the fatal error")


def case_damaged_bound_program_waits_for_key(t):
    """A bound program whose script was cut short: message 0105, then a key ends it with 255."""
    write(t.directory, "s.qel", 'printf("not reached\\n");\n')
    subprocess.run([t.options.interpreter, "/BIND=good.exe", "s.qel"], cwd=t.directory,
                   capture_output=True, check=True)
    data = (t.directory / "good.exe").read_bytes()
    bad = t.directory / "bad.exe"
    bad.write_bytes(data[:-8])
    bad.chmod(0o755)
    t.start(wrapper=lambda command: "echo $$ > pid.txt; exec ./bad.exe")
    t.wait_text("0105")
    t.wait_key_mode()
    expect(not (t.directory / "status.txt").exists(), "the program waits for a key")
    t.literal("k")
    expect(t.finished() == 255, "status 255")
    expect("not reached" not in t.text(), "nothing of the damaged script runs")


# Each way out after the terminal was put in key mode: how the run is ended from outside.
WAYS_OUT = [
    ("normal end", 'getch(); printf("ready\\n"); getch();\n', lambda t: t.literal(" ")),
    ("exit", 'getch(); printf("ready\\n"); getch(); exit(3);\n', lambda t: t.literal(" ")),
    ("script error", 'getch(); printf("ready\\n"); getch(); x = y + ;\n', lambda t: t.literal(" ")),
    ("Ctrl-C", 'getch(); printf("ready\\n"); while (1) getch();\n', lambda t: t.keys("C-c")),
    ("Ctrl-\\", 'getch(); printf("ready\\n"); while (1) kbhit();\n', lambda t: t.keys("C-\\")),
    ("SIGTERM", 'getch(); printf("ready\\n"); while (1) getch();\n', lambda t: os.kill(t.pid(), 15)),
    ("SIGHUP", 'getch(); printf("ready\\n"); while (1) kbhit();\n', lambda t: os.kill(t.pid(), 1)),
    ("SIGSEGV", 'getch(); printf("ready\\n"); while (1) getch();\n', lambda t: os.kill(t.pid(), 11)),
]


def case_modes_restored_on_every_way_out(t):
    for name, script, end in WAYS_OUT:
        directory = Path(tempfile.mkdtemp(prefix="qel-terminal-", dir=t.directory))
        way = Terminal(t.options, directory)
        try:
            write(directory, "way.qel", script)
            way.start(["way.qel"])
            way.wait_key_mode()
            way.literal(" ")
            way.wait_line("ready")
            way.wait_key_mode()
            end(way)
            try:
                way.finished()
            except Failure as failure:
                raise Failure(f"{name}: {failure}") from None
        finally:
            way.close()


UTF8 = {"LANG": "C.UTF-8"}


def case_code_page_box_lines(t):
    """On a UTF-8 terminal a box drawn with printf and the same box poked into the text page show
    as box lines; the cells 1 and 127 show their glyphs; a typed é reads as 130 by key and by
    line."""
    page = "0xB8000" if t.options.edition == "32" else "0xB8000000"
    write(t.directory, "box.qel",
          'printf("\\xC9\\xCD\\xBB\\n\\xBA\\x82\\xBA\\n\\xC8\\xCD\\xBC\\n");\n'
          f'p = {page} + (6 * 80 + 10) * 2;\n'
          "poke(p, 0xC9); poke(p + 2, 0xCD); poke(p + 4, 0xBB); poke(p + 6, 1); poke(p + 8, 0x7F);\n"
          'ScreenCursor(0, 4); printf("ready"); c = getch(); printf(" key %d\\n", c);\n'
          'gets(s); printf("line %d %d %d\\n", s[0], s[1], strlen(s));\n')
    t.start(["box.qel"], env=UTF8)
    t.wait_key_mode()
    t.wait(lambda: t.screen()[6][10:15] == "╔═╗☺⌂", "the poked box and glyphs at row 6")
    expect([l.rstrip() for l in t.screen()[0:3]] == ["╔═╗", "║é║", "╚═╝"], f"the printed box: {t.screen()[0:3]}")
    t.literal("é")
    t.wait_line("ready key 130")
    t.literal("é─x")
    t.keys("Enter")
    t.wait(lambda: t.screen()[6].startswith("line 130 196 3"), "the line read back as bytes")
    expect(t.finished() == 0, "status 0")


def case_code_page_chosen_by_setting(t):
    """QEL_CODEPAGE chooses another code page; an unknown one warns once and uses 437; none (and
    a locale that is not UTF-8) pass the bytes on as they are."""
    settings = [
        ({**UTF8, "QEL_CODEPAGE": "866"}, "[А╔]", 0),
        ({**UTF8, "QEL_CODEPAGE": "bogus"}, "[Ç╔]", 1),
        ({**UTF8, "QEL_CODEPAGE": "none"}, None, 0),
        ({"LANG": "C"}, None, 0),
    ]
    for number, (env, shown, warnings) in enumerate(settings):
        directory = t.directory / f"run{number}"
        directory.mkdir()
        write(directory, "cp.qel", 'printf("[\\x80\\xC9]\\n"); getch();\n')
        run = Terminal(t.options, directory)
        try:
            run.start(["cp.qel"], env=env)
            run.wait_key_mode()
            if shown:
                run.wait_line(shown)
            else:
                expect("[Ç╔]" not in run.text(), f"{env}: the bytes as they are: {run.text()}")
            lines = [l for l in run.screen() if "QEL_CODEPAGE" in l]
            expect(len(lines) == warnings, f"{env}: {warnings} line(s) of warning: {run.text()}")
            run.literal(" ")
            expect(run.finished() == 0, "status 0")
        finally:
            run.close()


def case_code_page_in_the_shell(t):
    """The shell's line editor takes a typed é as the byte 130 and shows it as é again."""
    write(t.directory, "code.qel", 'printf("%d %s\\n", _argv[1][0], _argv[1]);\n')
    t.start(env={**UTF8, "PROMPT": "$G "})
    t.wait_prompt("> ")
    t.literal("code é")
    t.wait_line("> code é")
    t.keys("Enter")
    t.wait_line("130 é")
    t.literal("exit")
    t.keys("Enter")
    expect(t.finished() == 0, "the shell's status is 0")


def terminfo_screen(t, term):
    """Cursor moves, coloured cells and a scrolled part of the screen with the sequences of a
    terminal's terminfo entry; the cursor read back where the output left it."""
    page = "0xB8000" if t.options.edition == "32" else "0xB8000000"
    write(t.directory, "screen.qel",
          'for (i = 0; i < 5; i++) printf("line %d\\n", i);\n'
          f'p = {page} + (10 * 80 + 10) * 2;\n'
          "poke(p, 'H'); poke(p + 1, 0x1E); poke(p + 2, 'i'); poke(p + 3, 0x4F);\n"
          'ScreenCursor(40, 12); printf("X"); c = ScreenCursor(); getch();\n'
          'r.AX = 0x0601; r.BX = 0x0700; r.CX = 0x0000; r.DX = 0x024F; interrupt(0x10, r);\n'
          'ScreenCursor(0, 20); printf("at %d %d\\n", c.col, c.row); getch();\n')
    t.start(["screen.qel"], env={"TERM": term})
    t.wait_key_mode()
    t.wait(lambda: t.screen()[10][10:12] == "Hi", "Hi at row 10, column 10")
    coloured = t.tmux("capture-pane", "-p", "-e", "-t", "qel").split("\n")[10]
    expect("33" in coloured and "44" in coloured and "41" in coloured, f"the DOS colours: {coloured!r}")
    expect(t.screen()[12][40:41] == "X", f"X at row 12, column 40: {t.text()}")
    t.literal(" ")
    t.wait_line("at 41 12")
    expect([l.rstrip() for l in t.screen()[0:4]] == ["line 1", "line 2", "", "line 3"],
           f"rows 0-2 scrolled up by one: {t.screen()[0:4]}")
    t.literal(" ")
    expect(t.finished() == 0, "status 0")


def case_terminfo_screen_with_scroll_region(t):
    """The Linux console's entry: a scroll region for the scroll, a cursor report to ask."""
    terminfo_screen(t, "linux")


def case_terminfo_screen_without_scroll_region(t):
    """An ANSI entry without a scroll region or a cursor report: the rows are drawn again, the
    cursor is tracked from the output."""
    terminfo_screen(t, "pcansi")


def case_dumb_terminal_is_a_virtual_screen(t):
    """TERM=dumb: the screen is a virtual 80x25 whatever the window, moves and cells draw
    nothing, and keys still read."""
    page = "0xB8000" if t.options.edition == "32" else "0xB8000000"
    write(t.directory, "dumb.qel",
          'printf("ready\\n"); k = getch();\n'
          f"poke({page} + (3 * 80 + 3) * 2, 'Q');\n"
          's = ScreenSize(); ScreenCursor(40, 12); printf("X");\n'
          'c = ScreenCursor(); printf(" key %d size %d %d at %d %d\\n", k, s.col, s.row, c.col, c.row);\n')
    t.start(["dumb.qel"], env={"TERM": "dumb"})
    t.wait_line("ready")
    t.resize(100, 30)
    t.wait(lambda: t.tmux("display", "-p", "-t", "qel", "#{window_width}").strip() == "100",
           "the window resized")
    t.wait_key_mode()
    t.literal("x")
    t.wait_line("X key 120 size 80 25 at 41 12")
    expect("Q" not in t.text(), f"the poked cell stays in memory: {t.text()}")
    expect(t.finished() == 0, "status 0")


CASES = {name[len("case_"):]: function for name, function in sorted(globals().items())
         if name.startswith("case_")}


def run_case(options, name):
    directory = tempfile.mkdtemp(prefix="qel-terminal-")
    terminal = Terminal(options, directory)
    try:
        CASES[name](terminal)
        return 0
    except Skip as skip:
        print(f"SKIP {name}: {skip}")
        return SKIP
    except Failure as failure:
        print(f"FAIL {name}: {failure}")
        return 1
    finally:
        terminal.close()
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("--interpreter")
    parser.add_argument("--edition", choices=["32", "16"], default="32")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--timeout-scale", dest="scale", type=float, default=1.0)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("cases", nargs="*")
    options = parser.parse_args()
    if options.interpreter:
        options.interpreter = os.path.abspath(options.interpreter)
    if options.list:
        print("\n".join(CASES))
        return 0
    if not options.interpreter:
        parser.error("--interpreter is needed")
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed (Debian package tmux)")
        return SKIP
    unknown = [c for c in options.cases if c not in CASES]
    if unknown:
        parser.error(f"unknown cases: {' '.join(unknown)}")
    results = [run_case(options, name) for name in options.cases or CASES]
    if any(r == 1 for r in results):
        return 1
    if results and all(r == SKIP for r in results):
        return SKIP
    print(f"{sum(r == 0 for r in results)} passed, {sum(r == SKIP for r in results)} skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
