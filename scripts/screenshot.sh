#!/usr/bin/env bash
# Takes docs/screenshot.png: the window on a virtual screen in the middle of a run started with
# --start on a few recordings, with the list's status column filling in; and
# docs/screenshot-dark.png: the same under a dark desktop theme (qt6ct's "darker" colours with the
# Fusion style, as a user of a dark Qt desktop would have it).
#
#   scripts/screenshot.sh [BUILD_DIR]      (default: build)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$root/${1:-build}/bin/brackenhue
[[ -x $program ]] || { echo "No $program; build first." >&2; exit 1; }

# Xvfb, xwininfo, ImageMagick's import, and qt6ct's colour schemes.
"$root/scripts/install-packages.sh" xvfb x11-utils imagemagick qt6ct

# shellcheck source=scripts/virtual-screen.sh
source "$root/scripts/virtual-screen.sh"
work=$(mktemp -d)
clean_up_on_exit "$work"

samples=$work/Recordings
mkdir -p "$samples"
sox -n -r 44100 -c 2 -C 128 "$samples/Interview - take 1.mp3" synth 4 sine 220 sine 330
sox -n -r 44100 -c 2 -C 192 "$samples/Band rehearsal (left mic swapped).mp3" synth 4 pluck C3 pluck E3
sox -n -r 44100 -c 2 -C 160 "$samples/Field recording - river at dusk.mp3" synth 4 pinknoise brownnoise
# Longer recordings for the run in progress, so that it is still at work when the picture is
# taken.
running="$work/Parish archive/2026-12-06 Advent Sunday, second service"
mkdir -p "$running"
for name in "Choir - north aisle" "Choir - south aisle" "Organ voluntary" "Sermon (lapel mic)" \
    "Bells after the service" "Congregation hymn"; do
    sox -n -r 44100 -c 2 -C 192 "$running/$name.mp3" synth 150 pluck C3 sine 330
done

start_virtual_screen 800x600x24

# The settings and any scratch files of this run stay in the temporary folder. The window shows
# the choice that keeps the original audio, and an output folder beside the recordings.
mkdir -p "$work/config/Vellumark" "$work/Swapped"
cat >"$work/config/Vellumark/Brackenhue.conf" <<SETTINGS
[General]
kbps=Same bit rate as input file
Output%20Folder=$work/Swapped/
SETTINGS

# The run in progress re-encodes at a fixed rate, so every file goes through SoX.
mkdir -p "$work/running/Vellumark"
cat >"$work/running/Vellumark/Brackenhue.conf" <<SETTINGS
[General]
kbps=128 kbps
Output%20Folder=$work/Swapped/
WindowSize=600x520
SETTINGS

# The dark theme lives in its own configuration folder, so the light shot stays untouched.
mkdir -p "$work/dark/qt6ct"
cp -r "$work/config/Vellumark" "$work/dark/"
cat >"$work/dark/qt6ct/qt6ct.conf" <<THEME
[Appearance]
custom_palette=true
color_scheme_path=/usr/share/qt6ct/colors/darker.conf
style=Fusion
THEME

# shoot FILE WAIT [VARIABLE=VALUE...]: starts the window with the program's arguments in
# "arguments" and the given environment, waits WAIT seconds after its first paint, takes its
# picture into docs/FILE and closes it again.
shoot() {
    local shot=$root/docs/$1 wait=$2
    shift 2
    env XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb "$@" \
        "$program" "${arguments[@]}" >/dev/null 2>&1 &
    local pid=$!
    pids+=("$pid")

    local window=
    for _ in {1..100}; do
        window=$(xwininfo -root -tree 2>/dev/null | awk '/Brackenhue": \("brackenhue"/ {print $1; exit}')
        [[ -n $window ]] && xwininfo -id "$window" | grep -q 'Map State: IsViewable' && break
        window=
        sleep 0.1
    done
    [[ -n $window ]] || { echo "The window did not appear." >&2; exit 1; }
    sleep "$wait" # let the first paint finish, or the run get under way

    mkdir -p "$(dirname "$shot")"
    import -window "$window" "$shot"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "Wrote $shot"
}

arguments=(--start "$running"/*.mp3)
shoot screenshot.png 4.5 XDG_CONFIG_HOME="$work/running"
arguments=("$samples"/*.mp3)
shoot screenshot-dark.png 1 XDG_CONFIG_HOME="$work/dark" QT_QPA_PLATFORMTHEME=qt6ct
