#!/usr/bin/env bash
# Installs what is missing, builds the Release programs and runs the main job:
# tracksim on the bundled example simulation.
#   ./run.sh                the example simulation
#   ./run.sh --gui [words]  the front-end instead (scripts/kytgui.sh)
set -euo pipefail
cd "$(dirname "$0")"

if [ "${1:-}" = --gui ]; then
  shift
  exec ./scripts/kytgui.sh "$@"
elif [ $# -gt 0 ]; then
  echo "usage: ./run.sh [--gui [kytgui words...]]" >&2
  exit 2
fi

./scripts/deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target tracksim

mkdir -p build/run/Tables
cp examples/example.in build/run/
cp simulator/tables/*.den build/run/Tables/
cd build/run
../release/simulator/driver/tracksim example.in

# What the run wrote, and the mean projected range of each implanted species.
echo
echo "Result files in build/run/Dexample.in:"
ls -A Dexample.in | sed 's/^/  /'
for f in Dexample.in/PearsonIV_*.dat; do
  [ -e "$f" ] || continue
  species=${f##*_}; species=${species%.dat}
  awk -v s="$species" '/Mean range/ { printf "Species %s: mean projected range %.1f nm\n", s, $NF / 10 }
    /No ion came to rest inside/ { printf "Species %s: no ion came to rest inside the target\n", s }' "$f"
done
