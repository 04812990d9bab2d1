#!/usr/bin/env bash
# The one command a researcher starts the front-end with (scripts/kytgui.sh,
# what `./run.sh --gui` runs) opens kytgui's main window: started offscreen
# on a build tree, in a throwaway working folder and registry. Passes when the
# main window and its status bar are painted and no message box shows in the
# two seconds after; kytgui is then stopped. What that command builds from
# nothing includes the manual beside the programs (the Help menu, F1 and the
# About box's link open it from there).
#   kytgui_start_test.sh <build tree>
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:?usage: kytgui_start_test.sh <build tree>}" && pwd)
tmp=$(mktemp -d /tmp/kyt-start-XXXXXX)
pid=
finish() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap finish EXIT

# Ninja lists every command a fresh build of a target runs: the manual's copy
# must be among those of kyt_programs, not only among those of the whole tree.
if [ -f "$build/build.ninja" ]; then
  commands=$(ninja -C "$build" -t commands kyt_programs)
  for folder in kytgui kytgui_en; do
    if ! grep -qF "$build/help/$folder/index.html" <<<"$commands"; then
      echo "a fresh build of kyt_programs leaves out the manual ($build/help/$folder)" >&2
      exit 1
    fi
  done
fi

log=$tmp/start.log
KYT_BUILD=$build KYT_WORK=$tmp/work KYT_REGISTRY_DIR=$tmp/registry \
  QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=qt.widgets.painting=true \
  "$root/scripts/kytgui.sh" >"$log" 2>&1 &
pid=$!

shown=no
for _ in $(seq 1200); do
  if grep -q 'QMainWindow(' "$log" && grep -q 'QStatusBar(' "$log"; then
    shown=yes
    break
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ "$shown" = yes ]; then
  sleep 2
fi

if [ "$shown" != yes ] || grep -q 'QMessageBox(' "$log" || ! kill -0 "$pid" 2>/dev/null; then
  echo "kytgui's main window did not open cleanly; what scripts/kytgui.sh wrote:" >&2
  grep -v '^qt.widgets.painting' "$log" >&2 || true
  grep -o 'QMessageBox([^)]*)' "$log" | sort -u >&2 || true
  exit 1
fi
for folder in kytgui kytgui_en; do
  if [ ! -f "$build/help/$folder/index.html" ]; then
    echo "scripts/kytgui.sh built no manual beside kytgui ($build/help/$folder)" >&2
    exit 1
  fi
done
echo "scripts/kytgui.sh opened kytgui's main window in $tmp/work"
