#!/usr/bin/env bash
# Times the window's one-step conversion, `brackenhue --start` on four 20-second stereo files at
# 128 kbit/s, on a virtual X screen, against SoX converting the same files one after another.
# The window's time runs from its launch until the four results stand under their final names
# (each takes its name in one rename, after its checks); the window is then closed. Results go
# to bench/results/window_start.md.
#
#   bench/window_start.sh [ROUNDS]   (default 3; BENCH_BUILD=DIR builds in another build folder;
#                                     build-bench)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-build-bench}
rounds=${1:-3}
program=$root/$build/bin/brackenhue
results=$root/bench/results

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
bench_build brackenhue
install_missing xvfb x11-utils sox libsox-fmt-mp3 python3
mkdir -p "$results"

# shellcheck source=scripts/virtual-screen.sh
source "$root/scripts/virtual-screen.sh"
work=$(mktemp -d)
clean_up_on_exit "$work"

inputs=$work/in
mkdir -p "$inputs"
for n in 1 2 3 4; do
    sox -n -r 44100 -c 2 -C 128 "$inputs/track $n.mp3" synth 20 sine $((200 * n)) sine $((310 * n))
done

start_virtual_screen 1024x768x24

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc -l | xargs printf '%.2f'; }

# The window is launched and watched from one Python process that looks at the output folder
# every 2 ms without starting a program each time, so the watching takes next to nothing from
# the two processors it shares with the conversions.
window_round() { # prints seconds
    local out=$work/window-out config=$work/config
    rm -rf "$out" "$config"
    mkdir -p "$out" "$config/Vellumark"
    printf '[General]\nkbps=128 kbps\nOutput%%20Folder=%s/\n' "$out" \
        >"$config/Vellumark/Brackenhue.conf"
    XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=xcb python3 - "$out" "$program" "$inputs"/*.mp3 <<'EOF'
import os, subprocess, sys, time
out, program, inputs = sys.argv[1], sys.argv[2], sys.argv[3:]
start = time.monotonic()
window = subprocess.Popen([program, "--start", *inputs], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
while sum(name.startswith("track ") for name in os.listdir(out)) < len(inputs):
    if window.poll() is not None:
        sys.exit("the window ended before its results stood")
    time.sleep(0.002)
print("%.2f" % (time.monotonic() - start))
window.terminate()
window.wait()
EOF
}

sox_round() {
    local out=$work/sox-out
    rm -rf "$out"
    mkdir -p "$out"
    local start
    start=$(now)
    for file in "$inputs"/*.mp3; do
        sox "$file" -C 128 "$out/$(basename "$file")" remix 2 1
    done
    seconds "$start" "$(now)"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
window_times=()
sox_times=()
for ((round = 1; round <= rounds; round++)); do
    window_times+=("$(window_round)")
    sox_times+=("$(sox_round)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
window_median=$(median "${window_times[@]}")
sox_median=$(median "${sox_times[@]}")
speedup=$(echo "$sox_median / $window_median" | bc -l | xargs printf '%.2f')

{
    echo "# brackenhue --start against SoX one file after another"
    echo
    echo "Four 20-second stereo files at 128 kbit/s, converted at 128 kbit/s; $(nproc) processors;"
    echo "the window on Xvfb. $rounds rounds, alternating; seconds from launch to the last result."
    echo "Load average before the rounds: $load_before (other work on the machine takes cores too)."
    echo
    echo "| | rounds (s) | median (s) |"
    echo "|---|---|---|"
    echo "| brackenhue --start | ${window_times[*]} | $window_median |"
    echo "| sox, one after another | ${sox_times[*]} | $sox_median |"
    echo
    echo "The window is ${speedup}× as fast as SoX one file after another."
} | tee "$results/window_start.md"
