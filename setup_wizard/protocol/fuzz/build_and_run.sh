#!/usr/bin/env bash
# Builds the reply fuzzer with clang (its own build folder) and runs it for a bounded time.
#   setup_wizard/protocol/fuzz/build_and_run.sh [SECONDS]     (default 60)
# NAS_FUZZ_BUILD overrides the build folder (default <tree>/build-fuzz). Exit status is non-zero
# when the build fails or the fuzzer finds a crash, a leak or undefined behaviour.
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
# Seeds: one well-formed reply per handler, so the fuzzer starts inside the attribute walks.
/usr/bin/python3 - "$corpus" <<'PY'
import os, struct, sys
def attr(i, v): return struct.pack("<HI", i, len(v)) + v
seeds = {
    "discover": bytes([0x00]) + bytes(8) + attr(0x0102, b"NAS1") + attr(0x0201, bytes([192,168,1,100])) +
                attr(0x0101, bytes(6)) + attr(0x0601, b"1.1.1.1\r\n2.2.2.2") + attr(0x0001, b"\x01"),
    "info": bytes([0x81]) + bytes([1,2,3,4,5,6,7,0]) + attr(0x0203, b"\x01") + attr(0x0004, b"\x01") +
            attr(0x0104, struct.pack("<i", 976760000)) + attr(0x0204, b"HD") + attr(0x0005, b"J") +
            attr(0x0105, struct.pack("<i", 5)) + attr(0x010B, b"1"),
    "conf": bytes([0x02]) + bytes([7,0,7,0,7,0,7,0]) + attr(0x0100, b"\x01") + attr(0x0203, b"\x01") +
            attr(0x0201, bytes([10,0,0,5])),
    "upgrade": bytes([0x13]) + bytes([3]*8) + attr(0x0100, b"\x01") + attr(0x020B, b"\x01"),
    "install": bytes([0x0B]) + bytes(8) + attr(0x0100, b"\x01") + attr(0x050B, b"\x00"),
}
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], "seed-" + name), "wb") as f:
        f.write(data)
PY
cd "$build"
"$build/bin/protocol_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$corpus"
