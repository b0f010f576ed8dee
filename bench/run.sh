#!/usr/bin/env bash
# Builds the programs and measures them against the tools they drive; results go to
# bench/results/. See bench/README.md.
#
#   bench/run.sh            (BENCH_FILES=N sets how many test files the conversion uses; 12)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$root/build-bench/bin
results=$root/bench/results
files=${BENCH_FILES:-12}

install_missing() {
    local as_root=()
    ((EUID == 0)) || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "$@"
}

"$root/scripts/setup.sh" build-bench -DBRACKENHUE_TESTS=OFF
command -v hyperfine >/dev/null || install_missing hyperfine
[[ -x /usr/bin/time ]] || install_missing time
mkdir -p "$results"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Runner overhead: sleep 2, bare and through the runner"
hyperfine --warmup 1 --runs 5 --export-markdown "$results/runner.md" \
    -n 'sleep 2' 'sleep 2' -n 'runner_probe sleep 2' "$bin/runner_probe /usr/bin/sleep 2"

echo "== Conversion of $files files of 30 s at 192 kbps"
mkdir -p "$work/in" "$work/cli" "$work/sox"
for ((i = 1; i <= files; i++)); do
    sox -n -r 44100 -c 2 -C 192 "$work/in/take$i.mp3" synth 30 sine 440 sine 1000
done
inputs=$(printf '%q ' "$work"/in/*.mp3)
cli="$bin/brackenhue-cli -q -o $work/cli -b 192 $inputs"
# The same swaps done by hand: the least the program can take.
floor="for f in $inputs; do sox \"\$f\" -C 192 $work/sox/\$(basename \"\$f\") remix 2 1; done"
hyperfine --warmup 1 --runs 5 --export-markdown "$results/convert.md" \
    -n brackenhue-cli "$cli" -n 'sox loop' "$floor"

echo "== Peak memory"
{
    echo "brackenhue-cli over $files files (the figure covers the CLI and the largest tool it ran):"
    /usr/bin/time -v bash -c "exec $cli" 2>&1 | grep -E 'Maximum resident|Elapsed|Exit status'
    echo
    echo "one sox conversion alone, for comparison:"
    /usr/bin/time -v sox "$work/in/take1.mp3" -C 192 "$work/sox/one.mp3" remix 2 1 2>&1 \
        | grep -E 'Maximum resident|Elapsed|Exit status'
} | tee "$results/memory.txt"
