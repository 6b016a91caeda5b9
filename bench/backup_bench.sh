#!/usr/bin/env bash
# Benchmark of the backup engine (not a test): a full run and an incremental run with nothing
# changed, against `cp -a` and `rsync -a`, on (a) one 1 GiB file and (b) 20,000 small files in
# 200 folders; then 100,000 log lines through the log module.
#
#   bench/backup_bench.sh [BUILD_DIR]        (default: build)
#
# Environment: BENCH_DIR (work folder, default a new folder under /tmp, removed at the end),
# FW_CLOCK_SCALE (framework clock scale for the engine's runs, default 0.01: the pauses the
# engine must make, 50 ms after each block and 100 ms after each file, are then 100 times
# shorter; they are measured and subtracted either way, and their real-clock total is printed).
set -euo pipefail

BUILD=${1:-build}
DRIVER=$BUILD/bin/backup_bench_driver
[[ -x $DRIVER ]] || { echo "missing $DRIVER: build the target backup_bench_driver first" >&2; exit 2; }
export FW_CLOCK_SCALE=${FW_CLOCK_SCALE:-0.01}
export QT_QPA_PLATFORM=offscreen
WORK=${BENCH_DIR:-$(mktemp -d /tmp/backup-bench.XXXXXX)}
[[ -n ${BENCH_DIR:-} ]] || trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK"

ms() { echo $(( $(date +%s%N) / 1000000 )); }
timed() { local t0; t0=$(ms); "$@" >/dev/null 2>&1; echo $(( $(ms) - t0 )); }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

echo "Preparing trees in $WORK ..."
mkdir -p "$WORK/a/big" "$WORK/b/small"
head -c $((1024 * 1048576)) /dev/urandom > "$WORK/a/big/big.bin"
python3 - "$WORK/b/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
for d in range(200):
    folder = os.path.join(root, f"folder {d:03d}")
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, f"file {f:03d}.dat"), "wb") as out:
            out.write(rnd.randbytes(rnd.randint(256, 8192)))
PY
sync

printf '\n%-22s %10s %10s %10s %10s %12s %12s\n' "tree/run" "wall ms" "pauses ms" "net ms" "real-clk" "net/cp -a" "net/rsync -a"
for tree in a/big b/small; do
  src="$WORK/$tree"
  dst="$WORK/dst"
  rm -rf "$dst"; mkdir -p "$dst"; cp_ms=$(timed cp -a "$src" "$dst/")
  rm -rf "$dst"; mkdir -p "$dst"; rsync_full_ms=$(timed rsync -a "$src" "$dst/")
  rsync_same_ms=$(timed rsync -a "$src" "$dst/")
  rm -rf "$dst" "$WORK/prog"; mkdir -p "$dst" "$WORK/prog"
  for run in full incremental; do
    out=$("$DRIVER" run "$WORK/prog" "$src" "$dst" 1 2>/dev/null)
    wall=$(field wall_ms "$out"); slept=$(field pause_slept_ms "$out")
    blocks=$(field block_pauses "$out"); files=$(field file_pauses "$out")
    state=$(field state "$out")
    [[ $state == Success ]] || { echo "engine run failed: $out" >&2; exit 1; }
    net=$(python3 -c "print(round($wall - $slept, 1))")
    nominal=$(( blocks * 50 + files * 100 ))
    if [[ $run == full ]]; then ref=$rsync_full_ms; else ref=$rsync_same_ms; fi
    printf '%-22s %10s %10s %10s %10s %12s %12s\n' "$tree $run" "$wall" "$slept" "$net" "${nominal}" \
      "$(python3 -c "print(round($net / max($cp_ms, 1), 2))")" "$(python3 -c "print(round($net / max($ref, 1), 2))")"
  done
  printf '%-22s cp -a %s ms, rsync -a %s ms, rsync -a again (nothing changed) %s ms\n' "$tree" "$cp_ms" "$rsync_full_ms" "$rsync_same_ms"
  cmp "$src/$(ls "$src" | head -1)" "$dst/$(basename "$src")/$(ls "$src" | head -1)" 2>/dev/null || \
    diff -rq "$src" "$dst/$(basename "$src")" >/dev/null || { echo "copy differs from the source" >&2; exit 1; }
done
echo "(pauses ms: time the engine spent in its mandated pauses at clock scale $FW_CLOCK_SCALE;"
echo " real-clk: their total on the real clock, 50 ms per block + 100 ms per file;"
echo " net = wall - pauses; targets: full net <= 1.5 x cp -a, incremental net <= 2 x rsync -a again)"

rm -rf "$WORK/logprog"; mkdir -p "$WORK/logprog"
out=$("$DRIVER" log "$WORK/logprog" 100000 2>/dev/null)
echo "100000 log lines through the log module: $(field wall_ms "$out") ms (target < 30000 ms)"
