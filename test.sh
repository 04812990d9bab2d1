#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (benchmarks excluded).
#   ./test.sh              optimised build with debug info
#   ./test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build (CI)
set -euo pipefail
cd "$(dirname "$0")"

sanitize=OFF
builddir=build/test
for a in "$@"; do
  case "$a" in
    --sanitize) sanitize=ON; builddir=build/sanitize ;;
    *) echo "usage: ./test.sh [--sanitize]" >&2; exit 2 ;;
  esac
done

./scripts/deps.sh

jobs=$(nproc)
cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYT_SANITIZE=$sanitize >/dev/null
cmake --build "$builddir" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$builddir"
# One test more than cores: the tests wait on processes, servers and timers
# for about a fifth of their time.
ctest --output-on-failure -j "$((jobs + 1))" -LE bench --timeout 600
