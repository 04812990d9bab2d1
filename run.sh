#!/usr/bin/env bash
# Installs what is missing, builds the Release programs and runs the main job:
# tracksim on the bundled example simulation.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target tracksim

mkdir -p build/run/Tables
cp examples/example.in build/run/
cp simulator/tables/*.den build/run/Tables/
cd build/run
exec ../release/simulator/driver/tracksim example.in
