#!/usr/bin/env bash
# Runs one test, the command given as the arguments, as on a machine of its
# own: HOME, the XDG folders and the runtime folder are fresh ones in a folder
# that goes once the test has ended, and none of the caller's session bus,
# display or sound server can be reached (a test that needs one starts its
# own). Every ctest test runs through here, so the suite behaves the same from
# a bare CI shell and from a desktop's terminal, and leaves the user's home
# alone however it is started.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/zelm-session-XXXXXX") || exit 125
mkdir -p "$root/home" "$root/config/pulse" "$root/cache" "$root/data" "$root/state" "$root/run" "$root/tmp"
chmod 700 "$root/run"
# A sound client that finds no server must not start a daemon of its own.
echo "autospawn = no" >"$root/config/pulse/client.conf"
# What the test and the programs it starts put in the temporary folder (a
# browser's profile, a fixture's folders) goes with the session too.
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_CACHE_HOME=$root/cache XDG_DATA_HOME=$root/data \
  XDG_STATE_HOME=$root/state XDG_RUNTIME_DIR=$root/run TMPDIR=$root/tmp
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY PULSE_SERVER PULSE_COOKIE PULSE_RUNTIME_PATH \
  PULSE_SINK PULSE_SOURCE AT_SPI_BUS_ADDRESS SESSION_MANAGER
# A test build of the program sends no request to any host but a test's own
# loopback server.
export ZELMAPP_TESTS_LOOPBACK_ONLY=1
# The test takes over this very process, so that a timeout ends the test
# itself; a watcher outside it, holding none of its output, removes the folder
# once the process is gone.
( (trap '' HUP INT TERM; tail --pid=$$ -s 0.5 -f /dev/null; rm -rf "$root") </dev/null >/dev/null 2>&1 &)
exec "$@"
