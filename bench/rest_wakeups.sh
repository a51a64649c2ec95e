#!/usr/bin/env bash
# Wake-ups of the real program at rest after a paste: the program on a
# private X server and sound server, one dictation pasted with the
# shortcut into another program's entry (ENTRY_PROGRAM, the entry window
# of the Linux workers' tests), then the program left alone. Over WINDOW seconds (default 10),
# three times, it counts each thread's wake-ups (the run count in
# /proc/PID/task/TID/schedstat) and the main process's CPU time, and prints
# per thread the wake-ups a second as min / median / max of the runs, the
# busiest first, and the process's share of one core. With "pill" the pill
# stays on screen throughout (its always-on setting), as it does for a user
# who pinned it. With ZELMAPP_WAKE_FLOOR naming bench/wake_floor, a bare
# thread waking 20 times a second runs beside each window, and its share is
# printed as the floor the hit-test keeper's own share is held to. The
# process's share from /proc/PID/stat moves in whole clock ticks (0.1 % of a
# core over a 10 s window); the share by its threads' run time is exact, and
# a longer WINDOW narrows the first. Run by hand:
#   cmake --build build-bench --target rest_wakeups
#   [ZELMAPP_WAKE_FLOOR=wake_floor] rest_wakeups.sh ZELMAPP PRESS_CHORD MAKE_TEST_MODEL SPEECH_WAV ENTRY_PROGRAM [WINDOW] [pill]
set -u
exe=$1 press=$2 make_model=$3 wav=$4 entry_program=$5 window=${6:-10} pill=${7:-}
. "$(dirname "$0")/../tests/app/smoke/private_desktop.sh"
end_program_on_exit
fail() { echo "FAIL: $*"; tail -40 "$work/app.log" 2>/dev/null; exit 1; }

# "tid name runs cpu-ns" for every thread; names with spaces get underscores.
sample() {
  for t in /proc/"$app"/task/*; do
    [ -r "$t/schedstat" ] || continue
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$(awk '{print $3, $1}' "$t/schedstat")"
  done 2>/dev/null
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }

desktop_start
use_model "$make_model" speaking zelm types these words
extra=
[ "$pill" = pill ] && extra=', "pill_always_on": true'
write_settings '"model": "test-model.bin", "inject_mode": "paste"'"$extra"
"$exe" --silent >"$work/app.log" 2>&1 &
app=$!
await_in "$work/app.log" "transcribe: model ready" 600 || fail "the model never loaded"
await_in "$work/app.log" "registered global shortcut" 100 || fail "the shortcut was not registered"
dictate_once "$entry_program" "$press" "$wav" "zelm types these words"
# What follows is the rest after a paste, so the words must have come by one.
grep -q "clipboard\|paste" "$work/app.log" || fail "the words arrived, but the log names no paste"
# The dictation's finishing threads and the pill's result end within seconds.
sleep 8

hz=$(getconf CLK_TCK)
results=$work/wakeups
: >"$results"
for run in 1 2 3; do
  floor_pid=
  if [ -n "${ZELMAPP_WAKE_FLOOR:-}" ]; then
    "$ZELMAPP_WAKE_FLOOR" "$window" >"$work/floor" &
    floor_pid=$!
  fi
  before=$(sample) ticks0=$(cpu_ticks) t0=$(date +%s.%N)
  sleep "$window"
  after=$(sample) ticks1=$(cpu_ticks) t1=$(date +%s.%N)
  if [ -n "$floor_pid" ]; then
    wait "$floor_pid"
    echo "$run floor $(cat "$work/floor")" >>"$results"
  fi
  secs=$(echo "$t1 - $t0" | bc -l)
  # Per thread present at both ends: wake-ups a second, and its CPU as a
  # share of one core (from the run time the scheduler counts, in ns).
  join <(echo "$before" | LC_ALL=C sort) <(echo "$after" | LC_ALL=C sort) |
    awk -v s="$secs" -v r="$run" '{printf "%s %s %s %.2f %.4f\n", r, $1, $2, ($6 - $3) / s, ($7 - $4) / s / 1e7}' >>"$results"
  awk -v r="$run" '$1 == r && $2 != "cpu" && $2 != "runcpu" && $2 != "floor" {t += $5} END {printf "%s runcpu %.4f\n", r, t}' "$results" >>"$results"
  echo "$run cpu $(echo "100 * ($ticks1 - $ticks0) / $hz / $secs" | bc -l)" >>"$results"
done

spread() { LC_ALL=C sort -g | awk '{v[NR] = $1} END {printf "min %8.3f  median %8.3f  max %8.3f", v[1], v[int((NR + 1) / 2)], v[NR]}'; }
echo "at rest after a paste${pill:+, the pill shown}, ${window} s windows, 3 runs (wake-ups a second per thread, then its % of one core):"
worst=0
for key in $(awk '$2 != "cpu" && $2 != "runcpu" && $2 != "floor" {print $2 "/" $3}' "$results" | LC_ALL=C sort -u); do
  tid=${key%%/*}
  line=$(awk -v t="$tid" '$2 == t {print $4}' "$results" | spread)
  cpu=$(awk -v t="$tid" '$2 == t {print $5}' "$results" | LC_ALL=C sort -g | awk '{v[NR] = $1} END {printf "cpu %.4f %%", v[int((NR + 1) / 2)]}')
  max=$(awk -v t="$tid" '$2 == t {print $4}' "$results" | LC_ALL=C sort -g | tail -1)
  printf '%s  %-28s %s  %s\n' "$max" "$key" "$line" "$cpu"
done | LC_ALL=C sort -gr | cut -d' ' -f3- | tee "$work/table"
echo "main process CPU, % of one core: $(awk '$2 == "cpu" {print $3}' "$results" | spread)"
echo "main process CPU by its threads' run time, % of one core: $(awk '$2 == "runcpu" {print $3}' "$results" | spread)"
over=$(awk '$2 != "cpu" && $2 != "runcpu" && $2 != "floor" && $4 > 10' "$results" | wc -l)
echo "thread samples over 10 wake-ups a second: $over"
if grep -q '^[0-9]* floor ' "$results"; then
  echo "a bare thread waking 20 times a second beside it, % of one core: $(awk '$2 == "floor" {print $3}' "$results" | spread)"
  # The hit-test keeper's share over the floor's, window by window.
  awk '$3 ~ /pill-hi/ {k[$1] = $5} $2 == "floor" {f[$1] = $3} END {for (r in k) if (f[r] > 0) print k[r] / f[r]}' "$results" |
    spread | sed 's/^/the hit-test keeper against that floor, ratio: /'
fi
