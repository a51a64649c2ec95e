#!/usr/bin/env bash
# Memory and threads of the real program over many dictations: the program on
# a private X server and sound server, a generated model that speaks through
# the real decode, and N Polished dictations (default 30) started and stopped
# with the shortcut while speech plays. Prints resident memory and threads
# when idle with the model loaded, after the first dictation and after the
# last, and fails when the last has grown past the first by more than the
# allowance (default 12 MB), or holds more threads of any one name than after
# the first (a thread left behind shows even when another one has ended).
# The first dictation starts what lives on from then: the kept decoding
# state, the clipboard and key threads, the web views' own threads; the
# names at each point show them. It also fails when the last holds more than
# the idle figure plus one decoding state, as DECODE_STATE_RSS measures that
# state for the same model in a process of its own, plus POOLS_MB (default 8)
# for the pools the system's libraries fill on first use and keep: the
# software renderer's compiled shaders for the pill's faces, the sound
# server's shared memory.
#   dictation_memory.sh ZELMAPP PRESS_CHORD MAKE_TEST_MODEL SPEECH_WAV DECODE_STATE_RSS [N] [ALLOWANCE_MB] [POOLS_MB]
set -u
exe=$1 press=$2 make_model=$3 wav=$4 state_rss=$5 count=${6:-30} allowance_mb=${7:-12} pools_mb=${8:-8}
. "$(dirname "$0")/../tests/app/smoke/private_desktop.sh"
end_program_on_exit
fail() { echo "FAIL: $*"; tail -40 "$work/app.log" 2>/dev/null; exit 1; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$app/status"; }
# The web views' garbage collector threads (HeapHelper, the heap's collector)
# come and go on WebKit's own schedule, so they are left out of the count. A
# name with spaces in it is counted with underscores, as one word.
names() { cat /proc/"$app"/task/*/comm 2>/dev/null | grep -v -e '^HeapHelper$' -e 'ollector Thread$' | tr ' ' '_'; }
threads() { names | wc -l; }
thread_names() { names | LC_ALL=C sort | uniq -c | tr -s ' \n' ' '; }
# The names that more threads carry in the second list than in the first.
more_threads() {
  LC_ALL=C join -a 2 -e 0 -o 1.2,2.2,0 <(echo "$1" | xargs -n2 | awk '{print $2, $1}' | LC_ALL=C sort) \
    <(echo "$2" | xargs -n2 | awk '{print $2, $1}' | LC_ALL=C sort) | awk '$2 > $1 {print $3}' | tr '\n' ' '
}
# The finishing threads of a settled dictation end within seconds: the
# paste's restore and the session's finish once the text is judged delivered,
# the pill's timers once its result has shown (1.2 to 6 s; an expanded pill
# folds after 5 s). Each count waits for them, at most 15 s, so none is taken
# for a thread left behind or missed by the count before.
settle() {
  sleep 1
  for _ in $(seq 1 140); do
    cat /proc/"$app"/task/*/comm 2>/dev/null | grep -q '^zelmapp-\(pill-re\|pill-co\|pill-at\|clip-re\|overlay\)' || return 0
    sleep 0.1
  done
}

desktop_start
use_model "$make_model" speaking zelm types these words
state_kb=$("$state_rss" "$data/models/test-model.bin") || fail "the decoding state could not be measured"
echo "one decoding state of this model: $((state_kb / 1024)) MB resident"
"$exe" --silent >"$work/app.log" 2>&1 &
app=$!
await_in "$work/app.log" "transcribe: model ready" 600 || fail "the model never loaded"
await_in "$work/app.log" "registered global shortcut" 100 || fail "the shortcut was not registered"
settle
idle_rss=$(rss_kb) idle_threads=$(threads)
echo "idle, model loaded: RSS $((idle_rss / 1024)) MB, $idle_threads threads"
echo "threads by name: $(thread_names)"

for i in $(seq 1 "$count"); do
  "$press" Control_L Shift_L u || fail "the shortcut could not be pressed"
  # A press lost on a busy machine is pressed again, as a user would.
  await_in "$work/app.log" "state: idle → listening" 100 "$i" || "$press" Control_L Shift_L u ||
    fail "the shortcut could not be pressed"
  await_in "$work/app.log" "state: idle → listening" 300 "$i" || fail "dictation $i did not start"
  paplay -d feed "$wav" &
  player=$!
  await_in "$work/app.log" "first speech frame detected" 300 "$i" || fail "dictation $i heard no speech"
  sleep 1
  "$press" Control_L Shift_L u || fail "the shortcut could not be pressed"
  await_in "$work/app.log" "transcribe: .* chars in" 600 "$i" || fail "dictation $i was not transcribed"
  await_in "$work/app.log" "→ idle" 300 "$i" || fail "dictation $i did not end"
  kill "$player" 2>/dev/null
  wait "$player" 2>/dev/null
  player=
  settle
  [ $((i % 5)) -eq 0 ] && echo "after dictation $i: RSS $(($(rss_kb) / 1024)) MB, $(threads) threads"
  if [ "$i" -eq 1 ]; then
    first_rss=$(rss_kb) first_threads=$(threads) first_names=$(thread_names)
    echo "after dictation 1: RSS $((first_rss / 1024)) MB, $first_threads threads"
    echo "threads by name: $first_names"
  fi
done
last_rss=$(rss_kb) last_threads=$(threads) last_names=$(thread_names)
echo "after dictation $count: RSS $((last_rss / 1024)) MB, $last_threads threads"
echo "threads by name: $last_names"
echo "lost speech reported: $(grep -c "samples of captured speech were dropped" "$work/app.log") of $count dictations"

status=0
if [ $((last_rss - first_rss)) -gt $((allowance_mb * 1024)) ]; then
  echo "FAIL: memory grew by $(((last_rss - first_rss) / 1024)) MB from dictation 1 to $count (allowance $allowance_mb MB)"
  status=1
fi
over_kb=$((last_rss - idle_rss))
echo "after dictation $count: $over_kb kB over idle; one decoding state $state_kb kB, the first-use pools' allowance $((pools_mb * 1024)) kB"
if [ "$over_kb" -gt $((state_kb + pools_mb * 1024)) ]; then
  echo "FAIL: after dictation $count the program holds more than one decoding state over idle"
  status=1
fi
left=$(more_threads "$first_names" "$last_names")
if [ "$last_threads" -gt "$first_threads" ] || [ -n "$left" ]; then
  echo "FAIL: threads left behind after dictation $count (more than after dictation 1: ${left:-none by name})"
  status=1
fi
[ "$status" -eq 0 ] && echo "dictation memory: no growth over $count dictations"
exit "$status"
