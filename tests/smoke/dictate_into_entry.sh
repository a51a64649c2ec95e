#!/usr/bin/env bash
# The real program on a private X server and sound server, with a generated
# model that speaks: one Polished dictation, started and stopped with the
# shortcut while speech plays into the microphone, goes through the real
# speech decode and arrives once in another program's GTK entry.
#   dictate_into_entry.sh ZELMAPP PRESS_CHORD MAKE_TEST_MODEL SPEECH_WAV ENTRY_PROGRAM
# ENTRY_PROGRAM plays the entry window when ZELMAPP_TEST_ENTRY_WINDOW is set:
# it prints "R" once its entry has the focus and "T<length>:<text>" on every change.
set -u
exe=$1 press=$2 make_model=$3 wav=$4 entry_program=$5
words="zelm types these words"
app=
entry=
. "$(dirname "$0")/private_desktop.sh"
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  [ -n "$entry" ] && kill "$entry" 2>/dev/null
  desktop_stop
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- the program's output:"; cat "$work/app.log" 2>/dev/null
  echo "--- the entry's reports:"; cat "$work/entry.out" 2>/dev/null; echo
  exit 1
}

desktop_start
# shellcheck disable=SC2086
use_model "$make_model" speaking $words

"$exe" --silent >"$work/app.log" 2>&1 &
app=$!
await_in "$work/app.log" "transcribe: model ready" 600 || fail "the model never loaded"
await_in "$work/app.log" "registered global shortcut" 100 || fail "the shortcut was not registered"

# The other program, in front with its entry focused.
ZELMAPP_TEST_ENTRY_WINDOW=1 "$entry_program" >"$work/entry.out" 2>/dev/null &
entry=$!
await_in "$work/entry.out" "R" 300 || fail "the entry never had the focus"

"$press" Control_L Shift_L u || fail "the shortcut could not be pressed"
await_in "$work/app.log" "state: idle → listening" 100 || fail "the shortcut started no dictation"
paplay -d feed "$wav" || fail "the speech could not be played"
"$press" Control_L Shift_L u || fail "the shortcut could not be pressed"
# Delivery may add the space that lets the next dictation follow on.
await_in "$work/entry.out" "T[0-9]*:$words" 600 || fail "the words never arrived in the entry"
await_in "$work/app.log" "→ idle" 100 || fail "the dictation did not end"
# Once: the words a second time would show as another change.
sleep 1
[ "$(grep -o "T[0-9]*:$words" "$work/entry.out" | wc -l)" -eq 1 ] || fail "the words arrived more than once"
grep -q "the computer fell behind\|samples of captured speech were dropped" "$work/app.log" &&
  fail "a dictation delivered in full reported lost speech"

kill -TERM "$app"
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app"
code=$?
app=
[ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
echo "dictate-into-entry smoke test passed"
