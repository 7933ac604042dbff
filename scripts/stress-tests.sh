#!/usr/bin/env bash
# Runs test programs many times side by side, to find the tests whose verdict depends on
# when a thread or a process runs: each program as COPIES processes at once, each
# repeating its tests REPEAT times, one program after another. Prints, a program, how
# many runs of its tests failed and which, and any sanitizer report; exits 1 if any did.
#   scripts/stress-tests.sh [--build DIR] [--copies N] [--repeat R] [--filter GTEST_FILTER]
#                           [--keep DIR] PROGRAM...
# PROGRAM is a test program's name (fw_tools_common_tests) or a folder of tests/
# (tools_common). DIR is the build folder (default build; build-tsan, build-asan). The
# machine is best kept busy meanwhile (a build beside it, busy loops): a quiet machine
# rarely shows a timing fault.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
    echo "usage: scripts/stress-tests.sh [--build DIR] [--copies N] [--repeat R] [--filter F] [--keep DIR] PROGRAM..." >&2
    exit 2
}

build=build
copies=8
repeat=100
filter=""
keep=""
programs=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) [ $# -ge 2 ] || usage; build=$2; shift ;;
    --copies) [ $# -ge 2 ] || usage; copies=$2; shift ;;
    --repeat) [ $# -ge 2 ] || usage; repeat=$2; shift ;;
    --filter) [ $# -ge 2 ] || usage; filter=$2; shift ;;
    --keep) [ $# -ge 2 ] || usage; keep=$2; shift ;;
    -*) usage ;;
    *) programs+=("$1") ;;
    esac
    shift
done
[ ${#programs[@]} -gt 0 ] || usage
[[ "$copies" =~ ^[1-9][0-9]{0,2}$ && "$repeat" =~ ^[1-9][0-9]{0,5}$ ]] || usage
[ -d "$build" ] || { echo "stress-tests: no build folder $build" >&2; exit 2; }

logs=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/fw-stress.XXXXXX")}
mkdir -p "$logs"
# The logs are kept where a run failed, or where --keep names their folder.
status=0
[ -n "$keep" ] || trap '[ "$status" != 0 ] || rm -rf "$logs"' EXIT

# What CTest gives each program: its folder, the resources, and under ThreadSanitizer the
# suppressions of the servers' front where the program starts them.
export FLOWWALLET_RESOURCES=$root/resources
tsan_options() {
    case "$1" in
    fw_tools_common_tests | fw_appserver_tests | fw_objectstore_tests | fw_collector_tests | \
        fw_carrier_peer_server_tests | fw_carrier_peer_tests)
        echo "halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-front.supp" ;;
    *) echo "halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" ;;
    esac
}

for name in "${programs[@]}"; do
    if [ -f "tests/$name/CMakeLists.txt" ]; then
        name=$(sed -n 's/^fw_test(\([A-Za-z0-9_]*\).*/\1/p' "tests/$name/CMakeLists.txt" | head -n 1)
    fi
    program=$(find "$build/tests" -name "$name" -type f -perm -u+x | head -n 1)
    [ -n "$program" ] || { echo "stress-tests: no $name in $build/tests" >&2; exit 2; }
    program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
    args=("--gtest_repeat=$repeat" --gtest_brief=1)
    [ -n "$filter" ] && args+=("--gtest_filter=$filter")
    t0=$(date +%s)
    pids=()
    for copy in $(seq "$copies"); do
        (cd "$(dirname "$program")" &&
            TSAN_OPTIONS=$(tsan_options "$name") ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                "$program" "${args[@]}" >"$logs/$name.$copy.log" 2>&1) &
        pids+=($!)
    done
    ended_badly=0
    for pid in "${pids[@]}"; do
        wait "$pid" || ended_badly=$((ended_badly + 1))
    done
    failed=$(cat "$logs/$name".*.log | sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\),.*/\1/p;s/^\[  FAILED  \] \([A-Za-z0-9_/.]*\) (.*/\1/p' |
        sort | uniq -c | sort -rn)
    reports=$(cat "$logs/$name".*.log | grep -c -E '^(WARNING: ThreadSanitizer|==[0-9]+==ERROR: |.*runtime error: )' || true)
    echo "$name: $copies copies x $repeat repeats in $(($(date +%s) - t0)) s; copies that ended badly: $ended_badly; sanitizer reports: $reports"
    if [ -n "$failed" ] || [ "$ended_badly" -gt 0 ] || [ "$reports" -gt 0 ]; then
        status=1
        [ -n "$failed" ] && echo "$failed" | sed 's/^/    failed runs: /'
        echo "    logs: $logs/$name.*.log"
    fi
done
exit $status
