#!/usr/bin/env bash
# Configures, builds and runs every test through CTest.
#   scripts/test.sh [-j N]             normal build in build/ (GCC)
#   scripts/test.sh --sanitize [-j N]  AddressSanitizer + UndefinedBehaviorSanitizer in
#                                      build-asan/, built by clang with the fuzz targets
#   scripts/test.sh --sanitize=thread [-j N]
#                                      ThreadSanitizer in build-tsan/, built by clang
# --only DIR[,DIR...] builds and runs only the test programs of those folders of tests/
# (and what they start), e.g. --only tools_common,appserver.
# -j N sets the build jobs (default: the number of cores). As many test programs run at
# once under the sanitizers; in the normal build twice as many tests do, since most of a
# test's time there goes in waiting (for sockets, servers, a child program): on two cores
# that takes a quarter off the tests' time. Warnings are errors here unless FW_WERROR=OFF
# is in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/test.sh [--sanitize[=address|thread]] [--only DIR[,DIR...]] [-j N]" >&2
    exit 2
}

sanitize=0
only=""
jobs=$(nproc)
while [ $# -gt 0 ]; do
    case "$1" in
    --sanitize | --sanitize=address) sanitize=1 ;;
    --sanitize=thread) sanitize=thread ;;
    --only) [ $# -ge 2 ] || usage; only=$2; shift ;;
    --only=*) only=${1#--only=} ;;
    -j) [ $# -ge 2 ] || usage; jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    *) usage ;;
    esac
    shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || usage
[[ -z "$only" || "$only" =~ ^[a-z0-9_]+(,[a-z0-9_]+)*$ ]] || usage
if [ -n "$only" ] && [ "$sanitize" = 0 ]; then
    echo "test.sh: --only goes with --sanitize (the normal build runs its tests one a process)" >&2
    exit 2
fi

build_dir=build
# shellcheck source=scripts/build-config.sh
. scripts/build-config.sh
extra=()
if [ "$sanitize" != 0 ]; then
    build_dir=build-asan
    [ "$sanitize" = thread ] && build_dir=build-tsan
    if ! command -v clang++ >/dev/null; then
        echo "test.sh: the sanitizer build needs clang (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    # A build directory configured for another compiler cannot switch; start it afresh.
    if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build_dir/CMakeCache.txt"; then
        rm -f "$build_dir/CMakeCache.txt"
    fi
    # Each test program runs as one process: starting a sanitized program costs more
    # than most single tests.
    # Shared libraries: one sanitized copy of each library instead of one in every test
    # program (gigabytes of disk, and most of the link time).
    extra+=(-DFW_WERROR="${FW_WERROR:-ON}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        -DFW_SHARED_LIBS=ON -DFW_WHOLE_TEST_PROGRAMS=ON -DFW_BUILD_BENCH=OFF)
    if [ "$sanitize" = thread ]; then
        # At -O1: ThreadSanitizer slows unoptimised code several times over, and a race
        # needs the threads to run at something like their real pace to meet.
        extra+=(-DFW_TSAN=ON -DFW_SANITIZE=OFF -DFW_FUZZ=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
        # What races inside libraries not built with the sanitizer is told apart in the
        # suppressions file; a report in the project's own code fails the test.
        export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
    else
        # Unoptimised with line tables only: the fastest sanitizer build that still gives
        # usable stack traces.
        extra+=(-DFW_SANITIZE=ON -DFW_TSAN=OFF -DFW_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1")
        export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    fi
else
    extra+=("${normal_build_flags[@]}")
fi

cmake -S . -B "$build_dir" -G Ninja "${extra[@]}"
targets=()
selection=()
if [ -n "$only" ]; then
    names=()
    for dir in ${only//,/ }; do
        [ -f "tests/$dir/CMakeLists.txt" ] || { echo "test.sh: no test folder tests/$dir" >&2; exit 2; }
        # The folder's test program, as its fw_test() line names it.
        program=$(sed -n 's/^fw_test(\([A-Za-z0-9_]*\).*/\1/p' "tests/$dir/CMakeLists.txt" | head -n 1)
        [ -n "$program" ] || { echo "test.sh: tests/$dir names no test program" >&2; exit 2; }
        targets+=(--target "$program")
        names+=("$program")
    done
    # A sanitizer build runs each test program as one CTest test named after it.
    selection=(-R "^($(IFS='|'; echo "${names[*]}"))\$")
fi
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
test_jobs=$((jobs * 2))
[ "$sanitize" != 0 ] && test_jobs=$jobs
# No time-out: a test's length is never its verdict (a busy machine stretches it); its
# waits have watchdogs, and a test program whose tests' thread stands still ends itself.
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" "${selection[@]}"
