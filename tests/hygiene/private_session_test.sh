#!/usr/bin/env bash
# The session every test runs in (tests/private_session.sh), started from a
# shell that looks like a desktop's terminal: the test sees a home, XDG
# folders and runtime folder of its own, all in one fresh folder, and none of
# the caller's bus, display or sound server; its exit status is the
# session's; the folder goes when the test ends, even when the test is
# killed as a timeout kills it; and what watches for that end holds none of
# the test's output, so whoever reads that output is not kept waiting.
#   private_session_test.sh SESSION
set -u
session=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

desktop=(HOME=/home/someone TMPDIR=/tmp XDG_CONFIG_HOME=/home/someone/.config XDG_CACHE_HOME=/home/someone/.cache
  XDG_DATA_HOME=/home/someone/.local/share XDG_STATE_HOME=/home/someone/.local/state XDG_RUNTIME_DIR=/run/user/1000
  DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus DISPLAY=:0 WAYLAND_DISPLAY=wayland-0
  XAUTHORITY=/home/someone/.Xauthority PULSE_SERVER=unix:/run/user/1000/pulse/native
  AT_SPI_BUS_ADDRESS=unix:path=/run/user/1000/at-spi/bus)

# What the test sees, one NAME=value a line, with the mode of its runtime
# folder and its sound clients' settings.
env "${desktop[@]}" "$session" sh -c 'env; echo "RUNTIME_MODE=$(stat -c %a "$XDG_RUNTIME_DIR")"
  echo "CLIENT_CONF=$(cat "$XDG_CONFIG_HOME/pulse/client.conf")"' >"$work/seen"
value() { sed -n "s/^$1=//p" "$work/seen"; }
home=$(value HOME)
root=${home%/home}
[ -n "$home" ] && [ "$root" != "$home" ] || fail "HOME is not a folder of the session's own: '$home'"
case $root in /home/someone*) fail "HOME is the caller's: $home" ;; esac
for pair in XDG_CONFIG_HOME=config XDG_CACHE_HOME=cache XDG_DATA_HOME=data XDG_STATE_HOME=state XDG_RUNTIME_DIR=run \
  TMPDIR=tmp; do
  name=${pair%%=*}
  [ "$(value "$name")" = "$root/${pair#*=}" ] || fail "$name is '$(value "$name")', not $root/${pair#*=}"
done
[ "$(value RUNTIME_MODE)" = 700 ] || fail "the runtime folder's mode is $(value RUNTIME_MODE), not 700"
for name in DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY PULSE_SERVER AT_SPI_BUS_ADDRESS; do
  grep -q "^$name=" "$work/seen" && fail "the test inherited $name=$(value "$name")"
done
[ "$(value ZELMAPP_TESTS_LOOPBACK_ONLY)" = 1 ] || fail "the loopback-only switch is not set"
[ "$(value CLIENT_CONF)" = "autospawn = no" ] || fail "a sound client may start a daemon of its own"

# The folder goes once the test has ended (the watcher looks twice a second).
gone() { for _ in $(seq 1 100); do [ -e "$1" ] || return 0; sleep 0.1; done; return 1; }
gone "$root" || fail "the session's folder $root is still there after the test ended"

# The exit status is the test's.
"$session" sh -c 'exit 7'
[ $? -eq 7 ] || fail "the session did not pass on the test's exit status 7"

# A test killed outright, as ctest's timeout kills it: its folder goes too.
# (In a shell of its own that says nothing of the kill.)
bash -c '"$@"; :' _ "$session" sh -c 'echo "$HOME" >"$0"; kill -9 $$' "$work/killed" 2>/dev/null
killed=$(cat "$work/killed")
[ -n "$killed" ] || fail "the killed test never ran"
[ -n "$killed" ] && { gone "${killed%/home}" || fail "a killed test's folder ${killed%/home} stayed"; }

# The watcher holds none of the test's output: its standard streams are
# /dev/null. It starts beside the test, so the test looks for it a while.
"$session" sh -c '
  for _ in $(seq 1 100); do
    for p in /proc/[0-9]*; do
      if tr "\0" " " 2>/dev/null <"$p/cmdline" | grep -q "^tail --pid=$$ "; then
        echo "watcher $(readlink "$p/fd/0") $(readlink "$p/fd/1") $(readlink "$p/fd/2")"
        exit 0
      fi
    done
    sleep 0.1
  done' >"$work/watcher"
[ "$(cat "$work/watcher")" = "watcher /dev/null /dev/null /dev/null" ] ||
  fail "the watcher's streams are not /dev/null: '$(cat "$work/watcher")'"

[ "$failures" -eq 0 ] && echo "the private session holds"
exit $((failures > 0))
