#!/usr/bin/env bash
# Physics check of tracksim against reference ranges (outside the CTest suite:
# it takes minutes).
#
# 1. Amorphous Si: B, P and As at 10, 30 and 100 keV, with the ionization
#    models a user meets by default (ZBL, the parameter file's default; BK,
#    what the front-end writes). Rp and dRp (nm) beside two references that
#    differ by up to 38 %, so the band between them is the target:
#      (a) a binary-collision code with the universal potential and SRIM-95
#          electronic stopping, 10 000 ions;
#      (b) Selberherr's fits ("Analysis and Simulation of Semiconductor
#          Devices", 1984; older LSS-based tables).
#    A case passes when Rp lies in [0.9 min(a, b), 1.1 max(a, b)] and dRp in
#    [0.8 min, 1.2 max].
# 2. B 30 keV crystal cases: amorphous at 0, 7 and 45 deg, crystalline at
#    7 deg / 22 deg and along <100> (also with BK ionization),
#    polycrystalline at 0, 7 and 45 deg: Rp,
#    skewness, the depth where the profile falls to 1 % of its peak, and Rp
#    over the amorphous one at the same tilt.
# 3. Electronic stopping at the start energy beside Ziegler, Biersack and
#    Littmark's published heavy-ion stopping, and boron's losses along <100>
#    over those in the amorphous target (first 20 nm): printed by two tests of
#    the validation suite (VALIDATION_TESTS names the test binary when TRACKSIM
#    is given; without it that part is left out).
#
#   scripts/validate_ranges.sh [ions] [parallel runs] [RS0]   (default 1000 ions, 3 runs)
# RS0, the electronic-stopping model's fitting parameter (bohr), is one value
# for every ion or three for B, P and As ("2.2,2.0,3.3"); without it the
# parameter file's default (1.85) holds.
# Exit status 1 when an amorphous case lies outside its band.
set -euo pipefail
cd "$(dirname "$0")/.."
ions=${1:-1000}
jobs=${2:-3}
rs0=${3:-}
rs0_b= rs0_p= rs0_as=
if [ -n "$rs0" ]; then
  IFS=, read -r rs0_b rs0_p rs0_as <<< "$rs0"
  rs0_p=${rs0_p:-$rs0_b} rs0_as=${rs0_as:-$rs0_b}
  for v in "$rs0_b" "$rs0_p" "$rs0_as"; do
    [[ $v =~ ^[0-9]*\.?[0-9]+$ ]] || { echo "RS0 must be one number or three separated by commas, not '$rs0'" >&2; exit 2; }
  done
fi
export rs0_b rs0_p rs0_as

if [ -z "${TRACKSIM:-}" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j 4 --target tracksim sim_validation_tests >/dev/null
  TRACKSIM=$PWD/build/release/simulator/driver/tracksim
  VALIDATION_TESTS=$PWD/build/release/simulator/driver/sim_validation_tests
fi
export TRACKSIM ions

work=${VALIDATE_DIR:-build/validate}
rm -rf "$work"
mkdir -p "$work/Tables"
cp simulator/tables/N05.den simulator/tables/N14.den simulator/tables/N15.den simulator/tables/N33.den "$work/Tables/"
cd "$work"
export TABLES3DDIR=$PWD/Tables/ EDTDIR=$PWD/Tables/

# One case: name Z mass keV layer-kind tha phi ionization
cat > case.sh <<'EOF'
#!/usr/bin/env bash
name=$1 z=$2 mass=$3 kev=$4 kind=$5 tha=$6 phi=$7 ion=$8
case $z in 5) rs=$rs0_b ;; 15) rs=$rs0_p ;; *) rs=$rs0_as ;; esac
cat > "$name.in" <<END
Atom X $z $mass 519
Atom Si 14 28.0855 519
ABC 1 0 0 FLAT 0 1 0
Amorphous $kind XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90
XTal 2 6 0 0 0 15
XTal 2 6 0.25 0.25 0.25 15
Projectiles 1 0 NumberOfImplants $ions ENERGY $((kev * 1000)) Tha $tha Phi $phi Dose 1e14
Ionization[ $ion ]
LevelOfSimulation 1 PearsonIV On Verbose 0 Seed1 1234 Seed2 5678
${rs:+RS0 $rs 0}
END
"$TRACKSIM" "$name.in" >/dev/null 2>"$name.err" || { echo "$name failed" >&2; exit 1; }
EOF
chmod +x case.sh

# Tables first (one run per ion species), so parallel runs only read them.
for s in "5 11.009306" "15 30.973762" "33 74.921595"; do
  set -- $s
  (ions=1 ./case.sh warm$1 $1 $2 10 2 0 0 ZBL && ions=1 ./case.sh warmbk$1 $1 $2 10 2 0 0 BK)
done

{
  for ion in ZBL BK; do
    for kev in 10 30 100; do
      echo "b${kev}_$ion 5 11.009306 $kev 2 0 0 $ion"
      echo "p${kev}_$ion 15 30.973762 $kev 2 0 0 $ion"
      echo "as${kev}_$ion 33 74.921595 $kev 2 0 0 $ion"
    done
  done
  for ion in ZBL BK; do
    echo "c7_$ion 5 11.009306 30 0 7 22 $ion"
    echo "c0_$ion 5 11.009306 30 0 0 0 $ion"
    echo "am7_$ion 5 11.009306 30 2 7 22 $ion"
  done
  for tha in 0 7 45; do echo "poly${tha}_ZBL 5 11.009306 30 1 $tha 22 ZBL"; done
  echo "am45_ZBL 5 11.009306 30 2 45 22 ZBL"
} | xargs -P "$jobs" -L 1 ./case.sh

# moments name -> "Rp dRp skewness" in nm
moments() {
  awk '/Mean range/ { m = $NF / 10 } /Straggle/ { s = $NF / 10 } /Skewness/ { g = $NF }
       END { printf "%.1f %.1f %.2f", m, s, g }' "D$1.in/PearsonIV_01.dat"
}
# Depth (nm) beyond the peak where the final profile falls below 1 % of its peak.
tail1() {
  awk '!/^#/ { d[n] = $1; c[n] = $2; if ($2 > peak) { peak = $2; at = n } n++ }
       END { for (k = at; k < n; k++) if (c[k] < 0.01 * peak) { print d[k]; exit } print d[n - 1] }' \
    "D$1.in/Histo1D.01_01"
}

fail=0
printf "Amorphous Si, %s ions per case (Rp / dRp in nm), RS0 %s\n" "$ions" \
  "$([ -n "$rs0" ] && echo "B $rs0_b, P $rs0_p, As $rs0_as" || echo "1.85 (default)")"
printf "%-10s %-4s %15s %15s %15s  %s\n" case ion "this build" "(a) BCA+SRIM95" "(b) Selberherr" verdict
refs="b10 39.4 17.5 33.0 15.9
b30 111.6 39.3 97.2 38.1
b100 346.1 83.1 300.7 69.9
p10 15.7 7.3 12.6 6.2
p30 39.6 16.2 37.6 17.1
p100 121.8 41.1 124.4 45.3
as10 12.3 4.6 8.9 3.3
as30 26.4 9.8 22.4 8.3
as100 69.8 24.6 56.8 20.3"
for ion in ZBL BK; do
  while read -r c ra sa rb sb; do
    read -r rp dr _ <<< "$(moments ${c}_$ion)"
    verdict=$(awk -v rp="$rp" -v dr="$dr" -v ra="$ra" -v rb="$rb" -v sa="$sa" -v sb="$sb" 'BEGIN {
      lo = (ra < rb ? ra : rb); hi = (ra > rb ? ra : rb); slo = (sa < sb ? sa : sb); shi = (sa > sb ? sa : sb);
      ok = rp >= 0.9 * lo && rp <= 1.1 * hi && dr >= 0.8 * slo && dr <= 1.2 * shi;
      printf "%s (Rp %+.0f%% of (a))", ok ? "in band" : "OUT", 100 * (rp - ra) / ra }')
    printf "%-10s %-4s %7s / %5s %7s / %5s %7s / %5s  %s\n" "$c" "$ion" "$rp" "$dr" "$ra" "$sa" "$rb" "$sb" "$verdict"
    case $verdict in OUT*) fail=1 ;; esac
  done <<< "$refs"
done

echo
echo "B 30 keV (ZBL ionization), $ions ions per case"
printf "%-20s %8s %8s %9s %12s %16s\n" case "Rp nm" "dRp nm" skewness "1% depth nm" "Rp/amorphous"
# Each case beside the amorphous target at the same tilt: depth is the
# projection on the surface normal, and ions leaving through the surface take
# part of a tilted profile with them, whatever the target.
row() {
  read -r rp dr g <<< "$(moments "$2")"
  read -r ra _ <<< "$(moments "$3")"
  printf "%-20s %8s %8s %9s %12s %16s\n" "$1" "$rp" "$dr" "$g" "$(tail1 "$2")" \
    "$(awk -v r="$rp" -v a="$ra" 'BEGIN { printf "%.3f", r / a }')"
}
row "amorphous 0" b30_ZBL b30_ZBL
row "amorphous 7/22" am7_ZBL b30_ZBL
row "amorphous 45/22" am45_ZBL b30_ZBL
row "crystal 7/22" c7_ZBL am7_ZBL
row "crystal <100>" c0_ZBL b30_ZBL
row "polycrystal 0" poly0_ZBL b30_ZBL
row "polycrystal 7/22" poly7_ZBL am7_ZBL
row "polycrystal 45/22" poly45_ZBL am45_ZBL
echo "B 30 keV (BK ionization, what the front-end writes)"
row "amorphous 0" b30_BK b30_BK
row "amorphous 7/22" am7_BK b30_BK
row "crystal 7/22" c7_BK am7_BK
row "crystal <100>" c0_BK b30_BK

if [ -n "${VALIDATION_TESTS:-}" ]; then
  echo
  echo "Electronic stopping at the start energy (amorphous Si) and boron along <100>"
  "$VALIDATION_TESTS" --gtest_filter='Validation.ElectronicStopping*:Validation.ChannelledBoron*' 2>/dev/null |
    grep -E 'ionization: electronic|over amorphous|FAILED  \]' || true
fi
exit $fail
