#!/usr/bin/env bash
# Makes the sample recordings shipped in the program folder: short stereo pieces whose two
# channels are easy to tell apart, so the exchange can be heard. Needs sox with MP3 support and
# espeak-ng (Debian: sox libsox-fmt-mp3 espeak-ng). The files are committed; the build only
# copies them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/program/Samples"
rm -f ./*.mp3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A voice saying "left" on the left channel, then "right" on the right channel. After the
# exchange each word comes from the other side.
espeak-ng -s 140 -w "$work/left.wav" "left"
espeak-ng -s 140 -w "$work/right.wav" "right"
for word in left right; do
    sox "$work/$word.wav" -r 44100 "$work/$word-44k.wav" pad 0.3 0.3
done
sox -n -r 44100 -c 1 "$work/quiet.wav" trim 0 "$(soxi -D "$work/right-44k.wav")"
sox -n -r 44100 -c 1 "$work/quiet-left.wav" trim 0 "$(soxi -D "$work/left-44k.wav")"
sox "$work/left-44k.wav" "$work/quiet.wav" "$work/voice-l.wav"
sox "$work/quiet-left.wav" "$work/right-44k.wav" "$work/voice-r.wav"
sox -M "$work/voice-l.wav" "$work/voice-r.wav" -C 128 "Voice - left, then right.mp3" norm -3

# A tone that pans from the left to the right over four seconds.
sox -n -r 44100 -c 1 "$work/fading.wav" synth 4 sine 440 fade t 0 4 4 vol 0.5
sox -n -r 44100 -c 1 "$work/rising.wav" synth 4 sine 440 fade t 4 4 0 vol 0.5
sox -M "$work/fading.wav" "$work/rising.wav" -C 96 "Tone panning left to right.mp3"

# A low note on the left and a high one on the right.
sox -n -r 44100 -c 2 -C 96 "Low left, high right.mp3" \
    synth 4 pluck A2 pluck A5 remix 1v0.7 2v0.7 fade 0 4 0.5
