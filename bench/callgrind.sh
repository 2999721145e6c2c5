#!/usr/bin/env bash
# Counts the instructions the Qel interpreter executes on every benchmark, under callgrind.
#
#   bench/callgrind.sh [INTERPRETER] [PROGRAM...]
#
# INTERPRETER defaults to build/release/TesraD32; PROGRAM names (e.g. fib qsort) pick a subset.
# Environment: BENCH_JOBS (programs run at once, default 4; the counts do not depend on it);
# BENCH_DATA_MB (default 20), the size of the data file written first by make_data.py (with
# BENCH_PYTHON, default python3) and given to every program as its one argument, as run.sh does.
#
# The count (total Ir) barely moves from run to run, unlike wall time, so it shows small gains
# and losses. Callgrind runs about fifty times slower than the program itself.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
interpreter=${1:-$(dirname "$here")/build/release/TesraD32}
(($# == 0)) || shift
parallel=${BENCH_JOBS:-4}

die() {
    printf 'bench/callgrind.sh: %s\n' "$*" >&2
    exit 1
}

command -v valgrind >/dev/null 2>&1 || die "valgrind is not installed (tools/build.sh deps installs it)"
[[ -f $interpreter && -x $interpreter ]] || die "no interpreter at $interpreter (build it: tools/build.sh build build/release)"
[[ $parallel =~ ^[1-9][0-9]*$ ]] || die "BENCH_JOBS must be a positive number, not '$parallel'"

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

data=$work/data.txt
data_mb=${BENCH_DATA_MB:-20}
[[ $data_mb =~ ^[1-9][0-9]*$ ]] || die "BENCH_DATA_MB must be a positive number, not '$data_mb'"
python=${BENCH_PYTHON:-}
if [[ -z $python ]]; then
    python=python3
    [[ -x /usr/bin/python3 ]] && python=/usr/bin/python3
fi
"$python" "$here/make_data.py" "$data" "$data_mb" || die "bench/make_data.py could not write $data (with $python)"

# Leaves the total Ir in $work/NAME.ir, or the reason it has none in $work/NAME.err.
count_one() {
    local name=$1
    if ! valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" \
        "$interpreter" "$here/$name.qel" "$data" >/dev/null 2>"$work/$name.log"; then
        echo "failed (see: valgrind --tool=callgrind $interpreter $here/$name.qel DATA)" >"$work/$name.err"
        return
    fi
    awk '/^totals:/ { print $2 }' "$work/$name.out" >"$work/$name.ir"
}

printf 'counting instructions of %s (%d at once)\n' "$interpreter" "$parallel"
for name in "${programs[@]}"; do
    while (($(jobs -rp | wc -l) >= parallel)); do wait -n; done
    count_one "$name" &
done
wait

printf '\n%-16s %16s %12s\n' program "Ir" "millions"
failed=0
total=0
for name in "${programs[@]}"; do
    if [[ -s $work/$name.ir ]]; then
        ir=$(<"$work/$name.ir")
        total=$((total + ir))
        printf '%-16s %16d %12.1f\n' "$name" "$ir" "$(awk -v n="$ir" 'BEGIN { print n / 1e6 }')"
    else
        printf '%-16s %16s %12s   %s\n' "$name" - - "$(cat "$work/$name.err" 2>/dev/null || echo 'no count')"
        failed=1
    fi
done
printf '%-16s %16d %12.1f\n' total "$total" "$(awk -v n="$total" 'BEGIN { print n / 1e6 }')"
exit "$failed"
