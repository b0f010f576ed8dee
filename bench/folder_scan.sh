#!/usr/bin/env bash
# Times the folder walk that fills the queue (ScanFolderTree, through folder_scan_probe) against
# find(1) on the same tree of 20,000 files; results go to bench/results/folder_scan.md. See
# bench/README.md.
#
#   bench/folder_scan.sh    (BENCH_BUILD=DIR builds in another build folder; build-bench)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
bench_prepare folder_scan_probe window_queue_probe -- hyperfine
probe=$bin/folder_scan_probe

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
"$probe" make "$tree"

# Both sides must find the same files, or the timing compares different work.
ours=$("$probe" scan "$tree" mp3 | wc -l)
theirs=$(find "$tree" -type f -iname '*.mp3' | wc -l)
echo "mp3 files found: scan $ours, find $theirs"
[[ $ours == "$theirs" ]]

echo "== Folder scan of 20,000 files (warm cache)"
hyperfine --warmup 5 --runs 40 --export-markdown "$results/folder_scan.md" \
    -n "find -iname '*.mp3'" "find $tree -type f -iname '*.mp3'" \
    -n 'ScanFolderTree mp3' "$probe scan $tree mp3" \
    -n 'find -type f' "find $tree -type f" \
    -n 'ScanFolderTree *' "$probe scan $tree '*'"

# The window's side: the same tree dropped on the list, until every file is queued, and how
# long the window ever went without answering meanwhile.
echo "== The tree dropped on the window"
queued=$("$bin/window_queue_probe" "$tree")
echo "$queued"
printf '\nDropped on the window (offscreen), all 20,000 files: %s\n' "$queued" >>"$results/folder_scan.md"
