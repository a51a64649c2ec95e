#!/usr/bin/env bash
# Writes the listen worker's end-to-end recording: three espeak-ng sentences
# separated by 1 s pauses, at 44.1 kHz mono 16-bit, with quiet room tone
# (0.5 s before, the pauses, 1.5 s after). Prints where each pause lies, in
# samples at 44.1 kHz, one line each: "pause START END".
#   tools/make_listen_fixture.sh OUT.wav
set -euo pipefail
out=${1:?usage: make_listen_fixture.sh OUT.wav}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rate=44100
sentences=(
  "The quick brown fox jumps over the lazy dog near the river bank."
  "Please send the quarterly report to the whole team before the meeting tomorrow."
  "Thank you very much for listening to this short recording today."
)
room() { sox -D -R -r $rate -n -b 16 -c 1 "$1" synth "$2" whitenoise vol 0.0005; }
room "$tmp/lead.wav" 0.5
room "$tmp/pause.wav" 1.0
room "$tmp/tail.wav" 1.5
parts=("$tmp/lead.wav")
pos=$(soxi -s "$tmp/lead.wav")
pause=$(soxi -s "$tmp/pause.wav")
for i in "${!sentences[@]}"; do
  espeak-ng -v en-us -s 165 -w "$tmp/v$i.wav" "${sentences[$i]}"
  # Leading and trailing silence cut, so the pauses are exactly the room tone between.
  sox -D -R "$tmp/v$i.wav" -r $rate -b 16 -c 1 "$tmp/s$i.wav" silence 1 0.01 0.1% reverse silence 1 0.01 0.1% reverse
  n=$(soxi -s "$tmp/s$i.wav")
  parts+=("$tmp/s$i.wav")
  pos=$((pos + n))
  if [ "$i" -lt 2 ]; then
    parts+=("$tmp/pause.wav")
    echo "pause $pos $((pos + pause))"
    pos=$((pos + pause))
  fi
done
parts+=("$tmp/tail.wav")
echo "pause $pos $((pos + $(soxi -s "$tmp/tail.wav")))"
sox -D -R "${parts[@]}" -r $rate -b 16 -c 1 "$out"
