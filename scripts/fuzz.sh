#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it on a scratch copy of its
# seed corpus (the committed corpus is not touched).
#   scripts/fuzz.sh <target> <corpus-folder> [seconds] [extra libFuzzer options...]
#   scripts/fuzz.sh read_fuzz simulator/driver/fuzz/corpus 600
# Crashes are written to build/fuzz/crashes/<target>/; add each fixed one to
# the corpus as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?target}
corpus=${2:?corpus folder}
seconds=${3:-600}
shift $(( $# < 3 ? $# : 3 ))

./scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKYT_FUZZ=ON -DKYT_GUI=OFF >/dev/null
cmake --build build/fuzz --target "$target"

bin=$(find build/fuzz -type f -name "$target" -perm -u+x | head -n 1)
work=build/fuzz/corpus/$target
crashes=build/fuzz/crashes/$target
mkdir -p "$work" "$crashes"
cp -n "$corpus"/* "$work"/ 2>/dev/null || true
exec "$bin" "$work" -max_total_time="$seconds" -artifact_prefix="$crashes/" -print_final_stats=1 "$@"
