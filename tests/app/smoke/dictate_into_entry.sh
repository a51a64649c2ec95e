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

dictate_once "$entry_program" "$press" "$wav" "$words"

end_with_sigterm
echo "dictate-into-entry smoke test passed"
