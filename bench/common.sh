# Sourced by the benchmark scripts: their build folder and the packages they need. Expects
# $root (the repository) and $build (the build folder's name inside it).

# Brings the targets of the build folder up to date, setting the folder up first when it is new
# (an existing folder's settings are left alone).
bench_build() { # TARGET...
    if [[ -f $root/$build/CMakeCache.txt ]]; then
        cmake --build "$root/$build" --target "$@"
    else
        "$root/scripts/setup.sh" "$build" -DBRACKENHUE_TESTS=OFF
    fi
}

# Installs the Debian packages that are not there yet (apt-get as root, sudo otherwise).
install_missing() { # PACKAGE...
    local missing=() as_root=()
    for package in "$@"; do
        [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == "install ok installed" ]] ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
}
