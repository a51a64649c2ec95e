#!/usr/bin/env bash
# The real program's CPU while it listens and at rest with the pill shown: the
# program on a private X server and sound server, the pill kept on screen, and
# its main window either shown (as every start opens it) or hidden (--silent).
# For each way, three times: WINDOW seconds (default 8) at rest, then a
# dictation started with the shortcut while speech plays into the microphone,
# WINDOW seconds of it measured, and the dictation stopped. Prints, as
# min / median / max of the runs, each process's share of one core (the main
# process and its web processes, in the order they started, and the whole
# tree), the main process's busiest threads and each web process's
# ("wthread:N.NAME", N its place in the proc: lines), the main thread's share from
# its own nanosecond clock ("exact:main"; "exact:NAME" for its other threads
# by name, the measure to compare where a thread's ticks are too coarse;
# "exact:process" for all of the main process's threads together, the
# precise form of its proc: line, whose ticks are an eighth of a percent
# apart in an 8 s window) and
# its wake-ups a second
# ("wakes:main", not a share; "wakes:NAME" for its other threads by name and
# "wwakes:N.NAME" for each web process's, those under one a second left out),
# and the main window's web process alone
# ("page:window", also counted in its proc: line). With "composited" a
# compositing window manager runs on the display; with "plain" none does.
# The ways "home", "zelmpad", "history" and "settings" show the main window
# maximised on a 1920×1080 screen (without a window manager, sized to the
# screen) with that page chosen in its sidebar, over a History of 30
# dictations and 12 notes.
# ZELMAPP may name several builds of the program, separated by commas (an
# old one kept aside, then the new): each run then starts each in turn, so
# that they are compared at the same load, and each is printed on its own.
# Run by hand:
#   cmake --build build-bench --target listening_cpu
#   listening_cpu.sh ZELMAPP[,ZELMAPP...] PRESS_CHORD MAKE_TEST_MODEL SPEECH_WAV [WINDOW] [plain|composited] [shown hidden home zelmpad history settings]
set -u
IFS=, read -r -a exes <<<"$1"
press=$2 make_model=$3 wav=$4 window=${5:-8} screen=${6:-plain}
shift $(($# < 6 ? $# : 6))
ways=("$@")
[ ${#ways[@]} -gt 0 ] || ways=(shown hidden)
# Where each page's link sits in the main window's sidebar, from the window's
# top left corner, at the default text size.
declare -A page_link=([home]="85 171" [zelmpad]="85 209" [history]="85 390" [settings]="85 480")
pages_asked=
for way in "${ways[@]}"; do [ -n "${page_link[$way]:-}" ] && pages_asked=1; done
[ -z "$pages_asked" ] || export PRIVATE_SCREEN=1920x1080x24
. "$(dirname "$0")/../tests/app/smoke/private_desktop.sh"
end_program_on_exit
fail() { echo "FAIL: $*"; tail -40 "$work/app.log" 2>/dev/null; exit 1; }
[ -z "$pages_asked" ] || command -v xdotool >/dev/null || fail "the main window's ways need xdotool (apt install xdotool)"

hz=$(getconf CLK_TCK)
# The process's children, grandchildren and so on (its web processes).
descendants() {
  local kids
  kids=$(ps --ppid "$1" -o pid= 2>/dev/null)
  for k in $kids; do
    echo "$k"
    descendants "$k"
  done
}
# "key ticks" lines: every process of the tree ("proc:NAME"), the main
# process's main thread ("thread:main") and its other threads by name, those
# of one name together ("thread:NAME"), so that runs of different starts and
# builds line up.
sample() {
  raw_sample | awk '{t[$1] += $2} END {for (k in t) print k, t[k]}'
}
raw_sample() {
  local i=0 p
  echo "proc:main $(awk '{print $14 + $15}' "/proc/$app/stat" 2>/dev/null)"
  # Web processes by start time, so that the first started is first.
  for p in $(for d in $(descendants "$app"); do
    echo "$(awk '{print $22}' "/proc/$d/stat" 2>/dev/null) $d"
  done | LC_ALL=C sort -n | awk '{print $2}'); do
    i=$((i + 1))
    echo "proc:$i.$(tr ' ' '_' <"/proc/$p/comm" 2>/dev/null) $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null)"
    # Its threads by name, those of one name together, as the main process's below.
    for t in /proc/"$p"/task/*; do
      echo "wthread:$i.$(tr ' ' '_' <"$t/comm") $(awk '{print $14 + $15}' "$t/stat")"
      echo "wwakes:$i.$(tr ' ' '_' <"$t/comm") $(awk '{print $3}' "$t/schedstat")"
    done 2>/dev/null
  done
  [ -n "$window_web" ] && echo "page:window $(awk '{print $14 + $15}' "/proc/$window_web/stat" 2>/dev/null)"
  # The main thread's own clock (nanoseconds on the processor, and the
  # times it was put on one, which are its wake-ups): exact where the ticks
  # above are counted in steps of a hundredth of a second.
  awk '{print "exact:main", $1; print "wakes:main", $3}' "/proc/$app/task/$app/schedstat" 2>/dev/null
  for t in /proc/"$app"/task/*; do
    # (A thread that ended within the window would take its time before it
    # out of the sum; none of the program's ends while it listens or rests.)
    awk '{print "exact:process", $1}' "$t/schedstat"
    if [ "${t##*/}" = "$app" ]; then
      echo "thread:main $(awk '{print $14 + $15}' "$t/stat")"
    else
      echo "thread:$(tr ' ' '_' <"$t/comm") $(awk '{print $14 + $15}' "$t/stat")"
      awk -v n="$(tr ' ' '_' <"$t/comm")" '{print "exact:" n, $1; print "wakes:" n, $3}' "$t/schedstat"
    fi
  done 2>/dev/null
}
# The main window's web process: the main window's view is the first the
# program makes, and WebKit numbers its web processes in the order it starts
# them (the first argument of each).
main_window_web() {
  local d
  for d in $(descendants "$app"); do
    tr '\0' ' ' <"/proc/$d/cmdline" 2>/dev/null | awk -v p="$d" '$1 ~ /WebKitWebProcess$/ {print $2, p}'
  done | LC_ALL=C sort -n | awk 'NR == 1 {print $2}'
}
# Sizes the main window to the screen where no window manager maximises it,
# and chooses PAGE in its sidebar.
show_page() {
  local page=$1 wid
  # (xdotool's search does not match the title's dash.)
  wid=$(xwininfo -root -tree | awk '/"ZelmApp — Voice Typing"/ {print $1; exit}')
  [ -n "$wid" ] || fail "no main window"
  if [ "$screen" = plain ]; then
    xdotool windowmove "$wid" 0 0 windowsize "$wid" 1920 1080 || fail "the main window could not be sized"
  fi
  sleep 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" ${page_link[$page]} click 1 mousemove 1900 1060 || fail "the $page link could not be clicked"
}
# Shares of one core in % over a window, appended to $results as "WAY PHASE RUN KEY SHARE".
measure() {
  local way=$1 phase=$2 run=$3 before after t0 t1 secs
  before=$(sample) t0=$(date +%s.%N)
  sleep "$window"
  after=$(sample) t1=$(date +%s.%N)
  secs=$(echo "$t1 - $t0" | bc -l)
  join <(echo "$before" | LC_ALL=C sort) <(echo "$after" | LC_ALL=C sort) |
    awk -v s="$secs" -v hz="$hz" -v w="$way" -v ph="$phase" -v r="$run" \
      '{if ($1 ~ /^exact:/) d = 100 * ($3 - $2) / 1e9 / s; else if ($1 ~ /^w?wakes:/) d = ($3 - $2) / s; else d = 100 * ($3 - $2) / hz / s
        printf "%s %s %s %s %.2f\n", w, ph, r, $1, d; if ($1 ~ /^proc:/) t += d}
       END {printf "%s %s %s proc:tree %.2f\n", w, ph, r, t}' >>"$results"
}

desktop_start
if [ "$screen" = composited ]; then
  # It ends with the X server, when the desktop stops. It keeps its settings
  # behind a session bus, without which it will not start: it gets one of its
  # own, which the program never sees.
  dbus-run-session -- xfwm4 --replace --sm-client-disable --compositor=on >"$work/wm.log" 2>&1 &
  wm=$!
  sleep 2
  kill -0 "$wm" 2>/dev/null || fail "the compositing window manager did not start"
fi
# Speech long enough for every window of listening, played once a dictation starts.
long_wav=$work/speech.wav
sox "$wav" "$long_wav" repeat $((window / 4 + 2)) || fail "no long speech"
use_model "$make_model" speaking zelm types these words
write_settings '"model": "test-model.bin", "pill_always_on": true, "onboarding_seen": true'
if [ -n "$pages_asked" ]; then
  now_ms=$(($(date +%s) * 1000))
  for i in $(seq 0 29); do
    echo "{\"type\": \"transcription\", \"text\": \"Dictation number $i, about the garden and the budget.\", \"timestamp_ms\": $((now_ms - (30 - i) * 3600000))}"
  done | paste -sd, | sed 's/^/[/; s/$/]/' >"$data/history.json"
  mkdir -p "$data/notes"
  for i in $(seq 1 12); do
    printf '# Note %s\n\nA few lines about the garden, the budget and the week ahead.\n' "$i" >"$data/notes/note-$i.md"
  done
fi
results=$work/results
: >"$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Each build's name in the results: its place in the list and its file name.
build_name() { echo "$(($1 + 1)).$(basename "${exes[$1]}")"; }
for way in "${ways[@]}"; do
  flag=
  [ "$way" = hidden ] && flag=--silent
  window_web=
  for run in 1 2 3; do
    for e in "${!exes[@]}"; do
      key="$way/$(build_name "$e")"
      : >"$work/app.log"
      "${exes[$e]}" $flag >"$work/app.log" 2>&1 &
      app=$!
      await_in "$work/app.log" "transcribe: model ready" 600 || fail "the model never loaded"
      await_in "$work/app.log" "registered global shortcut" 100 || fail "the shortcut was not registered"
      # The pages' start-up is over within seconds.
      sleep 5
      window_web=$(main_window_web)
      if [ -n "${page_link[$way]:-}" ]; then
        show_page "$way"
        # A page's first showing is over within seconds (History's, at 30
        # rows on a busy machine, takes up to ten).
        sleep 12
      fi
      measure "$key" rest "$run"
      "$press" Control_L Shift_L u || fail "the shortcut could not be pressed"
      await_in "$work/app.log" "state: idle → listening" 300 || fail "the dictation did not start"
      paplay -d feed "$long_wav" &
      player=$!
      sleep 1
      measure "$key" listening "$run"
      "$press" Control_L Shift_L u || fail "the shortcut could not be pressed"
      await_in "$work/app.log" "→ idle" 600 || fail "the dictation did not end"
      kill "$player" 2>/dev/null
      wait "$player" 2>/dev/null
      player=
      kill -TERM "$app"
      wait "$app" 2>/dev/null
      app=
    done
  done
done

spread() { LC_ALL=C sort -g | awk '{v[NR] = $1} END {printf "min %7.2f  median %7.2f  max %7.2f", v[1], v[int((NR + 1) / 2)], v[NR]}'; }
echo "load before and after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
for way in "${ways[@]}"; do
  for e in "${!exes[@]}"; do
  for phase in rest listening; do
    w="$way/$(build_name "$e")"
    echo "$(build_name "$e"): main window $way, $phase, screen $screen, ${window} s windows, 3 runs (% of one core):"
    for key in $(awk -v w="$w" -v p="$phase" '$1 == w && $2 == p {print $4}' "$results" | LC_ALL=C sort -u); do
      vals=$(awk -v w="$w" -v p="$phase" -v k="$key" '$1 == w && $2 == p && $4 == k {print $5}' "$results")
      med=$(echo "$vals" | LC_ALL=C sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
      # Threads that took nothing to speak of are left out.
      case $key in
        exact:main | exact:process) ;;
        thread:* | wthread:* | exact:*) awk -v m="$med" 'BEGIN {exit !(m < 0.05)}' && continue ;;
        wakes:* | wwakes:*) awk -v m="$med" 'BEGIN {exit !(m < 1)}' && continue ;;
      esac
      printf '%s %s %-34s %s\n' "${key%%:*}" "$med" "$key" "$(echo "$vals" | spread)"
    done | LC_ALL=C sort -k1,1 -k2,2gr | cut -d' ' -f3-
  done
  done
done
