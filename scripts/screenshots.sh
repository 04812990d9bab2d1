#!/usr/bin/env bash
# Makes the README's screenshots again: builds the test tree, runs the program
# test that follows the README's first simulation offscreen, and copies the
# pictures it saved into docs/screenshots/. No display needed.
#   scripts/screenshots.sh [build folder]   (default build/test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
cd "$root"

./scripts/deps.sh
if [ ! -e "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target researcher_tour_tests tracksim english_module

rm -f "$build"/screenshots/first_*.png
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest -R '^FirstSimulation\.' --output-on-failure)

mkdir -p docs/screenshots
for shot in "$build"/screenshots/first_*.png; do
  cp "$shot" docs/screenshots/
  echo "docs/screenshots/${shot##*/}"
done
