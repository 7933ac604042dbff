#!/usr/bin/env bash
# Fuzzes every libFuzzer program of a fuzz build for a bounded time, each starting from
# its seed corpus. New inputs go to a scratch corpus in the build directory, never into
# the source tree; an input that crashes is kept there and fails the run.
#   scripts/fuzz.sh [seconds-per-target] [total-seconds] [build-dir]
# Defaults: 10 s a target, at most 180 s in all (shared evenly when there are many
# targets), build-asan/ (what scripts/test.sh --sanitize builds). As many targets run at
# once as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."

per_target=${1:-10}
total=${2:-180}
build_dir=${3:-build-asan}
manifest="$build_dir/fuzz-targets.txt"

if [ ! -f "$manifest" ]; then
    echo "fuzz: $manifest is missing; build with scripts/test.sh --sanitize first" >&2
    exit 1
fi
mapfile -t entries < <(grep -v '^[[:space:]]*$' "$manifest" || true)
if [ ${#entries[@]} -eq 0 ]; then
    echo "fuzz: no fuzz targets in this build"
    exit 0
fi

seconds=$((total / ${#entries[@]}))
[ "$seconds" -gt "$per_target" ] && seconds=$per_target
[ "$seconds" -lt 1 ] && seconds=1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
work="$build_dir/fuzz-work"
# One target a core at a time: each gets its full time, and the step takes what the
# targets take divided by the cores.
jobs=$(nproc)

# Fuzzes one target (PROGRAM CORPUS), then prints what came of it in one write, so that
# the reports of targets run side by side do not mix.
fuzz_one() {
    local program=$1 corpus=$2 name report status=0
    name=$(basename "$program")
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    # The first corpus directory receives the new inputs; the seeds are only read.
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" "$corpus" \
        >"$work/$name/log" 2>&1 || status=$?
    report="fuzz: $name for ${seconds} s from $corpus"
    if [ "$status" -ne 0 ]; then
        report+=$'\n'"fuzz: $name FAILED; its log is $work/$name/log, the input in $work/$name/artifacts/"
        report+=$'\n'$(tail -n 40 "$work/$name/log")
    elif grep -q '^stat::number_of_executed_units' "$work/$name/log"; then
        report+=$'\n'$(grep -E '^stat::number_of_executed_units' "$work/$name/log" | sed "s/^/fuzz: $name /")
    fi
    printf '%s\n' "$report"
    return "$status"
}

failed=0
running=0
for entry in "${entries[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    fuzz_one "${entry%%$'\t'*}" "${entry#*$'\t'}" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
