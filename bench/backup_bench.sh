#!/usr/bin/env bash
# Benchmark of the backup engine (not a test): full runs and incremental runs with nothing
# changed, against `cp -a` and `rsync -a`, on three trees:
#   big   one 1 GiB file
#   small 20,000 files of 256 B to 8 KiB in 200 folders
#   many  100,000 files of 1 KiB in 1,000 folders
#   paths 5,000 files of 256 B to 2 KiB, twice: at a home-folder path of about 120 characters with
#         accented names, and at a short path; full runs of both (the running-task panel names
#         every file, so its cost per file shows as the difference), and cp -a of the short one
# then 100,000 log lines through the log module and the dialog "Logs" opening on 100,000 lines,
# and the windows over a long log (below, BENCH_LOGDB).
# For the two trees of small files it also shows the floor of an incremental run: the pause after
# every file and its "no change, skipped" line alone, with no file-system work, against rsync.
#
#   bench/backup_bench.sh [BUILD_DIR]        (default: build; needs root for the tmpfs)
#
# Fairness: source, copies and the engine's database sit on a tmpfs the script mounts (no disk
# write-back of one run lands in the next); `sync` runs before every timed run (caches stay
# warm, none is dropped); each round alternates the order of the engine and the reference runs;
# every ratio is taken inside one round, and the median and minimum over the rounds are shown.
#
# The engine runs through the real main window (backup_bench_driver) with its pauses reduced to
# bare yields (FW_CLOCK_SCALE=0, which only the driver accepts): its wall time is its own work.
# As a cross-check, round 1 also runs it at a real clock scale (BENCH_CROSS_SCALE) and shows
# wall - pauses, the figure of earlier versions of this script.
#
# Environment:
#   BENCH_ROUNDS       rounds, at least 3 (default 3)
#   BENCH_SCALE        size factor for a quick run, e.g. 0.01 (default 1: the sizes above)
#   BENCH_TREES        which trees (default "big small many paths"; "none" for none)
#   BENCH_CROSS_SCALE  clock scale of the cross-check run (default 0.01; "none" skips it)
#   BENCH_TASKS_PAGE=1 the engine's runs keep the "Tasks" page shown, so the running-task panel
#                      is not painted (by default the "Log" page is shown, as the Run button does)
#   BENCH_DIR          work folder (default a new folder under /tmp, removed at the end)
#   BENCH_NO_TMPFS=1   use BENCH_DIR as it is instead of mounting a tmpfs there
#   BENCH_DISK_DIR     optional folder on a disk: one full and one incremental run of the
#                      "small" tree there, to show what durability (write-back) costs
#   BENCH_LOGDB        the long logs, as LINES:TASKS pairs (default "2000000:1 400000:300";
#                      "none" skips them). For each, a task database as an earlier version
#                      leaves it (the program's tables, no index) with LINES lines dealt out over
#                      TASKS tasks, and an empty one (one task, no line) as the base of memory.
#                      Each round opens the main window on a copy of its own and measures its
#                      start-up (creation to first paint), a return to the "Tasks" tab, the
#                      dialog "Logs" of task 1 (opening and painted; until its list has every
#                      line; reading the last line) and the peak resident memory, also over the
#                      empty database's. A copy's first opening is shown apart: this version
#                      builds its index of the log then, once.
#   BENCH_LOGDB_BASE   a second build folder (the code before a change, its driver built from
#                      this driver's source): the long-log rows run with both builds in the
#                      same rounds, alternating which goes first
set -euo pipefail

BUILD=${1:-build}
DRIVER=$(readlink -f "$BUILD/bin/backup_bench_driver" || true)
[[ -x $DRIVER ]] || { echo "missing $BUILD/bin/backup_bench_driver: build the target backup_bench_driver first" >&2; exit 2; }
ROUNDS=${BENCH_ROUNDS:-3}
(( ROUNDS >= 3 )) || { echo "BENCH_ROUNDS must be at least 3" >&2; exit 2; }
SCALE=${BENCH_SCALE:-1}
TREES=${BENCH_TREES:-big small many paths}
[[ $TREES != none ]] || TREES=
LOGDB=${BENCH_LOGDB:-2000000:1 400000:300}
[[ $LOGDB != none ]] || LOGDB=
LOGBASE_DRIVER=
if [[ -n ${BENCH_LOGDB_BASE:-} ]]; then
  LOGBASE_DRIVER=$(readlink -f "$BENCH_LOGDB_BASE/bin/backup_bench_driver" || true)
  [[ -x $LOGBASE_DRIVER ]] || { echo "missing $BENCH_LOGDB_BASE/bin/backup_bench_driver" >&2; exit 2; }
fi
CROSS=${BENCH_CROSS_SCALE:-0.01}
PY=/usr/bin/python3
[[ -x $PY ]] || PY=python3
export QT_QPA_PLATFORM=offscreen
XDG_MADE=
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then XDG_MADE=$(mktemp -d /tmp/bench-xdg.XXXXXX); export XDG_RUNTIME_DIR=$XDG_MADE; fi
unset FW_CLOCK_SCALE
if [[ ! -x /usr/bin/time ]]; then
  apt-get install -y time >/dev/null 2>&1 || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
fi

# Sizes at this scale.
scaled() { $PY -c "import math; print(max($2, int(round($1 * $SCALE))))"; }
BIG_BYTES=$(scaled $((1024 * 1048576)) 1048576)
SMALL_FILES=$(scaled 20000 100); SMALL_DIRS=$(scaled 200 1)
MANY_FILES=$(scaled 100000 100); MANY_DIRS=$(scaled 1000 1)
PATH_FILES=$(scaled 5000 100); PATH_DIRS=$(scaled 50 1)
LOG_LINES=$(scaled 100000 1000)
# The long logs at this scale (LINES:TASKS), and the room their copies take (a pristine file and
# one per build, about 160 bytes a line with the index).
LOGDB_SCALED=
LOGDB_BYTES=0
for pair in $LOGDB; do
  lines=$(scaled "${pair%%:*}" 1000)
  LOGDB_SCALED+=" $lines:${pair##*:}"
  LOGDB_BYTES=$(( LOGDB_BYTES + lines * 160 * 3 ))
done

WORK=${BENCH_DIR:-$(mktemp -d /tmp/backup-bench.XXXXXX)}
mkdir -p "$WORK"
MOUNTED=0
cleanup() {
  cd /
  if (( MOUNTED )); then umount "$WORK" || umount -l "$WORK"; fi
  [[ -n ${BENCH_DIR:-} ]] || rm -rf "$WORK"
  [[ -z $XDG_MADE ]] || rm -rf "$XDG_MADE"
}
trap cleanup EXIT
if [[ -z ${BENCH_NO_TMPFS:-} ]]; then
  # Two copies of every tree at most (source and one copy), with room to spare; tmpfs files
  # take whole 4 KiB pages.
  size_mb=$(( (2 * BIG_BYTES + 2 * SMALL_FILES * 8192 + 2 * MANY_FILES * 4096 + 4 * PATH_FILES * 4096 + LOGDB_BYTES) * 13 / 10 / 1048576 + 512 ))
  mount -t tmpfs -o size=${size_mb}m tmpfs "$WORK"
  MOUNTED=1
fi
RES=$WORK/results.txt
: > "$RES"

now() { echo "${EPOCHREALTIME/./}"; } # microseconds
# timed CMD...: runs after a sync, prints milliseconds.
timed() { sync; local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); $PY -c "print(round(($t1 - $t0) / 1000, 1))"; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
note() { echo "$*" >> "$RES"; } # KEY VALUE: one measurement, summarised at the end
calc() { $PY -c "print(round($1, 3))"; }

echo "Preparing trees in $WORK (scale $SCALE) ..."
make_tree() { # make_tree DIR FILES FOLDERS MINSIZE MAXSIZE [FOLDER_FORMAT FILE_FORMAT]
  $PY - "$@" <<'PY'
import os, random, sys
root, files, folders, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
folder_fmt = sys.argv[6] if len(sys.argv) > 6 else "folder {:04d}"
file_fmt = sys.argv[7] if len(sys.argv) > 7 else "file {:04d}.dat"
rnd = random.Random(7)
per = -(-files // folders)
n = 0
for d in range(folders):
    folder = os.path.join(root, folder_fmt.format(d))
    os.makedirs(folder)
    for f in range(per):
        if n == files:
            break
        with open(os.path.join(folder, file_fmt.format(f)), "wb") as out:
            out.write(rnd.randbytes(rnd.randint(lo, hi)))
        n += 1
PY
}
# The "paths" tree: the same files (same seed) at a long path as people have them and at a short one.
LONG_SRC="$WORK/src/L/home/alice/Documents/Projets 2026/Révisions"
SHORT_SRC="$WORK/src/S/s"
mkdir -p "$WORK/src"
for tree in $TREES; do
  case $tree in
  big) mkdir -p "$WORK/src/big"; head -c "$BIG_BYTES" /dev/urandom > "$WORK/src/big/big.bin" ;;
  small) mkdir -p "$WORK/src/small"; make_tree "$WORK/src/small" "$SMALL_FILES" "$SMALL_DIRS" 256 8192 ;;
  many) mkdir -p "$WORK/src/many"; make_tree "$WORK/src/many" "$MANY_FILES" "$MANY_DIRS" 1024 1024 ;;
  paths)
    mkdir -p "$LONG_SRC" "$SHORT_SRC"
    make_tree "$LONG_SRC" "$PATH_FILES" "$PATH_DIRS" 256 2048 "Dossier de révision {:02d}" \
      "notes de réunion {:04d}.docx"
    make_tree "$SHORT_SRC" "$PATH_FILES" "$PATH_DIRS" 256 2048 "d{:02d}" "f{:04d}.dat"
    ;;
  *) echo "unknown tree $tree" >&2; exit 2 ;;
  esac
done
# Date the sources an hour back, and run the engine with its clock an hour ahead of the system's
# (BENCH_CLOCK_AHEAD in the driver): an incremental run counts a file whose content or status
# changed within its safety margin (5 minutes) before the cut-off as changed, the system stamps
# status changes with its own clock, and the incremental rows measure a tree that has not changed.
find "$WORK/src" -exec touch -h -d '1 hour ago' {} +
export BENCH_CLOCK_AHEAD=3600
sync

# engine_run SCALE PROG SRC DST: one run through the driver under /usr/bin/time; prints the
# driver's line with peak_kib= appended.
engine_run() {
  local tv out
  tv=$(mktemp "$WORK/time.XXXXXX")
  sync
  out=$(FW_CLOCK_SCALE=$1 /usr/bin/time -v -o "$tv" "$DRIVER" run "$2" "$3" "$4" 1 2>/dev/null) || true
  echo "$out peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tv")"
  rm -f "$tv"
  [[ $(field state "$out") == Success ]] || { echo "engine run failed: $out" >&2; exit 1; }
}

check_copy() { # check_copy SRC DST_PARENT
  diff -r "$1" "$2/$(basename "$1")" >/dev/null || { echo "the copy of $1 differs from the source" >&2; exit 1; }
}

# engine_side / reference_side: one tree's runs in one round (globals: round, tree, src).
declare -A eng ref peak flush psync xchk
engine_side() {
  rm -rf "$WORK/e" "$WORK/prog"; mkdir -p "$WORK/e" "$WORK/prog"
  local run out
  for run in full incr; do
    out=$(engine_run 0 "$WORK/prog" "$src" "$WORK/e")
    eng[$run]=$(field wall_ms "$out")
    peak[$run]=$(( $(field peak_kib "$out") / 1024 ))
    flush[$run]=$(field flush_ms "$out"); flush[$run]=${flush[$run]:--}
    psync[$run]=$(field post_sync_ms "$out")
  done
  (( round > 1 )) || check_copy "$src" "$WORK/e"
  rm -rf "$WORK/e"
  # Cross-check in round 1: the same two runs on a real (scaled) clock, wall - pauses.
  if (( round == 1 )) && [[ $CROSS != none ]]; then
    rm -rf "$WORK/x" "$WORK/prog"; mkdir -p "$WORK/x" "$WORK/prog"
    for run in full incr; do
      out=$(engine_run "$CROSS" "$WORK/prog" "$src" "$WORK/x")
      xchk[$run]=$(calc "$(field wall_ms "$out") - $(field pause_slept_ms "$out")")
      note "xpause_${tree}_$run $(field pause_slept_ms "$out")"
    done
    rm -rf "$WORK/x"
  fi
  rm -rf "$WORK/prog"
}
reference_side() {
  rm -rf "$WORK/r"; mkdir -p "$WORK/r"
  ref[cp]=$(timed cp -a "$src" "$WORK/r/")
  (( round > 1 )) || check_copy "$src" "$WORK/r"
  rm -rf "$WORK/r"; mkdir -p "$WORK/r"
  ref[full]=$(timed rsync -a "$src" "$WORK/r/")
  ref[incr]=$(timed rsync -a "$src" "$WORK/r/")
  rm -rf "$WORK/r"
}

# paths_side: the "paths" tree in one round: a full run at the long path and one at the short path
# (the order alternates with the round), and cp -a of the short one.
paths_side() {
  local first second side s out cpms
  declare -A pw
  if (( round % 2 )); then first=long; second=short; else first=short; second=long; fi
  for side in $first $second; do
    if [[ $side == long ]]; then s=$LONG_SRC; else s=$SHORT_SRC; fi
    rm -rf "$WORK/e" "$WORK/prog"; mkdir -p "$WORK/e" "$WORK/prog"
    out=$(engine_run 0 "$WORK/prog" "$s" "$WORK/e")
    pw[$side]=$(field wall_ms "$out")
    (( round > 1 )) || check_copy "$s" "$WORK/e"
  done
  rm -rf "$WORK/e" "$WORK/prog" "$WORK/r"; mkdir -p "$WORK/r"
  cpms=$(timed cp -a "$SHORT_SRC" "$WORK/r/")
  rm -rf "$WORK/r"
  printf '%-5s %-6s %-6s %11s %11s %11s   (long path / short path)\n' "$round" paths long "${pw[long]}" \
    "${pw[short]}" "$(calc "${pw[long]} / max(${pw[short]}, 0.1)")"
  printf '%-5s %-6s %-6s %11s %11s %11s   (short path / cp -a)\n' "$round" paths short "${pw[short]}" "$cpms" \
    "$(calc "${pw[short]} / max($cpms, 0.1)")"
  note "ratio_paths_long $(calc "${pw[long]} / max(${pw[short]}, 0.1)")"
  note "ratio_paths_short $(calc "${pw[short]} / max($cpms, 0.1)")"
  note "engine_paths_long ${pw[long]}"
  note "engine_paths_short ${pw[short]}"
}

printf '\n%-5s %-6s %-6s %11s %11s %11s %8s %9s %9s %9s\n' round tree run "engine ms" "ref ms" "ratio" "peak MiB" \
  "flush ms" "sync ms" "xchk"
for ((round = 1; round <= ROUNDS; round++)); do
  for tree in $TREES; do
    if [[ $tree == paths ]]; then paths_side; continue; fi
    src=$WORK/src/$tree
    eng=(); ref=(); peak=(); flush=(); psync=(); xchk=()
    # Odd rounds: engine first; even rounds: the references first.
    if (( round % 2 )); then engine_side; reference_side; else reference_side; engine_side; fi
    for run in full incr; do
      if [[ $run == full ]]; then r=${ref[cp]}; else r=${ref[incr]}; fi
      ratio=$(calc "${eng[$run]} / max($r, 0.1)")
      xr=-
      [[ -z ${xchk[$run]:-} ]] || xr=$(calc "${xchk[$run]} / max($r, 0.1)")
      printf '%-5s %-6s %-6s %11s %11s %11s %8s %9s %9s %9s\n' "$round" "$tree" "$run" "${eng[$run]}" \
        "$r" "$ratio" "${peak[$run]}" "${flush[$run]}" "${psync[$run]}" "$xr"
      note "ratio_${tree}_$run $ratio"
      note "engine_${tree}_$run ${eng[$run]}"
      note "ref_${tree}_$run $r"
      note "peak_${tree}_$run ${peak[$run]}"
      [[ ${flush[$run]} == - ]] || note "flush_${tree}_$run ${flush[$run]}"
      [[ $xr == - ]] || note "xratio_${tree}_$run $xr"
    done
    note "rsyncfull_${tree} ${ref[full]}"
    # The floor of an incremental run of this tree: what its files cost through the pause after
    # each file and the "no change, skipped" line alone, with no file-system work (same round).
    if [[ $tree != big ]]; then
      if [[ $tree == small ]]; then n=$SMALL_FILES; else n=$MANY_FILES; fi
      rm -rf "$WORK/lp"; mkdir -p "$WORK/lp"; sync
      out=$(FW_CLOCK_SCALE=0 "$DRIVER" floor "$WORK/lp" "$n" 2>/dev/null)
      rm -rf "$WORK/lp"
      note "floor_${tree}_incr $(calc "$(field pause_log_ms "$out") / max(${ref[incr]}, 0.1)")"
      note "floorpause_${tree}_incr $(calc "$(field pause_ms "$out") / max(${ref[incr]}, 0.1)")"
      printf '%-5s %-6s %-6s %11s %11s %11s   (floor: pause + log line per file; pause alone %s ms)\n' "$round" "$tree" \
        floor "$(field pause_log_ms "$out")" "${ref[incr]}" "$(calc "$(field pause_log_ms "$out") / max(${ref[incr]}, 0.1)")" \
        "$(field pause_ms "$out")"
    fi
  done

  # The log module and the log dialog, once per round too.
  rm -rf "$WORK/lp"; mkdir -p "$WORK/lp"; sync
  out=$("$DRIVER" log "$WORK/lp" "$LOG_LINES" 2>/dev/null)
  note "loglines $(field wall_ms "$out")"
  rm -rf "$WORK/lp"; mkdir -p "$WORK/lp"; sync
  out=$("$DRIVER" logdialog "$WORK/lp" "$LOG_LINES" 2>/dev/null)
  note "logdialog $(field wall_ms "$out")"
  rm -rf "$WORK/lp"
  printf '%-5s log: %s lines through the log module %s ms, dialog "Logs" opening on them %s ms\n' "$round" \
    "$LOG_LINES" "$(grep '^loglines ' "$RES" | tail -1 | cut -d' ' -f2)" "$(grep '^logdialog ' "$RES" | tail -1 | cut -d' ' -f2)"
done
cat <<'EOF'
(engine ms: wall time of the run with pauses as bare yields; ref ms: cp -a for a full run, rsync -a
 run again on its own copy for an incremental one; ratio = engine / ref within the round; peak MiB:
 maximum resident set of the engine's process (/usr/bin/time -v); flush ms: the engine's own
 durability step, "-" while the engine does not report one; sync ms: syncfs of the destination
 after the run, outside the timed run (nothing on a tmpfs); xchk: (wall - pauses) / ref in round 1,
 at clock scale BENCH_CROSS_SCALE)
EOF

# Durability on a disk: what the write-back of a run costs, measured apart from the tmpfs figures.
if [[ -n ${BENCH_DISK_DIR:-} && " $TREES " == *" small "* ]]; then
  D=$(mktemp -d "$BENCH_DISK_DIR/backup-bench-disk.XXXXXX")
  mkdir -p "$D/e" "$D/prog"
  echo
  for run in full incr; do
    out=$(engine_run 0 "$D/prog" "$WORK/src/small" "$D/e")
    printf 'disk, small tree, %-4s: engine %s ms, its own flush %s ms, syncfs afterwards %s ms\n' "$run" \
      "$(field wall_ms "$out")" "$(field flush_ms "$out" | grep . || echo -)" "$(field post_sync_ms "$out")"
  done
  mkdir -p "$D/r"
  t=$(timed cp -a "$WORK/src/small" "$D/r/")
  t0=$(now); sync -f "$D/r"; t1=$(now)
  printf 'disk, small tree, cp -a: %s ms, syncfs afterwards %s ms\n' "$t" "$($PY -c "print(round(($t1 - $t0) / 1000, 1))")"
  rm -rf "$D"
fi

# The windows over a long log: every build on every database, each round, the order of the
# builds alternating.
if [[ -n $LOGDB_SCALED ]]; then
  declare -A LOGDRIVER=([this]=$DRIVER)
  LOGBUILDS=(this)
  if [[ -n $LOGBASE_DRIVER ]]; then LOGDRIVER[base]=$LOGBASE_DRIVER; LOGBUILDS=(this base); fi
  LOGCONFIGS="0:1$LOGDB_SCALED"
  # logwin BUILD LINES:TASKS LABEL: one opening on that build's copy; prints its row, notes its figures.
  logwin() {
    local b=$1 cfg=$2 label=$3 lines=${2%%:*} tasks=${2##*:} out first over peak empty key
    first=$(( lines > 0 ? (lines + tasks - 1) / tasks : 0 ))
    sync
    out=$("${LOGDRIVER[$b]}" logwindows "$WORK/logdb/$cfg/$b" "$first" 2>/dev/null) || {
      echo "logwindows failed ($b, $cfg): $out" >&2; exit 1; }
    peak=$(( $(field peak_dialog_kib "$out") / 1024 ))
    empty=$(grep "^lw_${b}_0:1_peak " "$RES" | tail -1 | cut -d' ' -f2 || true)
    over=-
    [[ -z $empty || $lines == 0 ]] || over=$(( peak - ${empty%.*} ))
    printf '%-5s %-5s %-17s %9s %9s %9s %10s %8s %9s %9s %10s\n' "$label" "$b" "$lines x $tasks" \
      "$(field startup_ms "$out")" "$(field tab_ms "$out")" "$(field dialog_ms "$out")" "$(field counted_ms "$out")" \
      "$(field last_ms "$out")" "$peak" "$over" "$(( $(field rss_closed_kib "$out") / 1024 ))"
    if [[ $label == first ]]; then key="lwfirst_${b}_$cfg"; else key="lw_${b}_$cfg"; fi
    note "${key}_start $(field startup_ms "$out")"
    note "${key}_tab $(field tab_ms "$out")"
    note "${key}_dialog $(field dialog_ms "$out")"
    note "${key}_counted $(field counted_ms "$out")"
    note "${key}_peak $peak"
    [[ $over == - ]] || note "${key}_over $over"
  }
  echo
  echo "Preparing the long logs ..."
  for cfg in $LOGCONFIGS; do
    mkdir -p "$WORK/logdb/$cfg/pristine"
    out=$("$DRIVER" logdb "$WORK/logdb/$cfg/pristine" "${cfg%%:*}" "${cfg##*:}")
    echo "  ${cfg%%:*} lines over ${cfg##*:} tasks: made in $(field gen_ms "$out") ms"
    for b in "${LOGBUILDS[@]}"; do
      mkdir -p "$WORK/logdb/$cfg/$b"
      cp "$WORK/logdb/$cfg/pristine/backup_utility.db" "$WORK/logdb/$cfg/$b/"
    done
    rm -rf "$WORK/logdb/$cfg/pristine"
  done
  printf '\n%-5s %-5s %-17s %9s %9s %9s %10s %8s %9s %9s %10s\n' round build "lines x tasks" "start ms" "tab ms" \
    "dialog ms" "counted ms" "last ms" "peak MiB" "over MiB" "closed MiB"
  for b in "${LOGBUILDS[@]}"; do
    for cfg in $LOGCONFIGS; do logwin "$b" "$cfg" first; done
  done
  for ((round = 1; round <= ROUNDS; round++)); do
    order=("${LOGBUILDS[@]}")
    if (( round % 2 == 0 && ${#LOGBUILDS[@]} == 2 )); then order=(base this); fi
    for b in "${order[@]}"; do
      for cfg in $LOGCONFIGS; do logwin "$b" "$cfg" "$round"; done
    done
  done
  cat <<'EOF'
(start ms: the main window from its creation to its first paint; tab ms: from the "Log" tab back to
 "Tasks", the task list filled again and painted; dialog ms: the dialog "Logs" of task 1 opened and
 painted; counted ms: from the same start until its list has every line of the task; last ms:
 reading its last line; peak MiB: peak resident memory of the process at the end; over MiB: that
 less the same on the empty database (same build, same round); closed MiB: resident once the
 dialog was closed. Rows "first": a copy's first opening, when this version builds its index.)
EOF
fi

# The summary, in the order of the targets.
echo
$PY - "$RES" "$SCALE" "$SMALL_FILES" "$MANY_FILES" "$LOG_LINES" "$PATH_FILES" <<'PY'
import statistics, sys
res, scale = sys.argv[1], float(sys.argv[2])
small, many, lines, pathfiles = sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
vals = {}
for line in open(res):
    k, v = line.split()
    vals.setdefault(k, []).append(float(v))
def mm(key, fmt="{:.2f}"):
    v = vals.get(key)
    if not v:
        return None, "n/a", "n/a"
    return v, fmt.format(statistics.median(v)), fmt.format(min(v))
def verdict(v, limit):
    if limit == float("inf"):
        return "-"
    return "n/a" if v is None else ("met" if statistics.median(v) <= limit else "NOT met")
rows = []
def ratio_row(label, key, target, limit):
    v, med, mn = mm(key)
    x = vals.get("x" + key)
    rows.append((label, target, med + " x", mn + " x", ("%.2f x" % x[0]) if x else "-", verdict(v, limit)))
ratio_row("full run, 1 GiB file", "ratio_big_full", "<= 1.2 x cp -a", 1.2)
ratio_row(f"full run, {small} small files", "ratio_small_full", "<= 1.2 x cp -a", 1.2)
ratio_row(f"full run, {pathfiles} small files at a 120-character path", "ratio_paths_long",
          "<= 1.1 x the same at a short path", 1.1)
ratio_row(f"incremental, nothing changed, {small} files", "ratio_small_incr", "<= 1.0 x rsync -a again", 1.0)
ratio_row(f"incremental, nothing changed, {many} files", "ratio_many_incr", "<= 1.0 x rsync -a again", 1.0)
v = vals.get("loglines")
rows.append((f"{lines} log lines through the log module", "< 2 s",
             "%.2f s" % (statistics.median(v) / 1000), "%.2f s" % (min(v) / 1000), "-",
             "met" if statistics.median(v) < 2000 else "NOT met"))
peaks = vals.get("peak_many_full", []) + vals.get("peak_many_incr", [])
rows.append((f"peak memory, {many}-file run, main window", "<= 64 MiB",
             ("%d MiB" % max(peaks)) if peaks else "n/a", ("%d MiB" % min(peaks)) if peaks else "n/a", "-",
             "n/a" if not peaks else ("met" if max(peaks) <= 64 else "NOT met")))
v = vals.get("logdialog")
rows.append((f"log dialog opening on {lines} lines", "< 0.5 s",
             "%.2f s" % (statistics.median(v) / 1000), "%.2f s" % (min(v) / 1000), "-",
             "met" if statistics.median(v) < 500 else "NOT met"))
# Not targets, shown for context.
ratio_row("(full run, 100,000-file tree)" if many == "100000" else f"(full run, {many}-file tree)",
          "ratio_many_full", "-", float("inf"))
ratio_row("(incremental, 1 GiB file)", "ratio_big_incr", "-", float("inf"))
ratio_row(f"(full run, {pathfiles} small files at a short path, to cp -a)", "ratio_paths_short", "-", float("inf"))
ratio_row(f"(floor of the incremental run, {small} files: pause + log line per file, no file work)",
          "floor_small_incr", "-", float("inf"))
ratio_row(f"(floor of the incremental run, {many} files: pause + log line per file, no file work)",
          "floor_many_incr", "-", float("inf"))
hdr = ("run", "target", "median", "min", "xchk r1", "result")
w = [max(len(str(r[i])) for r in rows + [hdr]) for i in range(len(hdr))]
print("| " + " | ".join(h.ljust(w[i]) for i, h in enumerate(hdr)) + " |")
print("|" + "|".join("-" * (w[i] + 2) for i in range(len(hdr))) + "|")
for r in rows:
    print("| " + " | ".join(str(c).ljust(w[i]) for i, c in enumerate(r)) + " |")
print("(peak memory: the largest of the full and incremental runs; medians over the rounds; "
      "'xchk r1': (wall - pauses) at a real clock scale, round 1" +
      (f"; sizes scaled by {scale:g}, so the verdicts are only indicative)" if scale != 1 else ")"))
PY

# The long logs' summary: medians over the rounds, per build and database.
if [[ -n $LOGDB_SCALED ]]; then
  echo
  $PY - "$RES" "$SCALE" "$LOGDB_SCALED" "${LOGBASE_DRIVER:+base}" <<'PY'
import statistics, sys
res, scale, configs, base = sys.argv[1], float(sys.argv[2]), sys.argv[3].split(), sys.argv[4]
vals = {}
for line in open(res):
    k, v = line.split()
    vals.setdefault(k, []).append(float(v))
builds = ["this"] + ([base] if base else [])
rows = []
for cfg in configs:
    lines, tasks = cfg.split(":")
    for b in builds:
        def med(what, prefix="lw"):
            v = vals.get(f"{prefix}_{b}_{cfg}_{what}")
            return None if not v else statistics.median(v)
        for what, label, limit, unit in (("start", "start-up", 500, "ms"), ("tab", "return to the Tasks tab", 500, "ms"),
                                         ("dialog", "log dialog opening", 500, "ms"),
                                         ("counted", "(log dialog: every line in its list)", None, "ms"),
                                         ("over", "peak memory over the empty database", 64, "MiB")):
            v = med(what)
            shown = "n/a" if v is None else (f"{v:.0f} ms" if unit == "ms" else f"{v:.0f} MiB")
            target = "-" if limit is None else (f"< {limit} ms" if unit == "ms" else f"<= {limit} MiB")
            verdict = "-" if limit is None or v is None else ("met" if (v < limit if unit == "ms" else v <= limit) else "NOT met")
            rows.append((f"{int(lines):,} lines, {tasks} task(s): {label}", b, target, shown, verdict))
        v = med("start", "lwfirst")
        rows.append((f"{int(lines):,} lines, {tasks} task(s): (first start of the file)", b, "-",
                     "n/a" if v is None else f"{v:.0f} ms", "-"))
hdr = ("run", "build", "target", "median", "result")
w = [max(len(str(r[i])) for r in rows + [hdr]) for i in range(len(hdr))]
print("| " + " | ".join(h.ljust(w[i]) for i, h in enumerate(hdr)) + " |")
print("|" + "|".join("-" * (w[i] + 2) for i in range(len(hdr))) + "|")
for r in rows:
    print("| " + " | ".join(str(c).ljust(w[i]) for i, c in enumerate(r)) + " |")
if scale != 1:
    print(f"(sizes scaled by {scale:g}, so the verdicts are only indicative)")
PY
fi
