#!/usr/bin/env bash
# The real program started on a private X server and sound server, with a
# session bus and a panel that hosts tray icons, as a user starts it (its
# main window shown): until its windows, tray and shortcut are up and its
# model is loaded, GLib and GTK report no critical or warning of their own.
# Prints each one it found.
#   glib_criticals_at_start.sh ZELMAPP MAKE_TEST_MODEL
set -u
exe=$1 make_model=$2
. "$(dirname "$0")/private_desktop.sh"
end_program_on_exit
panel=
trap 'if [ -n "$app" ]; then kill -9 "$app" 2>/dev/null; fi; [ -n "$panel" ] && kill "$panel" 2>/dev/null; [ -s "$work/dbus.pid" ] && kill "$(cat "$work/dbus.pid")" 2>/dev/null; desktop_stop' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- the program's output:"; cat "$work/app.log" 2>/dev/null
  exit 1
}

desktop_start
# A session bus and a panel that hosts tray icons, as a desktop has: the tray
# is made, and its menu replaced, only where one is.
command -v xfce4-panel >/dev/null || { echo "SKIP: xfce4-panel is needed for a panel that hosts tray icons"; exit 77; }
dbus-daemon --session --fork --address="unix:path=$work/bus" --print-pid=3 3>"$work/dbus.pid" >/dev/null ||
  fail "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
xfce4-panel --disable-wm-check >"$work/panel.log" 2>&1 &
panel=$!
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q "boolean true" && break
  sleep 0.1
done
use_model "$make_model" speaking zelm types
"$exe" >"$work/app.log" 2>&1 &
app=$!
await_in "$work/app.log" "transcribe: model ready" 600 || fail "the model never loaded"
await_in "$work/app.log" "registered global shortcut" 100 || fail "the shortcut was not registered"
# The pages load after the windows are made; give them a moment to report.
sleep 3
criticals=$(grep -E "(Gtk|GLib|GLib-GObject|Gdk|GLib-GIO|WebKit)-(CRITICAL|WARNING)" "$work/app.log")
count=$(printf '%s' "$criticals" | grep -c . || true)
echo "GLib criticals and warnings at start: $count"
[ -n "$criticals" ] && printf '%s\n' "$criticals"
[ "$count" -eq 0 ] || fail "the start reported $count GLib critical(s) or warning(s)"
end_with_sigterm
echo "glib-criticals-at-start smoke test passed"
