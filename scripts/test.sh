#!/usr/bin/env bash
# Configures, builds and runs every test through CTest.
#   scripts/test.sh [-j N]             normal build in build/ (GCC)
#   scripts/test.sh --sanitize [-j N]  AddressSanitizer + UndefinedBehaviorSanitizer in
#                                      build-asan/, built by clang with the fuzz targets
# -j N sets the build jobs (default: the number of cores). As many test programs run at
# once under the sanitizers; in the normal build twice as many tests do, since most of a
# test's time there goes in waiting (for sockets, servers, a child program): on two cores
# that takes a quarter off the tests' time. Warnings are errors here unless FW_WERROR=OFF
# is in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/test.sh [--sanitize] [-j N]" >&2
    exit 2
}

sanitize=0
jobs=$(nproc)
while [ $# -gt 0 ]; do
    case "$1" in
    --sanitize) sanitize=1 ;;
    -j) [ $# -ge 2 ] || usage; jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    *) usage ;;
    esac
    shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || usage

build_dir=build
# shellcheck source=scripts/build-config.sh
. scripts/build-config.sh
extra=()
if [ "$sanitize" = 1 ]; then
    build_dir=build-asan
    if ! command -v clang++ >/dev/null; then
        echo "test.sh: the sanitizer build needs clang (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    # A build directory configured for another compiler cannot switch; start it afresh.
    if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build_dir/CMakeCache.txt"; then
        rm -f "$build_dir/CMakeCache.txt"
    fi
    # Unoptimised with line tables only: the fastest sanitizer build that still gives
    # usable stack traces.
    # Each test program runs as one process: starting a sanitized program costs more
    # than most single tests.
    # Shared libraries: one sanitized copy of each library instead of one in every test
    # program (gigabytes of disk, and most of the link time).
    extra+=(-DFW_WERROR="${FW_WERROR:-ON}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFW_SANITIZE=ON -DFW_FUZZ=ON
        -DFW_SHARED_LIBS=ON -DFW_WHOLE_TEST_PROGRAMS=ON -DFW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1")
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    extra+=("${normal_build_flags[@]}")
fi

cmake -S . -B "$build_dir" -G Ninja "${extra[@]}"
cmake --build "$build_dir" -j "$jobs"
test_jobs=$((jobs * 2))
[ "$sanitize" = 1 ] && test_jobs=$jobs
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" --timeout 300
