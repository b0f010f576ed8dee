#!/usr/bin/env bash
# Installs whatever the build, the program and the tests need and is not there yet, then
# configures and builds one build folder. Used by ./run and ./run-tests; safe to run again.
#
#   scripts/setup.sh BUILD_DIR [cmake options...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:?build folder}
shift

packages=(
    cmake ninja-build g++
    qt6-base-dev qt6-qpa-plugins libgl-dev fonts-liberation
    libgtest-dev desktop-file-utils dbus-daemon dbus-bin
    sox libsox-fmt-mp3 ffmpeg
    libtag1-dev pkg-config
    lame mpg123 clang libclang-rt-14-dev
    parallel man-db groff-base
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    if ((EUID == 0)); then
        as_root=()
    elif command -v sudo >/dev/null; then
        as_root=(sudo)
    else
        echo "Missing packages (${missing[*]}) and no sudo to install them." >&2
        exit 1
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$root/$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$root/$build_dir"
