#!/usr/bin/env bash
# Times the lossless channel exchange (lossless_swap) against copying the same file with cp and
# against re-encoding it with SoX, on 3-minute stereo MP3s it makes itself; results go to
# bench/results/lossless.md. See bench/README.md.
#
#   bench/lossless.sh    (BENCH_BUILD=DIR builds in another build folder; build-bench)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
bench_prepare lossless_swap -- hyperfine lame sox libsox-fmt-mp3
swap=$bin/lossless_swap

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Channels that share a plucked tone and differ in noise (the same noise on every run: -R): in
# joint stereo LAME then codes about half the frames as mid/side (the exchange parses those) and
# half as left/right.
sox -R -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 180 pluck 220 pinknoise \
    remix 1v0.7,2v0.3 1v0.5,2v-0.4
lame --quiet -m j -b 192 "$work/song.wav" "$work/joint-192k.mp3"
lame --quiet -m s -V 0 "$work/song.wav" "$work/stereo-vbr.mp3"

{
    echo "# Lossless exchange against cp and a SoX re-encode"
    echo
    echo "Each input is 3 minutes of stereo at 44.1 kHz, made by bench/lossless.sh."
} >"$results/lossless.md"
for name in joint-192k stereo-vbr; do
    input=$work/$name.mp3
    size=$(stat -c %s "$input")
    echo "== $name.mp3 ($size bytes)"
    # Every run overwrites its output; the cache is warm for all three.
    hyperfine -N --warmup 2 --min-runs 5 --max-runs 40 \
        --export-markdown "$work/$name.md" \
        -n cp "cp $input $work/copy.mp3" \
        -n lossless_swap "$swap $input $work/swapped.mp3" \
        -n 'sox re-encode' "sox --no-glob $input -C 192 --no-glob $work/sox.mp3 remix 2 1"
    {
        echo
        echo "## $name.mp3, $size bytes"
        echo
        cat "$work/$name.md"
        echo
        echo "In memory, best of 200 rounds: $("$swap" --throughput "$input" 200)"
    } >>"$results/lossless.md"
done
