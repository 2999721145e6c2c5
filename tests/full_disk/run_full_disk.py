#!/usr/bin/env python3
"""Output to a full disk: every stream function says it failed and why, counts are true, and a
run whose output could not be written at its end does not end as a success.

The cases write to a small tmpfs mounted for the run where mounting is permitted (as root in a
fresh machine), else to /dev/full, which fails every write as a full disk does.

    run_full_disk.py --interpreter PROGRAM [--timeout-scale F] [--no-mount]

Prints one line per case and exits 1 when any failed.
"""

import argparse
import os
import subprocess
import sys
import tempfile

# The file the scripts write is FULL; FillDisk() leaves no room beside it (on /dev/full there
# never is any). The runtime errno of a full disk is 12.
PRELUDE = '''FULL = "%s";
FILLER = "%s";
FillDisk() { g = fopen(FILLER, "wb"); b = ""; memset(b, 65, 70000); fwrite(b, 70000, g); fclose(g); }
'''

# name: (script, stdout goes to /dev/full, stderr too, status, stderr must hold, stderr must not
#        hold). A script reports what it saw on stderr as "name=value" words.
CASES = [
    ("printf_result_and_errno",
     's = ""; memset(s, 65, 70000); n = printf("%s", s);\n'
     'fprintf(stderr, "n=%d errno=%d\\n", n, errno);',
     True, False, 255, ["n=-1 errno=12", "0004: Output to standard output could not be written"], []),
    ("fprintf_result_and_errno",
     'f = fopen(FULL, "w"); s = ""; memset(s, 65, 70000);\n'
     'for (i = 0; i < 3; i++) n = fprintf(f, "%s", s);\n'
     'fprintf(stderr, "n=%d errno=%d\\n", n, errno); fclose(f);',
     False, False, 0, ["n=-1 errno=12"], ["0004"]),
    ("fputs_fputc_puts_errno",
     'f = fopen(FULL, "w"); s = ""; memset(s, 65, 70000);\n'
     'a = fputs(s, f); a = fputs(s, f); e1 = errno; fclose(f);\n'
     'f = fopen(FULL, "wb"); for (i = 0; i < 80000 && (c = fputc(65, f)) != EOF; i++);\n'
     'e2 = errno; fclose(f);\n'
     'fprintf(stderr, "fputs=%d errno=%d fputc=%d errno=%d\\n", a, e1, c, e2);',
     False, False, 0, ["fputs=-1 errno=12 fputc=-1 errno=12"], []),
    ("puts_result_and_errno",
     's = ""; memset(s, 65, 70000); n = puts(s);\n'
     'fprintf(stderr, "n=%d errno=%d\\n", n, errno);',
     True, False, 255, ["n=-1 errno=12"], []),
    ("fflush_and_fclose_results",
     'FillDisk(); f = fopen(FULL, "w"); fputs("x", f); a = fflush(f); e1 = errno;\n'
     'g = fopen(FULL, "w"); fputs("y", g); b = fclose(g); e2 = errno; fclose(f);\n'
     'fprintf(stderr, "fflush=%d errno=%d fclose=%d errno=%d\\n", a, e1, b, e2);',
     False, False, 0, ["fflush=-1 errno=12 fclose=-1 errno=12"], ["0004"]),
    # The bytes fwrite reports are the bytes the file holds; the first failure says why.
    ("fwrite_counts_what_reached_the_file",
     'f = fopen(FULL, "wb"); b = ""; memset(b, 65, 24576); total = 0; first = 0;\n'
     'for (i = 0; i < 4; i++) { n = fwrite(b, 24576, f); total += n;\n'
     '    if (n < 24576 && !first) first = errno; }\n'
     'fflush(f); fseek(f, 0, SEEK_END); size = ftell(f); fclose(f);\n'
     'if (FULL == "/dev/full") size = 0;\n'
     'fprintf(stderr, "same=%d errno=%d\\n", total == size, first);',
     False, False, 0, ["same=1 errno=12"], []),
    ("standard_output_full_at_the_end",
     'printf("x\\n");', True, False, 255,
     ["0004: Output to standard output could not be written: No space left on device."], []),
    ("standard_output_lost_during_the_run",
     'for (i = 0; i < 3000; i++) printf("xxxxxxxxx\\n");', True, False, 255, ["0004"], []),
    ("a_failing_status_is_kept",
     'printf("x\\n"); exit(3);', True, False, 3, ["0004"], []),
    ("standard_error_full_too",
     'printf("x\\n");', True, True, 255, [], []),
    ("file_left_open_at_the_end",
     'FillDisk(); f = fopen(FULL, "w"); fputs("x", f);', False, False, 255,
     ['0004: Output to file "', "could not be written: No space left on device."], []),
    ("file_left_open_at_exit",
     'FillDisk(); f = fopen(FULL, "w"); fputs("x", f); exit(0);', False, False, 255, ["0004"], []),
    # A script run inside the script ends with the caller still running: the caller decides.
    ("file_left_open_by_interpret",
     'FillDisk(); Interpret("f = fopen(FULL, \\"w\\"); fprintf(stderr, \\"inner=%d\\", fputs(\\"x\\", f));");',
     False, False, 0, ["inner=0"], ["0004"]),
    # Standard output reopened on the full file: its output is lost when the stream goes back
    # (at the end of the context that reopened it, by fclose or by another freopen), or earlier
    # on a device; whichever run made the redirection, the loss is the run's.
    ("standard_output_reopened_by_the_run",
     'FillDisk(); freopen(FULL, "w", stdout); printf("x\\n");', False, False, 255,
     ["0004: Output to standard output could not be written: No space left on device."], []),
    ("standard_output_reopened_by_interpret",
     'FillDisk(); Interpret("freopen(FULL, \\"w\\", stdout); printf(\\"x\\\\n\\");");\n'
     'fprintf(stderr, "after\\n");',
     False, False, 255, ["after", "0004: Output to standard output could not be written"], []),
    ("standard_output_reopened_then_closed",
     'FillDisk(); freopen(FULL, "w", stdout); printf("x\\n"); n = fclose(stdout); e = errno;\n'
     'fprintf(stderr, "fclose=%d errno=%d\\n", n, e); printf("console\\n");',
     False, False, 255, ["fclose=-1 errno=12", "0004"], []),
    ("standard_output_reopened_twice",
     'FillDisk(); freopen(FULL, "w", stdout); printf("x\\n"); freopen("ok.txt", "w", stdout);\n'
     'n = printf("y\\n"); fprintf(stderr, "printf=%d\\n", n);',
     False, False, 255, ["printf=2", "0004"], []),
    ("standard_output_reopened_and_written",
     'freopen("ok.txt", "w", stdout); printf("x\\n"); n = fclose(stdout);\n'
     'Interpret("freopen(\\"ok2.txt\\", \\"w\\", stdout); printf(\\"y\\");");\n'
     'fprintf(stderr, "fclose=%d\\n", n);',
     False, False, 0, ["fclose=0"], ["0004"]),
    ("nothing_lost_nothing_said",
     'f = fopen("ok.txt", "w"); fputs("x", f); printf("x\\n");', False, False, 0, [], ["0004"]),
]


def mount_small_disk(directory):
    """A tmpfs of 64 KiB at directory, or False where mounting is not permitted."""
    if os.geteuid() != 0:
        return False
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", directory],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode == 0


def run_case(program, case, disk, work, scale):
    name, code, stdout_full, stderr_full, status, wanted, unwanted = case
    if disk:
        for entry in os.listdir(disk):
            os.remove(os.path.join(disk, entry))
        full_path, filler = os.path.join(disk, "out.bin"), os.path.join(disk, "filler.bin")
    else:
        full_path = filler = "/dev/full"
    script = os.path.join(work, "case.qel")
    with open(script, "w") as f:
        f.write(PRELUDE % (full_path, filler) + code + "\n")
    err_path = os.path.join(work, "stderr")
    with open("/dev/full", "wb") as full, open(err_path, "wb") as err:
        proc = subprocess.run([program, "case.qel"], cwd=work, stdin=subprocess.DEVNULL,
                              stdout=full if stdout_full else subprocess.DEVNULL,
                              stderr=full if stderr_full else err, timeout=60 * scale)
    with open(err_path, "rb") as f:
        err_text = f.read().decode("latin-1").replace("\r", "")
    problems = []
    if proc.returncode != status:
        problems.append("status %d, not %d" % (proc.returncode, status))
    for text in wanted:
        if text not in err_text:
            problems.append("standard error lacks %r" % text)
    for text in unwanted:
        if text in err_text:
            problems.append("standard error holds %r" % text)
    if problems:
        problems.append("standard error was %r" % err_text)
    return problems


def run_pipe_case(program, work):
    """A reader that went away ends the writer by SIGPIPE, quietly, as other programs end."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    with open(os.path.join(work, "stderr"), "wb") as err:
        proc = subprocess.run([program, 'for (i = 0; i < 100000; i++) printf("xxxxxxxxx\\n");'],
                              cwd=work, stdin=subprocess.DEVNULL, stdout=write_end, stderr=err,
                              timeout=60)
    os.close(write_end)
    with open(os.path.join(work, "stderr"), "rb") as f:
        err_text = f.read().decode("latin-1")
    problems = []
    if proc.returncode != -13:
        problems.append("status %d, not the end by SIGPIPE" % proc.returncode)
    if err_text:
        problems.append("standard error holds %r" % err_text)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interpreter", required=True)
    parser.add_argument("--timeout-scale", type=float, default=1.0)
    parser.add_argument("--no-mount", action="store_true", help="write to /dev/full only")
    args = parser.parse_args()
    program = os.path.abspath(args.interpreter)
    failed = False
    with tempfile.TemporaryDirectory(prefix="qel-full-") as work:
        disk = os.path.join(work, "disk")
        os.mkdir(disk)
        mounted = not args.no_mount and mount_small_disk(disk)
        print("writing to %s" % ("a 64 KiB tmpfs" if mounted else "/dev/full"))
        try:
            results = [(case[0], run_case(program, case, disk if mounted else None, work,
                                          args.timeout_scale))
                       for case in CASES]
            results.append(("sigpipe_ends_quietly", run_pipe_case(program, work)))
        finally:
            if mounted:
                subprocess.run(["umount", disk])
        for name, problems in results:
            print("%s: %s" % (name, "ok" if not problems else "FAILED"))
            for line in problems:
                print("  " + line)
            failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
