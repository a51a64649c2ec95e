#!/usr/bin/env bash
# The program's start-up against the least a GTK program with one WebKitGTK
# view needs: on a private X server and sound server, RUNS times each (default
# 5), alternating, it starts the program and times from the exec to the log
# line that says the shortcut is registered (the first moment a press can
# start a dictation), once with --silent (as at sign-in) and once with the
# main window shown; and it starts the reference program (FIRST_FRAME) and
# times from the exec to its first painted frame. Prints min / median / max
# of each and the ratio of the medians. Run by hand:
#   cmake --build build-bench --target startup_time
#   startup_time.sh ZELMAPP FIRST_FRAME MAKE_TEST_MODEL [RUNS]
set -u
exe=$1 reference=$2 make_model=$3 runs=${4:-5}
. "$(dirname "$0")/../tests/app/smoke/private_desktop.sh"
end_program_on_exit
fail() { echo "FAIL: $*"; tail -40 "$work/app.log" 2>/dev/null; exit 1; }

# Milliseconds from the exec of "$@" to its first output line matching
# $pattern, read as the lines come; the program is then ended.
pattern=
time_to() {
  local t0 line
  t0=$EPOCHREALTIME
  coproc RUN { exec "$@" 2>&1; }
  app=$RUN_PID
  local found=
  while IFS= read -r -t 60 line <&"${RUN[0]}"; do
    if [[ $line == *"$pattern"* ]]; then found=$EPOCHREALTIME; break; fi
  done
  kill -9 "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  app=
  [ -n "$found" ] || return 1
  echo "($found - $t0) * 1000" | bc -l
}

spread() {
  sort -g | awk '{v[NR]=$1} END {printf "min %8.1f  median %8.1f  max %8.1f ms", v[1], v[int((NR+1)/2)], v[NR]}'
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

desktop_start
use_model "$make_model" speaking zelm types these words
: >"$work/silent" ; : >"$work/shown" ; : >"$work/reference"
for run in $(seq 1 "$runs"); do
  pattern="first frame"
  time_to "$reference" >>"$work/reference" || fail "the reference program never painted"
  pattern="registered global shortcut"
  time_to "$exe" --silent >>"$work/silent" || fail "the program never registered its shortcut (--silent)"
  time_to "$exe" >>"$work/shown" || fail "the program never registered its shortcut"
done

ref=$(median <"$work/reference")
printf 'reference, exec to first frame        %s\n' "$(spread <"$work/reference")"
for kind in silent shown; do
  printf 'zelmapp %-7s exec to shortcut ready %s  (%.2fx the reference)\n' "$kind" \
    "$(spread <"$work/$kind")" "$(echo "$(median <"$work/$kind") / $ref" | bc -l)"
done
