#!/usr/bin/env bash
# Fuzzes every libFuzzer program of a fuzz build for a bounded time, each starting from
# its seed corpus. New inputs go to a scratch corpus in the build directory, never into
# the source tree; an input that crashes is kept there and fails the run.
#   scripts/fuzz.sh [seconds-per-target] [total-seconds] [build-dir]
# Defaults: 10 s a target, at most 180 s in all (shared evenly when there are many
# targets), build-asan/ (what scripts/test.sh --sanitize builds).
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
failed=0
for entry in "${entries[@]}"; do
    program=${entry%%$'\t'*}
    corpus=${entry#*$'\t'}
    name=$(basename "$program")
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    echo "fuzz: $name for ${seconds} s from $corpus"
    # The first corpus directory receives the new inputs; the seeds are only read.
    if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" "$corpus" \
        >"$work/$name/log" 2>&1; then
        echo "fuzz: $name FAILED; its log is $work/$name/log, the input in $work/$name/artifacts/"
        tail -n 40 "$work/$name/log"
        failed=1
    else
        grep -E '^stat::number_of_executed_units' "$work/$name/log" | sed "s/^/fuzz: $name /" || true
    fi
done
exit $failed
