#!/usr/bin/env bash
# Prepares a working folder for kytgui (scripts/kytgui.sh calls it; the
# first-simulation program test too): the shipped density tables in the table
# store "sims/Tables/", listed in "data/tbldefup.dat" as the tables every
# local run takes along, an environment script "data/tracksim.env" for the
# simulator's version entry, and an empty simulator-versions list
# "data/versions.dat" (kytgui reports a missing one as a file error). What is
# there already is kept.
#   scripts/prepare_work.sh FOLDER
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: scripts/prepare_work.sh FOLDER" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1

mkdir -p "$work/data" "$work/sims/Tables"
for table in "$root"/simulator/tables/*.den; do
  name=${table##*/}
  [ -e "$work/sims/Tables/$name" ] || cp "$table" "$work/sims/Tables/$name"
done
if [ ! -e "$work/data/tbldefup.dat" ]; then
  (cd "$root/simulator/tables" && ls -- *.den) > "$work/data/tbldefup.dat"
fi
if [ ! -e "$work/data/tracksim.env" ]; then
  printf '# Environment of the simulator: sourced before each remote run.\n' > "$work/data/tracksim.env"
fi
if [ ! -e "$work/data/versions.dat" ]; then
  # The list's archive form: a 16-bit count of versions, here none.
  printf '\000\000' > "$work/data/versions.dat"
fi
