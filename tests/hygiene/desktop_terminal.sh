#!/usr/bin/env bash
# The test command as a terminal on a user's desktop runs it: a live session
# bus on which the desktop's own sound server owns org.PulseAudio1, that
# sound server's socket in the runtime folder, DISPLAY naming a live X server,
# and a home with a user's folders and files in it. The whole command must
# pass and leave that home exactly as it was (every path, size, mode, time
# and content). Run by hand, after a build (the build itself may fill the
# compiler's cache in the caller's home):
#   cmake --build build && tests/hygiene/desktop_terminal.sh [arguments for scripts/test]
set -u
cd "$(dirname "$0")/../.."
desk=$(mktemp -d /tmp/zelm-desktop-XXXXXX)
home=$desk/home/someone
runtime=$desk/run/user/1000
bus_pid= xvfb=
cleanup() {
  HOME=$desk/sound XDG_RUNTIME_DIR=$runtime pulseaudio --kill 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$desk"
}
trap cleanup EXIT
fail() { echo "desktop_terminal: $*" >&2; exit 1; }

# A home as a user has one.
mkdir -p "$home"/{.cache/fontconfig,.config/gtk-3.0,.config/chromium/Default,.local/share/applications,.local/state} \
  "$runtime" "$desk/sound"
chmod 700 "$runtime"
echo 'export EDITOR=nano' >"$home/.bashrc"
echo 'file:///home/someone/Documents Documents' >"$home/.config/gtk-3.0/bookmarks"
echo '{"profile": {"name": "Someone"}}' >"$home/.config/chromium/Default/Preferences"
echo '<?xml version="1.0"?><xbel version="1.0"/>' >"$home/.local/share/recently-used.xbel"
printf '[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\n' >"$home/.config/mimeapps.list"
head -c 4096 /dev/urandom >"$home/.cache/fontconfig/cache-7"

# The desktop's session bus, X server and sound server.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || fail "dbus-daemon did not start"
address=$(echo "$bus" | sed -n 1p) bus_pid=$(echo "$bus" | sed -n 2p)
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$desk/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 300); do [ -s "$desk/display" ] && break; sleep 0.1; done
[ -s "$desk/display" ] || fail "Xvfb did not start"
display=:$(tr -d '\n' <"$desk/display")
# The sound server keeps its own files outside the home under test, so that
# nothing it writes of itself counts against the tests.
HOME=$desk/sound XDG_RUNTIME_DIR=$runtime DBUS_SESSION_BUS_ADDRESS=$address DISPLAY=$display \
  pulseaudio --daemonize=yes --exit-idle-time=-1 -n "--load=module-native-protocol-unix" \
  "--load=module-null-sink sink_name=speakers" --log-target="file:$desk/sound.log" || fail "the desktop's sound server did not start"
owner=$(DBUS_SESSION_BUS_ADDRESS=$address dbus-send --session --print-reply --dest=org.freedesktop.DBus \
  /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.PulseAudio1 | tail -1 | awk '{print $2}')
[ "$owner" = true ] || fail "the desktop's sound server does not own org.PulseAudio1 on the bus"
[ -S "$runtime/pulse/native" ] || fail "the desktop's sound server has no socket in $runtime"
echo "desktop: bus $address (org.PulseAudio1 owned), DISPLAY=$display, sound server $runtime/pulse/native, HOME=$home"

snapshot() {
  (cd "$home" && find . -printf '%p %y %s %m %T@\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
snapshot >"$desk/before"

start=$(date +%s)
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u PULSE_SERVER \
  HOME="$home" XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="$address" DISPLAY="$display" \
  XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME scripts/test "$@"
status=$?
echo "desktop_terminal: the test command exited $status after $(($(date +%s) - start)) s"

snapshot >"$desk/after"
if ! diff "$desk/before" "$desk/after" >"$desk/changes"; then
  echo "desktop_terminal: the home changed:" >&2
  sed 's/^/  /' "$desk/changes" >&2
  status=1
else
  echo "desktop_terminal: the home is as it was ($(grep -c . "$desk/before") lines of listing and digests)"
fi
exit "$status"
