#!/usr/bin/env bash
# Builds the reply fuzzer with clang (its own build folder) and runs it for a bounded time.
#   setup_wizard/protocol/fuzz/build_and_run.sh [SECONDS]     (default 60)
# NAS_FUZZ_BUILD overrides the build folder (default <tree>/build-fuzz). Exit status is non-zero
# when the build fails or the fuzzer finds a crash, a leak or undefined behaviour.
# The seeds are the committed files in corpus/ (written by make_corpus.py); they are only read.
# What the fuzzer finds is kept in <build>/protocol_fuzz_corpus.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../../.." && pwd)
build=${NAS_FUZZ_BUILD:-$tree/build-fuzz}

cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target protocol_fuzz

corpus=$build/protocol_fuzz_corpus
mkdir -p "$corpus"
cd "$build"
"$build/bin/protocol_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    "$corpus" "$here/corpus"
