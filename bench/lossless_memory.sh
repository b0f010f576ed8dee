#!/usr/bin/env bash
# The lossless route of the program end to end, `brackenhue-cli -q -b same -j 1`: its peak
# resident memory on a 2 MB and a 200 MB file, and its wall time against `cp` followed by `sync`
# of the copy, on a 40 MB joint-stereo file and on a folder of 200 short files. Prints the table
# and saves it to bench/results/lossless-memory.md; exits with 1 when an expectation is not met:
#
#   - memory stays flat: the peak on the 200 MB file is within 16 MB of the peak on the 2 MB one;
#   - close to a copy: on the 40 MB file and on the folder, within 3 times `cp` (`cp -r`) + `sync`.
#
#   bench/lossless_memory.sh    (BENCH_BUILD=DIR builds in another build folder; build-bench)
#   BENCH_CLI=PATH              measures another brackenhue-cli (an earlier build, for comparison)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
bench_prepare brackenhue-cli -- hyperfine time lame sox libsox-fmt-mp3
cli=${BENCH_CLI:-$bin/brackenhue-cli}
runs=${BENCH_RUNS:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Three minutes of joint stereo at 192 kbit/s (about half the frames mid/side, the same signal as
# bench/lossless.sh), whole copies of it joined for the larger files, as audiobooks are joined.
sox -R -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 180 pluck 220 pinknoise \
    remix 1v0.7,2v0.3 1v0.5,2v-0.4
lame --quiet -m j -b 192 "$work/song.wav" "$work/song.mp3"
sox -R -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 85 pluck 220 pinknoise \
    remix 1v0.7,2v0.3 1v0.5,2v-0.4
lame --quiet -m j -b 192 "$work/short.wav" "$work/2mb.mp3"
join() { # OUTPUT MEGABYTES
    : >"$1"
    while (($(stat -c %s "$1") < $2 * 1000000)); do
        cat "$work/song.mp3" >>"$1"
    done
}
join "$work/40mb.mp3" 40
join "$work/200mb.mp3" 200
sox -R -n -r 44100 -c 2 -b 16 "$work/tiny.wav" synth 2 pluck 330 pinknoise \
    remix 1v0.7,2v0.3 1v0.5,2v-0.4
lame --quiet -m j -b 192 "$work/tiny.wav" "$work/tiny.mp3"
mkdir "$work/folder"
for i in $(seq -w 1 200); do
    cp "$work/tiny.mp3" "$work/folder/$i.mp3"
done
rm "$work"/*.wav
mkdir "$work/out" "$work/copy"

megabytes() { awk -v b="$(du -sb "$1" | cut -f1)" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }

# The largest peak resident size (GNU time, in kB) of three runs.
peak() { # INPUT
    local best=0 kb
    for _ in 1 2 3; do
        rm -rf "$work/out" && mkdir "$work/out"
        /usr/bin/time -f %M -o "$work/peak" "$cli" -q -b same -j 1 -o "$work/out" "$1"
        kb=$(tail -1 "$work/peak")
        ((kb > best)) && best=$kb
    done
    echo "$best"
}

# Median wall times (s) of cp + sync and of the program on INPUT, one after the other in
# every round, so that both meet the same load on a shared machine.
timed() { # NAME INPUT COPY-COMMAND
    hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/$1.json" \
        --prepare "rm -rf $work/out $work/copy && mkdir $work/out $work/copy" \
        -n 'cp + sync' "$3" \
        -n brackenhue-cli "$cli -q -b same -j 1 -o $work/out $2" >&2
    python3 - "$work/$1.json" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(" ".join("%.3f" % r["median"] for r in results))
EOF
}

peak2=$(peak "$work/2mb.mp3")
peak200=$(peak "$work/200mb.mp3")
read -r cp40 cli40 < <(timed 40mb "$work/40mb.mp3" \
    "cp $work/40mb.mp3 $work/copy/40mb.mp3 && sync $work/copy/40mb.mp3")
read -r cpdir clidir < <(timed folder "$work/folder" \
    "cp -r $work/folder $work/copy/folder && sync $work/copy/folder/*.mp3")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
memoryRise=$(((peak200 - peak2) / 1024))
ratio40=$(ratio "$cli40" "$cp40")
ratioDir=$(ratio "$clidir" "$cpdir")
check() { # TEXT CONDITION
    if awk "BEGIN { exit !($2) }"; then echo "- met: $1"; else echo "- NOT met: $1"; failed=1; fi
}
failed=0
{
    echo "# The lossless route end to end: memory and time against a copy"
    echo
    echo "\`brackenhue-cli -q -b same -j 1\` ($("$cli" --version 2>/dev/null | head -1)), $(date -u +%Y-%m-%d), $(nproc) processors, page cache warm; medians of $runs rounds."
    echo
    echo "| input | \`cp\` + \`sync\` | \`brackenhue-cli -b same -j 1\` | ratio | peak memory |"
    echo "|---|---|---|---|---|"
    echo "| 2 MB file ($(megabytes "$work/2mb.mp3")) | – | – | – | $((peak2 / 1024)) MB |"
    echo "| 200 MB joined file ($(megabytes "$work/200mb.mp3")) | – | – | – | $((peak200 / 1024)) MB |"
    echo "| 40 MB joint stereo ($(megabytes "$work/40mb.mp3")) | ${cp40} s | ${cli40} s | ${ratio40}× | – |"
    echo "| folder of 200 files of 2 s ($(megabytes "$work/folder")) | ${cpdir} s | ${clidir} s | ${ratioDir}× | – |"
    echo
    check "peak memory on 200 MB within 16 MB of that on 2 MB (+${memoryRise} MB)" \
        "$memoryRise <= 16"
    check "40 MB file within 3× of cp + sync (${ratio40}×)" "$ratio40 <= 3"
    check "200 short files within 3× of cp -r + sync (${ratioDir}×)" "$ratioDir <= 3"
} >"$work/report.md"
cat "$work/report.md"
cp "$work/report.md" "$results/lossless-memory.md"
exit "$failed"
