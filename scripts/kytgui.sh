#!/usr/bin/env bash
# Starts the front-end as a researcher uses it: installs what is missing,
# builds the Release kytgui (with its language module) and tracksim, prepares
# the working folder and starts kytgui there. Words given go to kytgui.
#   KYT_WORK=folder    the working folder (default ~/kyt)
#   KYT_BUILD=folder   an existing build tree to take the programs from
#                      (built there, not configured; the default is
#                      build/release, configured as a Release build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KYT_WORK:-$HOME/kyt}

"$root/scripts/deps.sh"

if [ -n "${KYT_BUILD:-}" ]; then
  build=$(cd "$KYT_BUILD" && pwd)
else
  build=$root/build/release
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target kyt_programs

"$root/scripts/prepare_work.sh" "$work"

echo "kytgui starts in $work"
echo "simulator version to register once (Herramientas > Control de Versiones):"
echo "  executable $build/simulator/driver/tracksim"
echo "  script     $work/data/tracksim.env"
cd "$work"
exec "$build/kytgui" "$@"
