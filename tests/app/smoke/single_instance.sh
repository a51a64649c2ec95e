#!/usr/bin/env bash
# The real program on the Linux backend: the first launch holds the
# single-instance guard, a second launch hands over and exits 0, the first
# logs the hand-over, and SIGTERM ends the first cleanly with code 0.
set -u
exe=$1
first=
# The private folders only: this check needs no display or sound server.
. "$(dirname "$0")/private_desktop.sh"
trap 'kill -9 "$first" 2>/dev/null; rm -rf "$work"' EXIT
# No run of the program here may reach the real update host.
write_settings

fail() { echo "FAIL: $*"; echo "--- first instance's output:"; cat "$work/first.log"; exit 1; }

"$exe" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 1 100); do
  [ -S "$XDG_RUNTIME_DIR/in.qerv.zelmapp.sock" ] && break
  sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/in.qerv.zelmapp.sock" ] || fail "the first instance never took the guard"

timeout 10 "$exe" --silent >"$work/second.log" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "the second launch exited $code"
kill -0 "$first" 2>/dev/null || fail "the first instance died on the hand-over"

for _ in $(seq 1 100); do
  grep -q "a second launch handed over" "$work/first.log" && break
  sleep 0.05
done
grep -q "a second launch handed over" "$work/first.log" || fail "the first instance did not log the hand-over"

kill -TERM "$first"
wait "$first"
code=$?
[ "$code" -eq 0 ] || fail "SIGTERM ended the first instance with $code"
[ -e "$XDG_RUNTIME_DIR/in.qerv.zelmapp.sock" ] && fail "the guard's socket was left behind"
echo "single-instance smoke test passed"
