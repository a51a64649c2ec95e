#!/usr/bin/env bash
# Writes the voice-activity fixture: 16 kHz mono 16-bit audio in four
# stretches whose expected class is known, each starting on a 256-sample frame:
#   0.000-0.512 s  room tone (very quiet white noise)     -> silence
#   0.512-~2.6 s   espeak-ng speech                        -> mostly speech
#   then 0.512 s   exact zeros                             -> silence
#   then 1.024 s   loud white noise                        -> not speech
# The committed fixture and its reference scores were made together; a new
# fixture needs new reference scores (tools/vad_reference.mjs).
#   tools/make_vad_fixture.sh OUT.wav
set -euo pipefail
out=${1:?usage: make_vad_fixture.sh OUT.wav}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

espeak-ng -v en-us -s 165 -w "$tmp/voice.wav" "Please put this into the editor, and read it back to me."
# 16 kHz, leading and trailing silence cut, padded to a whole number of frames.
sox -D -R "$tmp/voice.wav" -r 16000 -b 16 -c 1 "$tmp/speech.wav" silence 1 0.01 0.1% reverse silence 1 0.01 0.1% reverse
n=$(soxi -s "$tmp/speech.wav")
pad=$(( (256 - n % 256) % 256 ))
sox -D -R "$tmp/speech.wav" "$tmp/speech_pad.wav" pad 0 "${pad}s"

sox -D -R -r 16000 -n -b 16 -c 1 "$tmp/tone.wav" synth 8192s whitenoise vol 0.0005
sox -D -R -r 16000 -n -b 16 -c 1 "$tmp/zeros.wav" trim 0 8192s
sox -D -R -r 16000 -n -b 16 -c 1 "$tmp/noise.wav" synth 16384s whitenoise vol 0.1

sox -D -R "$tmp/tone.wav" "$tmp/speech_pad.wav" "$tmp/zeros.wav" "$tmp/noise.wav" -r 16000 -b 16 -c 1 "$out"
echo "speech frames: $(( 8192 / 256 ))..$(( (8192 + n + pad) / 256 - 1 ))"
