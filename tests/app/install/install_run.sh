#!/usr/bin/env bash
# The program as installed: the build laid out by `cmake --install` in a
# folder of its own, and that copy, not the build's, started on a private
# desktop. Its main window appears with the window class the desktop entry
# names, its speech library and its web processes' extension are the
# installed ones, and a Polished dictation with a speaking model arrives in
# another program's entry.
#   install_run.sh BUILD_DIR PRESS_CHORD MAKE_TEST_MODEL SPEECH_WAV ENTRY_PROGRAM
set -u
build=$1 press=$2 make_model=$3 wav=$4 entry_program=$5
words="zelm types these words"
app=
entry=
. "$(dirname "$0")/../smoke/private_desktop.sh"
prefix=$work/prefix
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  [ -n "$entry" ] && kill "$entry" 2>/dev/null
  desktop_stop
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- the install:"; cat "$work/install.log" 2>/dev/null
  echo "--- the program's output:"; cat "$work/app.log" 2>/dev/null
  exit 1
}

cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1 || fail "cmake --install failed"
exe=$prefix/bin/zelmapp
entry_file=$prefix/share/applications/in.qerv.zelmapp.desktop
for f in bin/zelmapp lib/zelmapp/whisper/libwhisper.so lib/zelmapp/whisper/libggml.so \
  lib/zelmapp/sherpa-onnx/libsherpa-onnx-c-api.so lib/zelmapp/sherpa-onnx/libonnxruntime.so \
  lib/zelmapp/web-extensions/libzelmapp-page-events.so \
  share/applications/in.qerv.zelmapp.desktop share/metainfo/in.qerv.zelmapp.metainfo.xml \
  share/icons/hicolor/48x48/apps/in.qerv.zelmapp.png share/doc/zelmapp/copyright; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
grep -qx "Exec=zelmapp" "$entry_file" || fail "the desktop entry does not start the program"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/in.qerv.zelmapp.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "the AppStream metadata does not validate"; }

desktop_start
# shellcheck disable=SC2086
use_model "$make_model" speaking $words
"$exe" >"$work/app.log" 2>&1 &
app=$!

window=
for _ in $(seq 1 300); do
  window=$(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "ZelmApp — Voice Typing".*/\1/p' | head -n 1)
  [ -n "$window" ] && xwininfo -id "$window" | grep -q "Map State: IsViewable" && break
  window=
  sleep 0.1
done
[ -n "$window" ] || fail "the main window never appeared"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry_file")
xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"" ||
  fail "the main window's class ($(xprop -id "$window" WM_CLASS)) is not the desktop entry's $wm_class"

await_in "$work/app.log" "transcribe: model ready" 600 || fail "the model never loaded"
await_in "$work/app.log" "registered global shortcut" 100 || fail "the shortcut was not registered"
loaded=$(grep -o '/[^ ]*/libwhisper\.so' "/proc/$app/maps" | sort -u)
[ "$loaded" = "$prefix/lib/zelmapp/whisper/libwhisper.so" ] ||
  fail "the speech library came from ${loaded:-nowhere}, not from the install"

dictate_once "$entry_program" "$press" "$wav" "$words"
# Every web process of the program, each well started by now, takes its
# pages' events through the extension installed beside the speech libraries.
webs=$(ps --ppid "$app" -o pid=,comm= | awk '$2 ~ /^WebKitWebProces/ {print $1}')
[ -n "$webs" ] || fail "the program has no web process"
for web in $webs; do
  extension=$(grep -o '/[^ ]*/libzelmapp-page-events\.so' "/proc/$web/maps" | sort -u)
  [ "$extension" = "$prefix/lib/zelmapp/web-extensions/libzelmapp-page-events.so" ] ||
    fail "web process $web took its extension from ${extension:-nowhere}, not from the install"
done
end_with_sigterm
echo "installed program: window, speech library from $prefix/lib/zelmapp, dictation delivered"
