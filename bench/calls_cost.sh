#!/usr/bin/env bash
# Counts the instructions one call costs: a loop of a million calls, under callgrind, less the
# same loop with the call replaced by the work around it.
#
#   bench/calls_cost.sh [INTERPRETER]
#
# INTERPRETER defaults to build/release/TesraD32. Each row runs two small scripts that differ
# only in the loop's body; the difference of their instruction counts (callgrind's total Ir),
# divided by the number of rounds, is the cost of the call itself, start-up and loop cancelled.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
interpreter=${1:-$(dirname "$here")/build/release/TesraD32}
rounds=1000000

die() {
    printf 'bench/calls_cost.sh: %s\n' "$*" >&2
    exit 1
}

command -v valgrind >/dev/null 2>&1 || die "valgrind is not installed (tools/build.sh deps installs it)"
[[ -f $interpreter && -x $interpreter ]] || die "no interpreter at $interpreter (build it: tools/build.sh build build/release)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | the loop's body with the call | the body without it
cases=(
    "strlen(s) of 12 characters|n = strlen(s);|n = i;"
    "strlen of a 12-character literal|n = strlen(\"hello, world\");|n = i;"
    "abs(i)|n = abs(i);|n = i;"
    "sqrt(i)|x = sqrt(i);|x = i;"
    "fmod(i, 7.5)|x = fmod(i, 7.5);|x = i;"
    "strcmp(s, t)|n = strcmp(s, t);|n = i;"
    "script f(x) { return x; }|n = f(i);|n = i;"
    "script g(a, b) { return a + b; }|n = g(i, 1);|n = i + 1;"
    "script h() { }|h();|;"
)

# Writes a script whose main loop runs BODY $rounds times.
script() {
    cat >"$1" <<QEL
f(x) { return x; }
g(a, b) { return a + b; }
h() { }
main()
{
    s = "hello, world";
    t = "hello, there";
    n = 0;
    x = 0.0;
    for (i = 0; i < $rounds; i++)
        $2
}
QEL
}

count() {
    valgrind --tool=callgrind --callgrind-out-file="$1.out" "$interpreter" "$1" >/dev/null 2>"$1.log" ||
        die "the interpreter failed on $1 (see $1.log)"
    awk '/^totals:/ { print $2 }' "$1.out"
}

printf 'instructions per call of %s (%d rounds, less the same loop without the call)\n\n' \
    "$interpreter" "$rounds"
printf '%-36s %12s\n' call "Ir per call"
k=0
for row in "${cases[@]}"; do
    IFS='|' read -r name with without <<<"$row"
    script "$work/with$k.qel" "$with"
    script "$work/without$k.qel" "$without"
    (
        a=$(count "$work/with$k.qel")
        b=$(count "$work/without$k.qel")
        awk -v a="$a" -v b="$b" -v r="$rounds" -v name="$name" \
            'BEGIN { printf "%-36s %12.0f\n", name, (a - b) / r }' >"$work/row$k"
    ) &
    k=$((k + 1))
done
wait
for ((j = 0; j < k; j++)); do cat "$work/row$j"; done
