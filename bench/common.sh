# Sourced by the benchmark scripts: their build folder, its programs, where results go, and the
# packages they need. Expects $root (the repository).

build=${BENCH_BUILD:-build-bench}
bin=$root/$build/bin
results=$root/bench/results

# Brings the targets of the build folder up to date, setting the folder up first when it is new
# (an existing folder's settings are left alone).
bench_build() { # TARGET...
    if [[ -f $root/$build/CMakeCache.txt ]]; then
        cmake --build "$root/$build" --target "$@"
    else
        "$root/scripts/setup.sh" "$build" -DBRACKENHUE_TESTS=OFF
    fi
}

# Installs the Debian packages that are not there yet.
install_missing() { # PACKAGE...
    "$root/scripts/install-packages.sh" "$@"
}

# Builds the targets, installs the packages and makes the results folder.
bench_prepare() { # TARGET... -- PACKAGE...
    local targets=()
    while (($#)) && [[ $1 != -- ]]; do
        targets+=("$1")
        shift
    done
    (($#)) && shift
    bench_build "${targets[@]}"
    install_missing "$@"
    mkdir -p "$results"
}
