# shellcheck shell=bash
# Sourced by scripts that show the window on a virtual X screen (Xvfb, from the xvfb package;
# xwininfo, from x11-utils). The processes to end on exit go in the array pids.

pids=()

# On exit, ends the processes in pids and removes FOLDER (the script's temporary folder).
clean_up_on_exit() { # FOLDER
    exit_folder=$1
    trap clean_up EXIT
}
clean_up() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$exit_folder"
}

# Starts Xvfb at GEOMETRY (such as 1024x768x24) on the first display from :97 up that nobody
# holds, exports DISPLAY and waits until the screen answers.
start_virtual_screen() { # GEOMETRY
    local display=97
    while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do ((display++)); done
    export DISPLAY=:$display
    Xvfb "$DISPLAY" -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    for _ in {1..50}; do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
}
