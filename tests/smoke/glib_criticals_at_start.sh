#!/usr/bin/env bash
# The real program started on a private X server and sound server, as a user
# starts it (its main window shown): until its windows, tray and shortcut are
# up and its model is loaded, GLib and GTK report no critical or warning of
# their own. Prints each one it found.
#   glib_criticals_at_start.sh ZELMAPP MAKE_TEST_MODEL
set -u
exe=$1 make_model=$2
. "$(dirname "$0")/private_desktop.sh"
end_program_on_exit
fail() {
  echo "FAIL: $*"
  echo "--- the program's output:"; cat "$work/app.log" 2>/dev/null
  exit 1
}

desktop_start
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
