#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of it, and names
# each such file. The files are checked in parallel batches: one process per file took
# minutes on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 2; }
bad=$(git ls-files -z '*.h' '*.cpp' \
    | { xargs -0 -r -n 40 -P "$(nproc)" clang-format --style=file --dry-run -Werror 2>&1 || true; } \
    | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
[ -z "$bad" ] && exit 0
echo "$bad" | sed 's/^/needs clang-format: /'
exit 1
