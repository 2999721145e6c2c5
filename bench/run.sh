#!/usr/bin/env bash
# Times each benchmark program with the interpreter (default build/release/TesraD32) and,
# when python3 is there, its Python equivalent. Prints the best of three runs in seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
interpreter=${1:-$here/../build/release/TesraD32}
best() {
    local best=""
    for _ in 1 2 3; do
        local start end took
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        took=$(echo "$end - $start" | bc)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" = 1 ]; then best=$took; fi
    done
    printf '%.3f' "$best"
}
printf '%-16s %10s %10s\n' program qel python3
for script in "$here"/*.qel; do
    name=$(basename "$script" .qel)
    qel=$(best "$interpreter" "$script")
    py=-
    if command -v python3 >/dev/null && [ -f "$here/$name.py" ]; then py=$(best python3 "$here/$name.py"); fi
    printf '%-16s %10s %10s\n' "$name" "$qel" "$py"
done
