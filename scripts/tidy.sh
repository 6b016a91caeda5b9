#!/usr/bin/env bash
# Runs clang-tidy with the repo's .clang-tidy over every project source in a configured build folder's
# compile_commands.json (default build/; it must be built once, Qt's generated headers live there).
# Any finding fails: the .clang-tidy turns its checks' warnings into errors.
#   scripts/tidy.sh [build-dir] [jobs]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
jobs=${2:-$(nproc 2>/dev/null || echo 4)}
# The compile commands may come from GCC with -Werror: options clang does not know, and the compiler's
# own warnings (the build checks those), must not count as findings here.
exec run-clang-tidy -p "$build" -j "$jobs" -quiet \
    -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error \
    "^$PWD/(framework|plugins|setup_wizard|backup_utility|tests|bench)/"
