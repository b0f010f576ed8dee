#!/usr/bin/env bash
# Installs whatever building and running the programs need and is not there yet, then
# configures and builds one build folder. Used by ./run, ./run-tests and the benchmarks; safe to
# run again. What only the tests, the fuzzers, the benchmarks or the screenshots need, their
# own scripts install (scripts/install-packages.sh).
#
#   scripts/setup.sh BUILD_DIR [cmake options...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:?build folder}
shift

# Building: the tool chain, Qt (whose CMake files want the GL headers), TagLib.
# Running: Qt's platform plugins, the window's font (Arial's metrics), SoX with MP3 and FFmpeg.
"$root/scripts/install-packages.sh" \
    cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libtag1-dev \
    qt6-qpa-plugins fonts-liberation sox libsox-fmt-mp3 ffmpeg

cmake -S "$root" -B "$root/$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$root/$build_dir"
