#!/usr/bin/env bash
# The real program on a private X server and sound server, with a small
# generated speech model: ended by SIGTERM while it records, and again while
# it transcribes, it exits at once with code 0, cancels the recording, and
# leaves no single-instance socket behind.
#   quit_mid_dictation.sh ZELMAPP PRESS_CHORD MAKE_TEST_MODEL SPEECH_WAV
set -u
exe=$1 press=$2 make_model=$3 wav=$4
. "$(dirname "$0")/private_desktop.sh"
end_program_on_exit

fail() {
  echo "FAIL: $*"
  echo "--- the program's output:"
  cat "$work/app.log" 2>/dev/null
  # Where a program that stopped answering stands, when a debugger is at hand.
  if [ -n "${app:-}" ] && kill -0 "$app" 2>/dev/null && command -v gdb >/dev/null; then
    echo "--- its threads:"
    timeout 60 gdb -batch -nx -p "$app" -ex "thread apply all bt" 2>/dev/null | grep -E "^Thread|^#"
  fi
  exit 1
}
# Waits up to $2 tenths of a second for the log to hold $1.
await_log() {
  for _ in $(seq 1 "$2"); do
    grep -q -- "$1" "$work/app.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

desktop_start
# A small model, named in the settings.
use_model "$make_model"

# Starts the program and waits until it can dictate.
start() {
  # Emptied here, before the start: the redirection below empties it only
  # once the new process is under way, and until then the waits would find
  # the last run's lines and press the shortcut before anything holds it.
  : >"$work/app.log"
  "$exe" >"$work/app.log" 2>&1 &
  app=$!
  await_log "transcribe: model ready" 600 || fail "the model never loaded"
  await_log "registered global shortcut" 100 || fail "the shortcut was not registered"
}
shortcut() { "$press" Control_L Shift_L u || fail "the shortcut could not be pressed"; }
# Ends the program with SIGTERM; it must be gone within 10 s with code 0.
# The sanitizer build checks the whole heap for leaks once the program has
# ended (the loaded model with it), which on a busy machine took more than
# that on its own; there the process gets 60 s.
gone_within=10
nm -D "$exe" 2>/dev/null | grep -q " __asan_init" && gone_within=60
quit() {
  kill -TERM "$app"
  for _ in $(seq 1 $((gone_within * 10))); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "SIGTERM did not end the program within $gone_within s"
  wait "$app"
  local code=$?
  app=
  [ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
  [ -e "$XDG_RUNTIME_DIR/in.qerv.zelmapp.sock" ] && fail "the guard's socket was left behind"
  grep -q "runtime error\|ERROR: AddressSanitizer" "$work/app.log" && fail "the sanitizers reported a fault"
  return 0
}

# 1. Ended while recording: the recording is cancelled.
start
shortcut
await_log "state: idle → listening" 100 || fail "the shortcut started no dictation"
paplay -d feed "$wav" &
await_log "first speech frame detected" 100 || fail "the microphone heard no speech"
quit
grep -q "exit: a recording was under way — cancelled" "$work/app.log" || fail "the recording was not cancelled at the end"

# 2. Ended while transcribing.
start
shortcut
await_log "state: idle → listening" 100 || fail "the shortcut started no dictation"
paplay -d feed "$wav" &
await_log "first speech frame detected" 100 || fail "the microphone heard no speech"
shortcut
await_log "thinking: transcribing" 100 || fail "the second press did not stop the recording"
quit

echo "quit-mid-dictation smoke test passed"
