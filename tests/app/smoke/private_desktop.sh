# Sourced by the scripts that run the real program: a fresh folder for its
# home, data and settings, no session bus, a private X server and a private
# PulseAudio daemon whose microphone "mic" hears what is played into "feed".
# The sourcing script defines fail() and calls desktop_start, and
# desktop_stop on exit (a script that needs no desktop uses the folders and
# write_settings alone). Sets work, data, HOME and XDG_*; desktop_start sets
# DISPLAY and PULSE_SERVER.

work=$(mktemp -d)
xvfb=
export XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
  XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state HOME=$work/home
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
# The program and its sound daemon meet none of the caller's session bus,
# display or sound server (desktop_start makes the last two): the bus may hold
# a sound server of the user's that the daemon would refuse to start beside.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY AT_SPI_BUS_ADDRESS
# A test build of the program sends no request to any host but the tests' own.
export ZELMAPP_TESTS_LOOPBACK_ONLY=1
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/in.qerv.zelmapp
settings_schema=$(sed -n 's/.*CURRENT_SCHEMA = \([0-9]*\);.*/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../../src/settings/record.h")

# Writes settings.json as a current program keeps it: of the current schema
# (so no migration turns the update check back on) and checking for no
# updates, with the JSON members given (for example '"model": "m.bin"').
write_settings() {
  mkdir -p "$data"
  echo "{\"settings_schema\": ${settings_schema:?no schema in src/settings/record.h}, \"update_auto_check\": false${1:+, $1}}" \
    >"$data/settings.json"
}

desktop_start() {
  # No run of the program here may reach the real update host.
  [ -f "$data/settings.json" ] || write_settings
  # Xvfb picks a free display number and writes it to the file.
  # A benchmark that shows a maximised window may ask for a screen of its size.
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "${PRIVATE_SCREEN:-800x600x24}" 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 1 300); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(tr -d '\n' <"$work/display")
  # An address that leads nowhere, rather than none, keeps the daemon from
  # launching a bus of its own on the display.
  DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus pulseaudio --daemonize=yes --exit-idle-time=-1 -n \
    --disallow-exit "--log-target=file:$work/pulse.log" \
    "--load=module-native-protocol-unix auth-anonymous=1" "--load=module-null-sink sink_name=feed" \
    "--load=module-virtual-source source_name=mic master=feed.monitor" 2>/dev/null ||
    fail "pulseaudio did not start: $(grep '^E: ' "$work/pulse.log" 2>/dev/null | tr '\n' ' ')"
  for _ in $(seq 1 100); do [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break; sleep 0.05; done
  pactl set-default-source mic || fail "the sound server has no microphone"
}

# The program the script starts ($app, once set), a sound it plays into the
# microphone ($player, once set) and the desktop all end when the script
# exits, however it exits.
end_program_on_exit() {
  app=
  player=
  trap 'if [ -n "$player" ]; then kill "$player" 2>/dev/null; fi; if [ -n "$app" ]; then kill -9 "$app" 2>/dev/null; fi; desktop_stop' EXIT
}

desktop_stop() {
  pulseaudio --kill 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}

# Writes the model MAKE_TEST_MODEL makes with the remaining arguments and
# names it in the settings.
use_model() {
  local make_model=$1
  shift
  mkdir -p "$data/models"
  "$make_model" "$data/models/test-model.bin" "$@" || fail "no test model"
  write_settings '"model": "test-model.bin"'
}

# Waits up to $3 tenths of a second for file $1 to hold $4 (default 1) lines
# matching $2.
await_in() {
  local want=${4:-1}
  for _ in $(seq 1 "$3"); do
    [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -ge "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

# One Polished dictation with the running program (its log in $work/app.log,
# its model ready and its shortcut registered): ENTRY_PROGRAM's window in
# front with its entry focused, the shortcut pressed, SPEECH_WAV played into
# the microphone, the shortcut pressed again; WORDS must arrive in the entry
# once, with no speech reported lost. Sets entry to the entry's process.
#   dictate_once ENTRY_PROGRAM PRESS_CHORD SPEECH_WAV WORDS
dictate_once() {
  local entry_program=$1 press=$2 wav=$3 words=$4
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
  if grep -q "the computer fell behind\|samples of captured speech were dropped" "$work/app.log"; then
    fail "a dictation delivered in full reported lost speech"
  fi
}

# Ends the program ($app) with SIGTERM; it must end with code 0.
end_with_sigterm() {
  kill -TERM "$app"
  for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  wait "$app"
  local code=$?
  app=
  [ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
}
