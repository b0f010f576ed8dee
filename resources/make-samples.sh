#!/usr/bin/env bash
# Makes the sample recordings shipped in the program folder: short stereo pieces whose two
# channels are easy to tell apart, so the exchange can be heard. The files are committed; the
# build only copies them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/program/Samples"
rm -f ./*.mp3

# A tone on the left only: after the exchange it is heard on the right.
sox -n -r 44100 -c 2 -C 96 "Tone on the left only.mp3" \
    synth 4 sine 440 sine 440 remix 1v0.5 2v0 fade 0.05 4 0.3

# A low note on the left and a high one on the right.
sox -n -r 44100 -c 2 -C 96 "Low left, high right.mp3" \
    synth 4 pluck A2 pluck A5 remix 1v0.7 2v0.7 fade 0 4 0.5

# Rising on the left while falling on the right.
sox -n -r 44100 -c 2 -C 96 "Rising left, falling right.mp3" \
    synth 4 sine 300-1200 sine 1200-300 remix 1v0.4 2v0.4 fade 0.1 4 0.3
