#!/usr/bin/env bash
# Runs test programs many times side by side, to find the tests whose verdict depends on
# when a thread or a process runs: each program as COPIES processes at once, each
# repeating its tests REPEAT times, one program after another. Prints, a program, how
# many runs of its tests failed and which, each copy that crashed, hung or ended with
# another status (the test it was in and how it ended), and any sanitizer report; exits
# 1 if any did, 2 when it cannot start (a program missing, a filter that runs nothing).
#   scripts/stress-tests.sh [--build DIR] [--copies N] [--repeat R] [--filter GTEST_FILTER]
#                           [--time-limit S] [--keep DIR] [--jitter] [--seed N] [--together]
#                           [--for S] PROGRAM[:REPEAT]...
# PROGRAM is a test program's name (fw_tools_common_tests) or a folder of tests/
# (tools_common); :REPEAT after it gives it its own repeats instead of --repeat's. The
# programs run one after another, or with --together all at once (each copy of each).
# With --for S each copy that ends starts again (a run of its own) as long as a run as long
# as the one that ended would end within S seconds of the programs' start. DIR is the build folder (default
# the repository's build/; build-tsan, build-asan), taken from the folder this is called
# in, as --keep's is. A copy that prints nothing for --time-limit seconds (default 1500,
# past the twenty minutes after which a test program ends a test that has stopped moving
# on and names it, tests/support/HangCatcher.h) is taken to hang: it is killed, with
# everything it started. The machine is best kept busy meanwhile (a build beside it, busy loops): a
# quiet machine rarely shows a timing fault. --jitter runs each copy under the jitter
# (tests/support/jitter: the calls through which a program waits held at random, in every
# program the tests start), which shows such a fault on a quiet machine too: the runs
# take seeds N, N+1, ... in the order they start, where N is --seed's (which implies
# --jitter) or a random one the script prints; each failure names the seeds of the runs
# it failed in, and `--seed S --copies 1` with the same program, repeats and filter
# replays the run that had seed S.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

usage() {
    echo "usage: scripts/stress-tests.sh [--build DIR] [--copies N] [--repeat R] [--filter F] [--time-limit S]" \
        "[--keep DIR] [--jitter] [--seed N] [--together] [--for S] PROGRAM[:REPEAT]..." >&2
    exit 2
}

build=$root/build
copies=8
repeat=100
filter=""
limit=1500
keep=""
jitter=0
together=0
for_seconds=""
seed=""
programs=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) [ $# -ge 2 ] || usage; build=$2; shift ;;
    --copies) [ $# -ge 2 ] || usage; copies=$2; shift ;;
    --repeat) [ $# -ge 2 ] || usage; repeat=$2; shift ;;
    --filter) [ $# -ge 2 ] || usage; filter=$2; shift ;;
    --time-limit) [ $# -ge 2 ] || usage; limit=$2; shift ;;
    --keep) [ $# -ge 2 ] || usage; keep=$2; shift ;;
    --jitter) jitter=1 ;;
    --together) together=1 ;;
    --for) [ $# -ge 2 ] || usage; for_seconds=$2; shift ;;
    --seed) [ $# -ge 2 ] || usage; seed=$2; jitter=1; shift ;;
    -*) usage ;;
    *) programs+=("$1") ;;
    esac
    shift
done
[ ${#programs[@]} -gt 0 ] || usage
[[ "$copies" =~ ^[1-9][0-9]{0,2}$ && "$repeat" =~ ^[1-9][0-9]{0,5}$ && "$limit" =~ ^[1-9][0-9]{0,5}$ ]] || usage
[[ -z "$seed" || "$seed" =~ ^[0-9]{1,15}$ ]] || usage
[[ -z "$for_seconds" || "$for_seconds" =~ ^[1-9][0-9]{0,5}$ ]] || usage
[[ "$build" = /* ]] || build=$caller/$build
[[ -z "$keep" || "$keep" = /* ]] || keep=$caller/$keep
[ -d "$build" ] || { echo "stress-tests: no build folder $build" >&2; exit 2; }
library=$build/tests/support/jitter/libfw_jitter.so
if [ $jitter = 1 ]; then
    [ -f "$library" ] || { echo "stress-tests: no jitter library in $build (build its fw_jitter)" >&2; exit 2; }
    [ -n "$seed" ] || seed=$(((RANDOM << 15 | RANDOM) % 1000000))
    echo "stress-tests: under the jitter, the runs with seeds from $seed on, in the order they start"
fi
next_seed=$seed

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
# run PROGRAM ARG...: runs a test program as CTest does, in a subshell of its own that
# outlives it, so that a crash is told in the program's output, not amid this script's.
# Under the jitter when JITTER_SEED is set.
run() (
    program=$1
    shift
    cd "$(dirname "$program")"
    # Under the jitter with address randomisation off: the places the program calls from
    # are then the same from run to run, and so are the holds a seed gives them.
    fixed=()
    if [ -n "${JITTER_SEED:-}" ]; then
        export LD_PRELOAD=$library${LD_PRELOAD:+:$LD_PRELOAD} FW_JITTER_SEED=$JITTER_SEED
        fixed=(setarch -R)
    fi
    TSAN_OPTIONS=$(tsan_options "$(basename "$program")") ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "${fixed[@]}" "$program" "$@"
)

# Every program is found, and runs some test, before any runs for long.
paths=()
program_repeats=()
for name in "${programs[@]}"; do
    runs=$repeat
    if [[ "$name" =~ ^(.*):([1-9][0-9]{0,5})$ ]]; then
        name=${BASH_REMATCH[1]}
        runs=${BASH_REMATCH[2]}
    fi
    if [ -f "tests/$name/CMakeLists.txt" ]; then
        name=$(sed -n 's/^fw_test(\([A-Za-z0-9_]*\).*/\1/p' "tests/$name/CMakeLists.txt" | head -n 1)
    fi
    program=$(find "$build/tests" -name "$name" -type f -perm -u+x | head -n 1)
    [ -n "$program" ] || { echo "stress-tests: no $name in $build/tests" >&2; exit 2; }
    program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
    code=0
    listed=$(run "$program" --gtest_list_tests ${filter:+"--gtest_filter=$filter"} 2>&1) || code=$?
    if [ "$code" != 0 ]; then
        how="ended with status $code"
        [ "$code" -gt 128 ] && how="was killed by SIG$(kill -l $((code - 128)) 2>/dev/null || echo $((code - 128)))"
        echo "stress-tests: $name $how as it listed its tests:" >&2
        echo "$listed" | tail -n 5 >&2
        exit 2
    fi
    if ! grep -q '^  ' <<<"$listed"; then
        echo "stress-tests: $name runs no test${filter:+ matching --filter $filter}" >&2
        exit 2
    fi
    [[ " ${paths[*]} " != *" $program "* ]] || { echo "stress-tests: $name is named twice" >&2; exit 2; }
    paths+=("$program")
    program_repeats+=("$runs")
done

logs=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/fw-stress.XXXXXX")}
mkdir -p "$logs"
# The logs are kept where a run failed, or where --keep names their folder.
status=0
[ -n "$keep" ] || trap '[ "$status" != 0 ] || rm -rf "$logs"' EXIT

# ours PID: the process is still a copy's subshell, a child of this script (and not another
# process given its pid since).
ours() {
    local fields
    read -r -a fields 2>/dev/null <"/proc/$1/stat" && [ "${fields[3]}" = $$ ]
}

# stop_tree PID: kills everything a copy's subshell started (the test program, and the
# servers and other programs its tests start), then lets the subshell end. The tree is
# frozen first, until a listing of it finds no one new, so that nothing in it forks a
# child the kill would miss.
stop_tree() {
    local tree="" more
    while more=$(ps -e -o pid=,ppid= | awk -v root="$1" '
            { parent[$1] = $2 }
            END {
                for (p in parent) {
                    for (q = p; q != root && q in parent && q > 1; q = parent[q]) {}
                    if (q == root && p != root) print p
                }
            }' |
            sort -n) && [ "$more" != "$tree" ]; do
        tree=$more
        # shellcheck disable=SC2086
        kill -STOP "$1" $tree 2>/dev/null || true
    done
    # shellcheck disable=SC2086
    kill -KILL $tree 2>/dev/null || true
    kill -CONT "$1" 2>/dev/null || true
}

# where LOG REPEAT: the test a copy was in when it ended, from its log.
where() {
    awk -v repeat="$2" '
        /^\[ RUN      \] / { test = $4; running = 1 }
        /^\[ +(OK|FAILED|SKIPPED) +\] .* \([0-9]+ ms\)$/ { running = 0 }
        /^\[==========\] .* ran\./ { ran++ }
        END {
            if (running) print "in " test
            else if (ran == repeat) print "after its last test, as the process ended"
            else if (test != "") print "after " test ", between tests"
            else print "before its first test"
        }' "$1"
}

# The runs started, by key NAME.COPY.ROUND (a copy starts again with --for): the
# subshell's pid, its repeats, its seed, and whether it was stopped for its silence.
declare -A pid_of repeats_of seed_of stopped_of rounds_of began_at
started_at=$(date +%s)

# start PROGRAM COPY REPEAT: starts a run of the program in the copy's place.
start() {
    local program=$1 copy=$2 name key round
    name=$(basename "$program")
    round=$((${rounds_of[$name.$copy]:-0} + 1))
    rounds_of[$name.$copy]=$round
    key=$name.$copy.$round
    local args=("--gtest_repeat=$3" --gtest_print_time=1)
    [ -n "$filter" ] && args+=("--gtest_filter=$filter")
    # Each run leaves its status in a file: bash forgets a child's status once another
    # process is given its pid, and pids come round within minutes on a busy machine.
    rm -f "$logs/$key.status"
    : >"$logs/$key.log"
    local run_seed=""
    if [ $jitter = 1 ]; then
        run_seed=$next_seed
        next_seed=$((next_seed + 1))
    fi
    (
        code=0
        [ -n "$run_seed" ] && export JITTER_SEED=$run_seed
        run "$program" "${args[@]}" || code=$?
        echo "$code" >"$logs/$key.status"
    ) >"$logs/$key.log" 2>&1 &
    pid_of[$key]=$!
    began_at[$key]=$(date +%s)
    repeats_of[$key]=$3
    seed_of[$key]=$run_seed
}

# watch PROGRAM...: waits until every run started has ended, starting a copy of those
# programs again where --for leaves time. Each test prints as it starts and as it ends, so
# a log that stands still is a test (or the process's end) that does: a run silent for
# the time limit is stopped.
watch() {
    local key alive program
    local -A ended=()
    while :; do
        alive=0
        for key in "${!pid_of[@]}"; do
            [ -n "${ended[$key]:-}" ] && continue
            if [ -e "$logs/$key.status" ] || ! ours "${pid_of[$key]}"; then
                ended[$key]=1
                # Again only where a run as long as this one still ends within the time.
                local now
                now=$(date +%s)
                if [ -n "$for_seconds" ] &&
                    [ $((now - started_at + now - began_at[$key])) -le "$for_seconds" ]; then
                    for program in "$@"; do
                        if [ "$(basename "$program")" = "${key%.*.*}" ]; then
                            local copy=${key%.*}
                            start "$program" "${copy##*.}" "${repeats_of[$key]}"
                            alive=1
                        fi
                    done
                fi
                continue
            fi
            alive=1
            if [ -z "${stopped_of[$key]:-}" ] &&
                [ $(($(date +%s) - $(stat -c %Y "$logs/$key.log"))) -ge "$limit" ]; then
                stopped_of[$key]=1
                stop_tree "${pid_of[$key]}"
            fi
        done
        [ $alive = 1 ] || break
        sleep 1
    done
    wait
}

# keys NAME: the runs of a program, in the order they started.
keys() {
    local copy round
    for copy in $(seq "$copies"); do
        for round in $(seq "${rounds_of[$1.$copy]:-0}"); do
            echo "$1.$copy.$round"
        done
    done
}

# report PROGRAM: what the program's runs did; sets status where anything went wrong.
report() {
    local name key code at how failed reports endings=() bad_keys=() count=0
    name=$(basename "$1")
    # Each failed test with how many runs failed, and under the jitter the seeds of the
    # runs they failed in.
    failed=$(for key in $(keys "$name"); do
        sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\)\(, where .*\)\? ([0-9]* ms)$/\1/p' "$logs/$key.log" |
            sed "s/\$/ ${seed_of[$key]:--}/"
    done | awk '
        { runs[$1]++; if ($2 != "-" && !(($1 SUBSEP $2) in seen)) { seen[$1, $2] = 1; seeds[$1] = seeds[$1] " " $2 } }
        END { for (t in runs) printf "%7d %s%s\n", runs[t], t, (t in seeds) ? " (seeds" seeds[t] ")" : "" }' |
        sort -rn)
    reports=$(cat "$logs/$name".*.log |
        grep -c -E '^(WARNING: ThreadSanitizer|==[0-9]+==ERROR: |.*runtime error: )' || true)
    for key in $(keys "$name"); do
        count=$((count + repeats_of[$key]))
        code=$(cat "$logs/$key.status" 2>/dev/null || echo gone)
        [ "$code" = 0 ] && continue
        at=$(where "$logs/$key.log" "${repeats_of[$key]}")
        # A run whose tests failed ends 1 once it has run them all; its failures say enough.
        [ "$code" = 1 ] && [ "$at" = "after its last test, as the process ended" ] &&
            grep -q -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$logs/$key.log" && continue
        if [ -n "${stopped_of[$key]:-}" ]; then
            how="stopped after $limit s without output"
        elif [ "$code" = gone ]; then
            how="killed from outside"
        elif [ "$code" -gt 128 ]; then
            how="killed by SIG$(kill -l $((code - 128)))"
        else
            how="ended with status $code"
        fi
        local copy=${key#"$name".}
        bad_keys+=("$key")
        endings+=("copy ${copy%.*}${seed_of[$key]:+ (seed ${seed_of[$key]})} $how $at")
    done
    echo "$name: $copies copies, $count runs of its tests in $(($(date +%s) - started_at)) s;" \
        "copies that ended badly: ${#endings[@]}; sanitizer reports: $reports"
    if [ -n "$failed" ] || [ ${#endings[@]} -gt 0 ] || [ "$reports" -gt 0 ]; then
        status=1
        [ -n "$failed" ] && echo "$failed" | sed 's/^/    failed runs: /'
        [ ${#endings[@]} -gt 0 ] && printf '    %s\n' "${endings[@]}"
        echo "    logs: $logs/$name.*.log"
        # What the first failure of each test said, and how each bad ending's log ends:
        # where the logs are gone with the machine (CI), this is all there is to go on.
        local test
        for test in $(echo "$failed" | awk 'NF { print $2 }'); do
            for key in $(keys "$name"); do
                grep -q -F "[  FAILED  ] $test " "$logs/$key.log" || continue
                echo "    the first failure of $test (run $key${seed_of[$key]:+, seed ${seed_of[$key]}}):"
                # The last 40 lines of the run of the test that failed.
                awk -v t="$test" '$0 == "[ RUN      ] " t { on = 1; n = 0 }
                    on { line[n++ % 40] = $0 }
                    on && index($0, "[       OK ] " t " ") == 1 { on = 0 }
                    on && index($0, "[  FAILED  ] " t " ") == 1 {
                        if (n > 40) print "      ..."
                        for (i = (n > 40 ? n - 40 : 0); i < n; i++) print "      " line[i % 40]
                        exit
                    }' "$logs/$key.log"
                break
            done
        done
        for key in "${bad_keys[@]}"; do
            echo "    the end of run $key's log:"
            tail -n 15 "$logs/$key.log" | sed 's/^/      /'
        done
    fi
}

if [ $together = 1 ]; then
    for i in "${!paths[@]}"; do
        for copy in $(seq "$copies"); do
            start "${paths[i]}" "$copy" "${program_repeats[i]}"
        done
    done
    watch "${paths[@]}"
    for program in "${paths[@]}"; do
        report "$program"
    done
else
    for i in "${!paths[@]}"; do
        started_at=$(date +%s)
        for copy in $(seq "$copies"); do
            start "${paths[i]}" "$copy" "${program_repeats[i]}"
        done
        watch "${paths[i]}"
        report "${paths[i]}"
    done
fi
exit $status
