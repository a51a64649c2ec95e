#!/usr/bin/env bash
# Ends the real program at random instants of a dictation, many times over,
# and counts what went wrong: a crash, an exit code other than 0, a
# sanitizer's report, an end that never said it was done. Run it on an
# AddressSanitizer build (scripts/test --asan builds build-asan/):
#
#   bench/shutdown_signals.sh build-asan/zelmapp build-asan/press_chord build-asan/make_test_model \
#       tests/audio/fixtures/vad_mix_16k.wav build-asan/test_dictation_workers_linux [TERMS] [INTS] [QUITS]
#
# TERMS (default 200) runs end with SIGTERM, INTS (20) with SIGINT and QUITS
# (20) with Quit in the tray menu (the menu's own click, over the session
# bus). Each run starts the program on a private X server, sound server and
# session bus, starts a dictation into another program's entry and ends the
# program while it listens, thinks or types, at a random moment of that
# state. The state a run really ended in is read from the program's log.
# Prints the counts per state and per way of ending, and the slowest end
# (from the request to the process gone).
set -u
exe=$1 press=$2 make_model=$3 wav=$4 entry_program=$5
terms=${6:-200} ints=${7:-20} quits=${8:-20}
words="zelm types these words"
app=
entry=
bus=
. "$(dirname "$0")/../tests/app/smoke/private_desktop.sh"
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  [ -n "$entry" ] && kill "$entry" 2>/dev/null
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  desktop_stop
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -40 "$work/app.log" 2>/dev/null; exit 1; }

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:exitcode=86${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# The same suppressions as scripts/test --asan: reports inside the desktop's
# own libraries, named by library.
export UBSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/ubsan.supp:print_stacktrace=1:exitcode=87${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

desktop_start
# A session bus of its own, so the tray's menu can be clicked.
dbus-daemon --session --fork --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-pid=3 3>"$work/bus.pid" >/dev/null ||
  fail "no session bus"
bus=$(cat "$work/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
# shellcheck disable=SC2086
use_model "$make_model" speaking $words
write_settings '"model": "test-model.bin", "inject_mode": "type"'

ZELMAPP_TEST_ENTRY_WINDOW=1 "$entry_program" >"$work/entry.out" 2>/dev/null &
entry=$!
await_in "$work/entry.out" "R" 300 || fail "the entry never had the focus"

now_ms() { date +%s%3N; }
# A random pause of up to $1 milliseconds.
pause_up_to() { sleep "$(awk -v r=$RANDOM -v m="$1" 'BEGIN { printf "%.3f", r / 32767 * m / 1000 }')"; }

# The program's tray menu on the bus: sets menu_name and menu_path; false
# while it is not there. (The program has more than one bus connection; one
# of them answers no introspection, hence a bound; gdbus introspect takes
# no timeout of its own.)
find_menu() {
  local name path
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':1\.[0-9]*'" | tr -d "'"); do
    [ "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')" = "$app" ] || continue
    path=$(timeout 5 gdbus introspect --session --dest "$name" --object-path / --recurse 2>/dev/null |
      awk '/^ *node /{p=$2} /com.canonical.dbusmenu/{print p; exit}')
    [ -n "$path" ] || continue
    menu_name=$name menu_path=$path
    return 0
  done
  return 1
}
# The id of the menu's row "Quit ZelmApp" now (the menu is made anew when its
# rows change shape, and its rows' ids with it): sets quit_id.
find_quit_row() {
  quit_id=$(gdbus call --session --timeout 10 --dest "$menu_name" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' |
    grep -o "([0-9]*, {[^}]*'label': <'Quit ZelmApp'>" | grep -o '^([0-9]*' | tr -d '(')
  [ -n "$quit_id" ]
}
# The row, clicked through the menu's own bus interface. The tray builds its
# rows anew when the state changes, so a row found a moment before can be gone
# by the click ("The ID supplied … does not refer to a menu item we have"), as
# a panel's would: then the row is found again and clicked again.
click_quit() {
  local attempt
  for attempt in 1 2 3; do
    gdbus call --session --dest "$menu_name" --object-path "$menu_path" --method com.canonical.dbusmenu.Event \
      "$quit_id" clicked '<0>' 0 >/dev/null 2>&1 && return 0
    find_quit_row || return 1
  done
  return 1
}

declare -A ended_in=()
runs=0 crashes=0 nonzero=0 reports=0 unfinished=0 unplanned=0 slowest=0 slowest_what=
# A run that could not reach the state it was to end in: said, its log kept,
# and counted; the loop goes on with the next.
unplanned() {
  unplanned=$((unplanned + 1))
  echo "run $runs ($1, $2): $3"
  cp "$work/app.log" "${TMPDIR:-/tmp}/shutdown_signals_unplanned_$runs.log"
  kill -9 "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  app=
  return 0
}
# One run: start, dictate, end with $1 (TERM, INT or QUIT) while in state $2.
run() {
  local how=$1 aim=$2 code started took state menu_name= menu_path= quit_id=
  runs=$((runs + 1))
  # Emptied before the start, not by the redirection alone, which happens in
  # the new process: the waits below would otherwise find the last run's lines.
  : >"$work/app.log"
  "$exe" --silent >"$work/app.log" 2>&1 &
  app=$!
  await_in "$work/app.log" "transcribe: model ready" 900 || { unplanned "$how" "$aim" "the model never loaded"; return; }
  await_in "$work/app.log" "registered global shortcut" 300 ||
    { unplanned "$how" "$aim" "the shortcut was not registered"; return; }
  if [ "$how" = QUIT ]; then
    for _ in $(seq 1 60); do find_menu && break; sleep 0.5; done
    [ -n "$menu_name" ] || { unplanned "$how" "$aim" "the tray's menu never came on the bus"; return; }
  fi
  "$press" Control_L Shift_L u || fail "the shortcut could not be pressed"
  await_in "$work/app.log" "state: idle → listening" 100 ||
    { unplanned "$how" "$aim" "the shortcut started no dictation"; return; }
  paplay -d feed "$wav" &
  local player=$!
  case $aim in
    listening) pause_up_to 2000 ;;
    thinking | typing)
      wait "$player"
      "$press" Control_L Shift_L u || fail "the shortcut could not be pressed"
      if [ "$aim" = thinking ]; then
        await_in "$work/app.log" "thinking: transcribing" 100
        pause_up_to 400
      else
        await_in "$work/app.log" "state: thinking → typing" 600
        pause_up_to 300
      fi
      ;;
  esac
  if [ "$how" = QUIT ]; then find_quit_row || echo "run $runs: the menu has no row Quit ZelmApp"; fi
  started=$(now_ms)
  case $how in
    TERM) kill -TERM "$app" ;;
    INT) kill -INT "$app" ;;
    QUIT) click_quit || { kill "$player" 2>/dev/null; unplanned "$how" "$aim" "the tray's Quit could not be clicked"; return 0; } ;;
  esac
  for _ in $(seq 1 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.01; done
  if kill -0 "$app" 2>/dev/null; then
    echo "run $runs ($how, $aim): still running 3 s after the request"
    unfinished=$((unfinished + 1))
    kill -9 "$app"
  fi
  wait "$app"
  code=$?
  took=$(($(now_ms) - started))
  app=
  kill "$player" 2>/dev/null
  wait "$player" 2>/dev/null
  # The state the end found: the last change before the end began.
  state=$(sed -n '/quit requested from tray menu\|exit: /q; s/.*state: [a-z]* → \([a-z]*\).*/\1/p' "$work/app.log" | tail -1)
  state=${state:-idle}
  ended_in["$how $state"]=$((${ended_in["$how $state"]:-0} + 1))
  [ "$code" -ge 128 ] && crashes=$((crashes + 1)) && echo "run $runs ($how, $state): ended by signal $((code - 128))"
  [ "$code" -ne 0 ] && [ "$code" -lt 128 ] && nonzero=$((nonzero + 1)) && echo "run $runs ($how, $state): exit code $code"
  if grep -q "ERROR: AddressSanitizer\|runtime error\|ERROR: LeakSanitizer" "$work/app.log"; then
    reports=$((reports + 1))
    echo "run $runs ($how, $state): a sanitizer report"
    cp "$work/app.log" "${TMPDIR:-/tmp}/shutdown_signals_report_$runs.log"
  fi
  grep -q "exit: ended in" "$work/app.log" || { unfinished=$((unfinished + 1)); echo "run $runs ($how, $state): the end never said it was done"; }
  if grep "exit: .* did not stop within" "$work/app.log" | sed "s/^/run $runs ($how, $state): /" | grep .; then
    cp "$work/app.log" "${TMPDIR:-/tmp}/shutdown_signals_overrun_$runs.log"
  fi
  if [ "$took" -gt "$slowest" ]; then slowest=$took slowest_what="$how while $state"; fi
  return 0
}

states=(listening thinking typing)
for i in $(seq 1 "$terms"); do run TERM "${states[$((i % 3))]}"; done
for i in $(seq 1 "$ints"); do run INT "${states[$((i % 3))]}"; done
for i in $(seq 1 "$quits"); do run QUIT "${states[$((i % 3))]}"; done

echo "runs: $runs  crashes: $crashes  non-zero exits: $nonzero  sanitizer reports: $reports  unfinished ends: $unfinished  runs that never reached their state: $unplanned"
for key in $(printf '%s\n' "${!ended_in[@]}" | tr ' ' '_' | sort); do
  echo "  ${key/_/ while }: ${ended_in[${key/_/ }]}"
done
echo "slowest end: $slowest ms ($slowest_what)"
[ $((crashes + nonzero + reports + unfinished + unplanned)) -eq 0 ]
