#!/usr/bin/env bash
# Times every benchmark with the Qel interpreter and its Python and Lua equivalents.
#
#   bench/run.sh [INTERPRETER] [PROGRAM...]
#
# INTERPRETER defaults to build/release/TesraD32; PROGRAM names (e.g. fib qsort) pick a subset.
# Environment: BENCH_RUNS (timed runs per command, default 5); BENCH_CPU (the processor the timed
# runs use, default the last one allowed; none: any); BENCH_PYTHON and BENCH_LUA (the
# peer interpreters, default the Debian /usr/bin/python3 when present, else python3 from PATH,
# and lua5.4). A version manager's python3 shim on PATH would add its own start-up to every run.
# BENCH_CLOCK (wall, the default, or cpu: user and system time, for a crowded machine).
# BENCH_DATA_MB (default 20): the size of the data file that make_data.py writes first into a
# temporary directory; every version of every program is given its path as the one argument.
#
# First the outputs of the three versions of each program are compared; any difference or
# failure stops the script with status 1 before anything is timed. Then it prints the median
# wall time of each version, the ratios qel/python and qel/lua with their geometric means, and
# the peak resident memory of each version. A missing peer (no file or no command) shows "-".
# The three versions of each program are timed in turn, run after run (see below).
set -euo pipefail
# Decimal points, not commas, in what awk, printf and EPOCHREALTIME read and write.
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
interpreter=${1:-$(dirname "$here")/build/release/TesraD32}
(($# == 0)) || shift
runs=${BENCH_RUNS:-5}

die() {
    printf 'bench/run.sh: %s\n' "$*" >&2
    exit 1
}

[[ -f $interpreter && -x $interpreter ]] || die "no interpreter at $interpreter (build it: tools/build.sh build build/release)"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a positive number, not '$runs'"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if (($# > 0)); then
    programs=("$@")
else
    programs=()
    for script in "$here"/*.qel; do programs+=("$(basename "$script" .qel)"); done
fi
for name in "${programs[@]}"; do
    [[ -f $here/$name.qel ]] || die "no benchmark $here/$name.qel"
done

python=${BENCH_PYTHON:-}
if [[ -z $python ]]; then
    python=python3
    [[ -x /usr/bin/python3 ]] && python=/usr/bin/python3
fi
lua=${BENCH_LUA:-lua5.4}
have_python=false
have_lua=false
command -v "$python" >/dev/null 2>&1 && have_python=true
command -v "$lua" >/dev/null 2>&1 && have_lua=true

# The file that the file-reading programs read, the same for all three versions.
data=$work/data.txt
data_mb=${BENCH_DATA_MB:-20}
[[ $data_mb =~ ^[1-9][0-9]*$ ]] || die "BENCH_DATA_MB must be a positive number, not '$data_mb'"
$have_python || die "$python is needed to write the data file (bench/make_data.py)"
"$python" "$here/make_data.py" "$data" "$data_mb" || die "bench/make_data.py could not write $data"

# Sets cmd to the command line of one version of a program; fails when that version cannot run here.
set_command() {
    local lang=$1 name=$2
    case $lang in
    qel) cmd=("$interpreter" "$here/$name.qel" "$data") ;;
    python) $have_python && [[ -f $here/$name.py ]] && cmd=("$python" "$here/$name.py" "$data") ;;
    lua) $have_lua && [[ -f $here/$name.lua ]] && cmd=("$lua" "$here/$name.lua" "$data") ;;
    esac
}

# ---- 1. the three versions must print the same ----

# Qel writes standard output as a DOS text stream (CR LF); the peers write LF.
run_for_output() {
    local out=$1
    shift
    "$@" >"$out.raw" 2>"$out.err" || return 1
    tr -d '\r' <"$out.raw" >"$out"
}

printf 'checking outputs of %s against %s and %s\n' "$interpreter" "$python" "$lua"
failed=0
for name in "${programs[@]}"; do
    status="ok"
    set_command qel "$name"
    if ! run_for_output "$work/$name.qel.out" "${cmd[@]}"; then
        status="FAILED (qel exited with an error)"
        sed 's/^/    /' "$work/$name.qel.out.err" >&2
    else
        for lang in python lua; do
            if ! set_command "$lang" "$name"; then
                status+=", no $lang"
                continue
            fi
            if ! run_for_output "$work/$name.$lang.out" "${cmd[@]}"; then
                status="FAILED ($lang exited with an error)"
                sed 's/^/    /' "$work/$name.$lang.out.err" >&2
            elif ! cmp -s "$work/$name.qel.out" "$work/$name.$lang.out"; then
                status="FAILED (qel and $lang differ)"
                diff -u --label "$name.qel" --label "$name.$lang" \
                    "$work/$name.qel.out" "$work/$name.$lang.out" | head -20 | sed 's/^/    /' >&2 || true
            fi
        done
    fi
    printf '  %-16s %s\n' "$name" "$status"
    [[ $status != FAILED* ]] || failed=1
done
((failed == 0)) || die "outputs disagree or a program failed; nothing was timed"

# ---- 2. median times ----

median_of() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Seconds one run of the command takes: on the wall clock, or with BENCH_CLOCK=cpu the
# processor time (user and system) it was given, which a machine crowded with other work
# stretches far less than the wall clock.
clock=${BENCH_CLOCK:-wall}
[[ $clock == wall || $clock == cpu ]] || die "BENCH_CLOCK must be wall or cpu, not '$clock'"
[[ $clock == wall || -x /usr/bin/time ]] || die "BENCH_CLOCK=cpu needs /usr/bin/time (tools/build.sh deps installs it)"
wall_time() {
    if [[ $clock == cpu ]]; then
        /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>&1
        awk '{ t = $1 + $2 } END { print t }' "$work/cpu"
        return
    fi
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'
}

peak_kib() {
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 && tail -1 "$work/rss" && return
    elif $have_python; then
        "$python" -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@" && return
    fi
    echo -
}

# The three versions of a program take turns, run after run, so that a change of the host's load
# while a program is measured falls on all three alike rather than on whichever ran then. They
# also run on one processor, the last this script may use (BENCH_CPU chooses another, "none"
# lets the system place them), so that moves between processors do not fall on one of them.
cpu=${BENCH_CPU:-}
if [[ -z $cpu ]] && command -v taskset >/dev/null 2>&1; then
    cpu=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //; s/.*[,-]//')
fi
pin=()
if [[ -n $cpu && $cpu != none ]] && command -v taskset >/dev/null 2>&1; then
    [[ $cpu =~ ^[0-9]+$ ]] || die "BENCH_CPU must be a processor number or none, not '$cpu'"
    taskset -c "$cpu" true 2>/dev/null || die "processor $cpu cannot be used here (BENCH_CPU)"
    pin=(taskset -c "$cpu")
fi
printf '\ntiming (%s clock): median of %d runs after one warm-up, the versions of each program taking turns%s\n\n' \
    "$clock" "$runs" "${pin:+ on processor $cpu}"

# One row per program: name, three times, three peaks ("-" where missing); awk does the arithmetic.
rows=$work/rows
: >"$rows"
langs=(qel python lua)
for name in "${programs[@]}"; do
    times=() peaks=()
    for k in 0 1 2; do
        : >"$work/times.$k"
        set_command "${langs[k]}" "$name" && "${pin[@]}" "${cmd[@]}" >/dev/null 2>&1 # warm-up
    done
    for ((r = 0; r < runs; r++)); do
        for k in 0 1 2; do
            set_command "${langs[k]}" "$name" && wall_time "${pin[@]}" "${cmd[@]}" >>"$work/times.$k"
        done
    done
    for k in 0 1 2; do
        if ! set_command "${langs[k]}" "$name"; then
            times+=(-) peaks+=(-)
            continue
        fi
        times+=("$(median_of <"$work/times.$k")")
        peaks+=("$(peak_kib "${cmd[@]}")")
    done
    echo "$name ${times[*]} ${peaks[*]}" >>"$rows"
    printf '  measured %s\n' "$name"
done
echo

awk '
function ratio(a, b) { return (a == "-" || b == "-" || b <= 0) ? "-" : sprintf("%.2f", a / b) }
function secs(t) { return t == "-" ? "-" : sprintf("%.3f", t) }
BEGIN {
    printf "%-16s %8s %8s %8s %8s %8s   %9s %9s %9s\n", "program", "qel s", "python s", "lua s",
           "qel/py", "qel/lua", "qel KiB", "py KiB", "lua KiB"
}
{
    rp = ratio($2, $3); rl = ratio($2, $4)
    if (rp != "-") { logp += log($2 / $3); np++ }
    if (rl != "-") { logl += log($2 / $4); nl++ }
    printf "%-16s %8s %8s %8s %8s %8s   %9s %9s %9s\n", $1, secs($2), secs($3), secs($4), rp, rl, $5, $6, $7
}
END {
    printf "%-16s %8s %8s %8s %8s %8s\n", "geometric mean", "", "", "",
           np ? sprintf("%.2f", exp(logp / np)) : "-", nl ? sprintf("%.2f", exp(logl / nl)) : "-"
}' "$rows"
