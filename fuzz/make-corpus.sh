#!/usr/bin/env bash
# Makes the fuzzer's seed corpus in fuzz/corpus/: tiny MP3s (0.15 s, a few KB each) from LAME in
# the modes, rates and containers the lossless exchange handles. Needs sox and lame.
set -euo pipefail
corpus=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus"

# Channels that share a plucked tone and differ in noise (the same noise on every run: -R), so
# joint stereo uses both mid/side and left/right frames; the pluck's attack brings short blocks.
sox -R -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 0.15 pluck 220 pinknoise \
    remix 1v0.7,2v0.3 1v0.5,2v-0.4

encode() {
    local name=$1
    shift
    lame --quiet "$@" "$work/in.wav" "$corpus/$name.mp3"
}
encode joint -m j -b 96
encode forced-vbr -m f -V 4
encode stereo-crc -m s -p -b 64
encode dual -m d -b 64
encode joint-22k -m j -b 32 --resample 22.05
encode forced-crc-16k -m f -p -b 24 --resample 16
encode joint-8k -m j -b 16 --resample 8
encode free-format -m j --freeformat -b 192
encode mono -m m -b 32
encode tagged -m j -b 64 --tt Title --ta Artist --add-id3v2

# Files of three sample rates and MPEG versions joined end to end (MPEG-1, 2 and 2.5).
cat "$corpus/joint.mp3" "$corpus/joint-22k.mp3" "$corpus/joint-8k.mp3" >"$corpus/joined-rates.mp3"

# An ID3v2.4 tag with an RVA2 frame (master, front right, front left) before the audio.
rva2_body='normalize\0\x01\x00\x10\x00\x02\xff\x00\x10\x12\x34\x03\x01\x00\x08\x56'
rva2_size=$(printf "$rva2_body" | wc -c)
{
    printf 'ID3\x04\x00\x00\x00\x00\x00'"$(printf '\\x%02x' $((rva2_size + 10)))"
    printf 'RVA2\x00\x00\x00'"$(printf '\\x%02x' "$rva2_size")"'\x00\x00'
    printf "$rva2_body"
    cat "$corpus/joint.mp3"
} >"$corpus/rva2.mp3"
ls -l "$corpus"
