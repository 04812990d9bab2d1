#!/usr/bin/env bash
# Physics check of tracksim against published ranges: mean projected range of
# B, P and As implanted at 10, 30 and 100 keV into amorphous silicon, compared
# with Selberherr's fits (Rp in um, E in keV; "Analysis and Simulation of
# Semiconductor Devices", 1984), and B 30 keV along <100> against amorphous.
# Default models and constants only. Prints one line per case with its
# deviation and whether it lies within 25 % of the fit. With the universal
# potential and these electronic-stopping models light and medium ions below a
# few tens of keV come out 15-40 % deeper than the LSS-era tables the fits
# follow (the CTest sim_validation_tests shows the ranges agree with an
# independent transport calculation of the same models), so the script fails
# only outside -25 % / +45 %, or when <100> does not channel (mean depth at
# least 1.8 times the amorphous one).
#   scripts/validate_ranges.sh [ions]     (default 300 ions per case)
set -euo pipefail
cd "$(dirname "$0")/.."
ions=${1:-300}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target tracksim >/dev/null
sim=$PWD/build/release/simulator/driver/tracksim

work=build/validate
rm -rf "$work"
mkdir -p "$work/Tables"
cp simulator/tables/*.den "$work/Tables/"
cd "$work"

# case: name species(Z mass) energy(keV) amorphous tilt
run() {
  local name=$1 z=$2 mass=$3 kev=$4 amorphous=$5 tha=$6
  cat > "$name.in" <<EOF
Atom X $z $mass 519
Atom Si 14 28.0855 519
ABC 1 0 0 FLAT 0 1 0
Amorphous $amorphous XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90
XTal 2 6 0 0 0 15
XTal 2 6 0.25 0.25 0.25 15
Projectiles 1 0 NumberOfImplants $ions ENERGY $((kev * 1000)) Tha $tha Phi 0 Dose 1e14
LevelOfSimulation 1 PearsonIV On Verbose 0 Seed1 1234 Seed2 5678
EOF
  "$sim" "$name.in" >/dev/null 2>"$name.err"
  awk '/Mean range/ { print $NF / 10 }' "D$name.in/PearsonIV_01.dat"
}

fail=0
check() {
  local label=$1 rp=$2 ref=$3
  local verdict
  verdict=$(awk -v a="$rp" -v b="$ref" 'BEGIN { d = (a - b) / b;
    printf "%+.0f%% %s%s", 100 * d, (d < -0.25 || d > 0.25) ? "outside 25%" : "within 25%",
           (d < -0.25 || d > 0.45) ? " FAIL" : "" }')
  printf "%-22s Rp %8.1f nm   Selberherr %8.1f nm   %s\n" "$label" "$rp" "$ref" "$verdict"
  case $verdict in *FAIL) fail=1 ;; esac
}

for kev in 10 30 100; do
  e=$kev
  ref_b=$(awk -v E=$e 'BEGIN { print 1000 * (-3.308e-6 * E^2 + 3.338e-3 * E) }')
  ref_p=$(awk -v E=$e 'BEGIN { print 1000 * (1.290e-9 * E^3 - 2.743e-7 * E^2 + 1.259e-3 * E) }')
  ref_as=$(awk -v E=$e 'BEGIN { print 1000 * (4.608e-13 * E^5 - 3.442e-10 * E^4 + 9.067e-8 * E^3 - 1.022e-5 * E^2 + 9.818e-4 * E) }')
  check "B $kev keV amorphous" "$(run b$kev 5 11.009306 $kev 2 0)" "$ref_b"
  check "P $kev keV amorphous" "$(run p$kev 15 30.973762 $kev 2 0)" "$ref_p"
  check "As $kev keV amorphous" "$(run as$kev 33 74.921595 $kev 2 0)" "$ref_as"
done

amorphous=$(awk '/Mean range/ { print $NF / 10 }' Db30.in/PearsonIV_01.dat)
channel=$(run c30 5 11.009306 30 0 0)
ratio=$(awk -v c="$channel" -v a="$amorphous" 'BEGIN { printf "%.2f", c / a }')
printf "%-22s Rp %8.1f nm   amorphous %8.1f nm   ratio %s\n" "B 30 keV <100>" "$channel" "$amorphous" "$ratio"
awk -v r="$ratio" 'BEGIN { exit !(r < 1.8) }' && fail=1
exit $fail
