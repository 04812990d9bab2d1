#!/usr/bin/env bash
# The portable simulator: builds tracksim and the simulator's libraries and
# tests without the x86-64-v3 code paths (-DKYT_ARCH=OFF) in a folder of its
# own, runs those tests (the validation runs aside: the comparison below shows
# the physics is the default build's), and checks that the example run gives
# result files identical to those of the default build's tracksim.
#   scripts/check_portable.sh <default tracksim> [builddir]   (default build/portable)
# Extra arguments for CMake's configure step may be given in KYT_PORTABLE_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
reference=$(realpath "${1:?usage: scripts/check_portable.sh <default tracksim> [builddir]}")
builddir=${2:-build/portable}
jobs=$(nproc)

# The build type's optimisation without its debug info: nothing here is
# debugged, -g leaves the code as it is, and it costs a third of the compile time.
# What is checked is the simulator's own code for another instruction set: the
# test programs' own sources take -O0 and are compiled in batches, and tracksim
# is linked without link-time optimisation.
# shellcheck disable=SC2086
cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYT_ARCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
  -DKYT_TEST_CODE_OPT=-O0 -DKYT_UNITY=ON -DKYT_LTO=OFF \
  ${KYT_PORTABLE_CMAKE_ARGS:-} >/dev/null
# Ninja's per-folder targets: the simulator's libraries, tracksim and their tests only.
cmake --build "$builddir" -j "$jobs" --target simulator/engine/all simulator/driver/all
portable=$(realpath "$builddir/simulator/driver/tracksim")
for d in simulator/engine simulator/driver; do
  (cd "$builddir/$d" && ctest --output-on-failure -j "$jobs" -LE 'bench|validation' --timeout 900)
done

# The example, shortened, with trajectory splitting so the splitting paths run
# too; each build computes its own tables.
work=$builddir/compare
rm -rf "$work"
for b in default portable; do
  mkdir -p "$work/$b/Tables"
  cp simulator/tables/N05.den simulator/tables/N14.den "$work/$b/Tables/"
  { cat examples/example.in; printf '\nNumberOfImplants 200 RareEvent 1 pE 0.5 pX 0.5 REThreshold 50 REInterval 50\n'; } \
    > "$work/$b/example.in"
done
(cd "$work/default" && TRACKSIM_THREADS=2 "$reference" example.in >/dev/null 2>run.err)
(cd "$work/portable" && TRACKSIM_THREADS=2 "$portable" example.in >/dev/null 2>run.err)
if ! diff -r "$work/default/Dexample.in" "$work/portable/Dexample.in" >/dev/null; then
  echo "The portable tracksim's result files differ from the default build's:" >&2
  diff -rq "$work/default/Dexample.in" "$work/portable/Dexample.in" >&2 || true
  exit 1
fi
echo "Portable tracksim: $(ls "$work/portable/Dexample.in" | wc -l) result files identical to the default build's"
