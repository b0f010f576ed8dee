#!/usr/bin/env bash
# The swap core alone, in memory (`lossless_swap --throughput`, best of 200 rounds), on LAME
# files whose frames are all left/right or all mid/side, at -V 2 and at -b 320, and on joint
# stereo that mixes both. Prints the table, saves it to bench/results/lossless-core.md, and
# exits with 1 when an expectation is not met:
#
#   - left/right frames: 1000 MB/s or more;
#   - mid/side frames: 600 MB/s or more.
#
#   bench/lossless_core.sh    (BENCH_BUILD=DIR builds in another build folder; build-bench)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
bench_prepare lossless_swap -- lame sox
swap=$bin/lossless_swap
rounds=${BENCH_ROUNDS:-200}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Three minutes of a plucked tone and pink noise, the same signal as bench/lossless.sh.
sox -R -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 180 pluck 220 pinknoise \
    remix 1v0.7,2v0.3 1v0.5,2v-0.4

failed=0
rows=()
measure() { # NAME LAME-OPTIONS FRAMES EXPECTED-MB/S (0: none)
    local name=$1 options=$2 frames=$3 expected=$4
    # shellcheck disable=SC2086
    lame --quiet $options "$work/song.wav" "$work/$name.mp3"
    local line speed verdict
    line=$("$swap" --throughput "$work/$name.mp3" "$rounds")
    speed=$(sed -E 's/.*: ([0-9]+) MB\/s/\1/' <<<"$line")
    verdict=–
    if ((expected > 0)); then
        if ((speed >= expected)); then verdict="met (≥ $expected)"; else
            verdict="NOT met (≥ $expected)"
            failed=1
        fi
    fi
    rows+=("| $name.mp3 | \`$options\` | $frames | $(stat -c %s "$work/$name.mp3") | $speed MB/s | $verdict |")
}
measure lr-v2 "-m s -V 2" "left/right" 1000
measure lr-320 "-m s -b 320" "left/right" 1000
measure ms-v2 "-m f -V 2" "mid/side" 600
measure ms-320 "-m f -b 320" "mid/side" 600
measure joint-v2 "-m j -V 2" "both" 0
measure joint-320 "-m j -b 320" "both" 0

{
    echo "# The swap core in memory"
    echo
    echo "\`lossless_swap --throughput FILE $rounds\` (best of $rounds rounds), $(date -u +%Y-%m-%d), $(nproc) processors; load average before: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Inputs: 3 minutes of bench/lossless.sh's signal, encoded with $(lame --version | head -1 | sed -E 's/^LAME ([^ ]+ )?version ([^ ]+).*/LAME \2/')."
    echo
    echo "| file | LAME options | frames | bytes | throughput | expectation |"
    echo "|---|---|---|---:|---:|---|"
    printf '%s\n' "${rows[@]}"
} | tee "$results/lossless-core.md"
exit "$failed"
