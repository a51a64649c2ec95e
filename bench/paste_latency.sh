#!/usr/bin/env bash
# What a pasted dictation costs beyond its decode: on a private X server and
# sound server, DICTATIONS (default 30) Polished dictations pasted into
# another program's entry, each timed from the stop chord to the text in the
# entry, less the decode's own time (the program's "transcribe: … in N ms"
# line) and the paste's fixed waits. Prints min / median / max and the share
# of each part. Run by hand:
#   cmake --build build-bench --target paste_latency
#   paste_latency.sh ZELMAPP PRESS_CHORD MAKE_TEST_MODEL SPEECH_WAV ENTRY_PROGRAM [DICTATIONS]
# With PASTE_LATENCY_LOG=FILE the program's log is kept there, and with
# PASTE_LATENCY_STAMPS=FILE each dictation's wall-clock chord and arrival
# times, for tracing where the time between the chord and the text goes.
set -u
exe=$1 press=$2 make_model=$3 wav=$4 entry_program=$5 count=${6:-30}
. "$(dirname "$0")/../tests/app/smoke/private_desktop.sh"
end_program_on_exit
fail() { echo "FAIL: $*"; tail -40 "$work/app.log" 2>/dev/null; exit 1; }

desktop_start
use_model "$make_model" speaking zelm types these words
write_settings '"model": "test-model.bin", "inject_mode": "paste"'
"$exe" --silent >"$work/app.log" 2>&1 &
app=$!
await_in "$work/app.log" "transcribe: model ready" 600 || fail "the model never loaded"
await_in "$work/app.log" "registered global shortcut" 100 || fail "the shortcut was not registered"
python3 "$(dirname "$0")/paste_latency.py" "$work/app.log" "$press" "$wav" "$entry_program" "$count" ||
  fail "the timed dictations did not finish"
