# Runs the tracksim program on parameter files that no run can use: a crystal
# frame that is none, values outside their physical range, and the families of
# exit codes. Each must stop with its code and its "# Error" line before it
# simulates, and leave no result behind; a mistyped keyword is named on the
# error stream and the run goes on. A POSIX exit status keeps only the low 8
# bits of the code (300 is seen as 44).
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> -P tracksim_refusals.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Tables)
file(GLOB densities ${SRC}/../tables/*.den)
file(COPY ${densities} DESTINATION ${WORK}/Tables)

# A small complete run (B 5 keV into crystalline Si, five ions) that each case
# changes by appending its words: the last value read is the one used.
file(READ ${SRC}/../../examples/example.in example)
string(REPLACE "NumberOfImplants\t1000" "NumberOfImplants\t5" base "${example}")

set(n 0)
# refuse(<code> <regex of the first stderr line> <words appended>)
function(refuse code first_line words)
  math(EXPR i "${n} + 1")
  set(n ${i} PARENT_SCOPE)
  set(name case${i}.in)
  file(WRITE ${WORK}/${name} "${base}\n${words}\n")
  # A refusal comes before anything runs: a run that does not end fails here.
  execute_process(COMMAND ${TRACKSIM} ${name} WORKING_DIRECTORY ${WORK} TIMEOUT 60
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  math(EXPR status "${code} % 256")
  if(NOT rc EQUAL status)
    message(FATAL_ERROR "[${words}]: exit ${rc}, expected ${status} (${code})\nstderr: ${err}")
  endif()
  # A refusal speaks of the input, never of the program's source.
  if(err MATCHES "\\.(cpp|h)[,: ]|, line [0-9]")
    message(FATAL_ERROR "[${words}]: the error names a source file or line\nstderr: ${err}")
  endif()
  string(REGEX MATCH "^[^\n]*" line "${err}")
  if(NOT line MATCHES "^# Error: ${first_line}$")
    message(FATAL_ERROR "[${words}]: first stderr line\n[${line}]\ndoes not match\n[# Error: ${first_line}]")
  endif()
  # Refused where the file is read: nothing was simulated, no result folder.
  if(EXISTS ${WORK}/D${name})
    file(GLOB left RELATIVE ${WORK}/D${name} ${WORK}/D${name}/*)
    message(FATAL_ERROR "[${words}]: the refused run left D${name} holding [${left}]")
  endif()
endfunction()

set(R "Input::ReadParameters, ")
# The crystal frame (500, naming ABC and FLAT).
refuse(500 "${R}FLAT 1 0 0 is parallel to ABC 1 0 0: FLAT must be a crystal direction perpendicular to ABC" "FLAT 1 0 0")
refuse(500 "${R}ABC 0 0 0 names no direction: ABC gives .* FLAT .*" "ABC 0 0 0")
refuse(500 "${R}FLAT 1 1 0 is not perpendicular to ABC 1 0 0 \\(they make 45 degrees\\): .*" "FLAT 1 1 0")
refuse(500 "You must define de Y axe with FLAT token" "ABC 1 1 1 FLAT 0 0 0")
# Absurd values (600, naming the keyword, the value and the range).
foreach(words "Dose 1e308" "ImplantationArea 1e308" "AnchoCajas 1e308" "KinchinPeaseConstant 1e308"
              "GhiLimit 1e308" "Tha 1e308" "Phi 1e308" "Cut_Tha 1e308" "Cut_Phi 1e308" "Divergence 1e308"
              "Temperature 1e20" "LatticeParameter 1e20 1e20 1e20" "ENERGY 1e308" "InteractionRadius 1e308")
  string(REGEX MATCH "^[A-Za-z_]+" keyword "${words}")
  refuse(600 "${R}${keyword} [-+0-9.e]+( in (block|layer) 1)? must be (above|from|between) .*" "${words}")
endforeach()
refuse(600 "${R}ABC component 1e\\+308 must be from -1e\\+06 to 1e\\+06" "ABC 1e308 0 0")
refuse(600 "${R}Atom mass 1e\\+308 of species 3 \\(Xe\\) must be from 0.5 to 500 amu" "Atom Xe 54 1e308 300")
refuse(600 "${R}LevelOfSimulation 3 must be 0, 1 .* or 2 .*" "LevelOfSimulation 3")
refuse(600 "${R}DivType 3 must be 0 .*, 1 .* or 2 .*" "DivType 3")
refuse(600 "${R}EnergySpread 3 must be 0 .*, 1 .* or 2 .*" "EnergySpread 3")
refuse(600 "Input::Read, NumberOfImplants expects a whole number but found '10.5' in case[0-9]+.in" "NumberOfImplants 10.5")
refuse(600 "${R}NumberOfImplants 0 in block 1 must be 1 or more" "NumberOfImplants 0")
refuse(600 "${R}Projectiles of block 1 names species 3, but the species are 1 ... 2" "Projectiles 3 0")
refuse(600 "${R}XMin 50 in layer 2 lies before the end of layer 1 \\(XMax 100\\): .*"
       "XMax 100 NextLayer XMin 50 XTal 2 6 0 0 0 15")
# Limits below which ions go unfollowed, and a beam that does not enter.
refuse(600 "${R}GhiLimit 0.01 must be from 0.08 to 100 A" "GhiLimit 0.01")
refuse(600 "${R}InteractionRadius 1 must be from 2 to 5 A" "InteractionRadius 1")
# Just past either end of the radius: below, collisions are missed; above, the
# scattering tables (and the screened potential) have ended.
refuse(600 "${R}InteractionRadius 1.99 must be from 2 to 5 A" "InteractionRadius 1.99")
refuse(600 "${R}InteractionRadius 5.01 must be from 2 to 5 A" "InteractionRadius 5.01")
# What the damage model cannot take: a saturation density that vanishes.
refuse(600 "${R}AmorphizationDensity 1e-300 must be from 1 to 1e\\+24 at/cm\\^3" "AmorphizationDensity 1e-300")
# Tiny values inside what used to be accepted, which the run could not use:
# a weight per ion that rounds to 0 or profiles divided by an area near 0, a
# mass or a Debye temperature near 0 (a run that never ends, a thermal
# amplitude beyond any number), a direction with no length to divide by.
refuse(600 "${R}ImplantationArea 1e-300 must be from 1e-06 to 1e\\+16 A\\^2" "ImplantationArea 1e-300")
refuse(600 "${R}Dose 0.5 in block 1 must be from 1 to 1e\\+30 at/cm\\^2" "Dose 0.5")
refuse(600 "${R}DoseDistribution 1e-300 in block 1 must be from 1 to 1e\\+30 at/cm\\^2"
       "DoseSplitting On DoseDistribution 1e-300 0")
refuse(600 "${R}Atom mass 1e-300 of species 3 \\(H\\) must be from 0.5 to 500 amu" "Atom H 1 1e-300 300")
refuse(600 "${R}Atom Debye temperature 1e-300 of species 3 \\(H\\) must be 0 or from 1 to 10000 K"
       "Atom H 1 1.008 1e-300")
refuse(600 "${R}ABC 1e-300 0 0 is too short to give a direction: its largest component must be at least 1e-100 in size"
       "ABC 1e-300 0 0")
refuse(600 "${R}DIR 1e-300 0 0 in block 1 is too short to give a direction: .*" "Miller 1 DIR 1e-300 0 0")
# A uniform energy spread launches its lowest ion at ENERGY minus half its
# width: as wide as twice ENERGY it would launch ions at or below 0 eV, which
# would fly back out of the surface. EnergyPercentage, when it sets the
# spread, stays within its own range (up to 100 %, half ENERGY either way).
refuse(600 "${R}EnergySigma 30000 in block 1 must be below 20000 eV \\(twice its ENERGY 10000 eV\\): a uniform spread that wide launches ions at or below 0 eV"
       "EnergySpread 1 EnergySigma 30000 ENERGY 10000")
refuse(600 "${R}EnergyPercentage 250 must be from 0 to 100 %" "EnergySpread 1 EnergyPercentage 250 ENERGY 10000")
# A set-up in which no ion is launched above ThresholdEnergy, where it would
# stop as it enters: without a spread at or below ENERGY, with a uniform one at
# or below ENERGY plus half its width. A Gaussian spread draws a launch at or
# below it again, and must keep at least 1e-4 of its draws above it (the share
# above 6 widths is 9.87e-10, above 10 widths 7.62e-24, above 100 none).
refuse(600 "${R}ThresholdEnergy 20000 eV in block 1 leaves less than 1e-300 of the Gaussian spread of its ENERGY 10000 eV \\(EnergySigma 100 eV\\) above it, below the 0.0001 a launch needs: launch energies at or below it are drawn again"
       "ENERGY 10000 EnergySpread 2 EnergySigma 100 ThresholdEnergy 20000")
refuse(600 "${R}ThresholdEnergy 10 eV in block 1 leaves only 7.62e-24 of the Gaussian spread of its ENERGY 5 eV \\(EnergySigma 0.5 eV\\) above it, .*"
       "ENERGY 5 EnergySpread 2 EnergySigma 0.5")
refuse(600 "${R}ThresholdEnergy 10 eV in block 1 is not below its ENERGY 5 eV: every ion would be launched at or below it and stop where it enters"
       "ENERGY 5")
refuse(600 "${R}ThresholdEnergy 10600 eV in block 1 is not below its highest launch energy 10500 eV \\(ENERGY 10000 eV plus half of EnergySigma 1000 eV\\): .*"
       "ENERGY 10000 EnergySpread 1 EnergySigma 1000 ThresholdEnergy 10600")
refuse(600 "${R}ThresholdEnergy 16000 eV in block 1 leaves only 9.87e-10 of the Gaussian spread of its ENERGY 10000 eV \\(EnergySigma 1000 eV\\) above it, .*"
       "ENERGY 10000 EnergySpread 2 EnergySigma 1000 ThresholdEnergy 16000")
# Just beyond the edge the share, 9.99986e-05, would read as the limit with
# three digits: it is quoted with the five that read below it.
refuse(600 "${R}ThresholdEnergy 13719.02 eV in block 1 leaves only 9\\.9999e-05 of the Gaussian spread of its ENERGY 10000 eV \\(EnergySigma 1000 eV\\) above it, below the 0\\.0001 a launch needs: .*"
       "ENERGY 10000 EnergySpread 2 EnergySigma 1000 ThresholdEnergy 13719.02")
# An RS0 where ZBL ionization's effective charge is no number (below about
# 2e-155 bohr): refused at either level, rather than stopping every ion at
# once (level 1) or ending on an energy beyond the tables (level 2).
foreach(level 1 2)
  refuse(600 "${R}RS0 1e-160 in block 1 must be from 1e-100 to 100"
         "Ionization[ ZBL ] RS0 1e-160 0 ENERGY 10000 LevelOfSimulation ${level}")
endforeach()
# A site is placed within one cell edge of the origin.
refuse(600 "${R}XTal position component 2 of site 3 in layer 1 must be from -1 to 1 cell edges"
       "XTal 2 6 0 2 0 15")
refuse(600 "${R}DIR -1 0 0 in block 1 points out of the target: its component along the depth axis is -1 and must be above 0"
       "Miller 1 DIR -1 0 0")
refuse(600 "${R}DIR 0 1 0 in block 1 points along the surface of the target: its component along the depth axis is 0 and must be above 0"
       "Miller 1 DIR 0 1 0")
# Codes a Part gives: a species line that breaks its invariant (400), more
# splitting levels than a profile has (402).
refuse(400 "${R}Atom Xx: Z = 0 must be from 1 to 102 \\(WC>0.0 && ZC>0 && ZC<103\\)" "Atom Xx 0 10 300")
refuse(400 "${R}Atom Xx: mass W = -1 must be above 0 \\(WC>0.0 && ZC>0 && ZC<103\\)" "Atom Xx 5 -1 300")
refuse(400 "${R}Atom C: Z = 1e\\+308 must be from 1 to 102 \\(WC>0.0 && ZC>0 && ZC<103\\)" "Atom C 1e308 12 519")
refuse(400 "${R}Atom Xx: Z = 103 must be from 1 to 102 and mass W = 0 must be above 0 \\(WC>0.0 && ZC>0 && ZC<103\\)"
       "Atom Xx 103 0 300")
refuse(600 "${R}SpecificPotential atomic numbers 0 and 14 must lie in 1 ... 102 in case[0-9]+.in" "SpecificPotential 0 14 1")
refuse(402 "${R}RareEvent 7 in block 1 must be from 0 to 6" "RareEvent 7")
refuse(402 "${R}RareEvent -1 in block 1 must be from 0 to 6" "RareEvent -1")
# The families of codes.
refuse(405 "${R}layer 2 starts at XMin 120 but layer 1 ends at XMax 100: layers must follow each other without a gap"
       "XMax 100 NextLayer XMin 120 XTal 2 6 0 0 0 15")
refuse(601 "${R}RS0 takes at most 5 values before its closing 0, but '6' is value 6 in case[0-9]+.in" "RS0 1 2 3 4 5 6 0")
refuse(501 "Dose distribution greater than specified Dose" "DoseSplitting On DoseDistribution 2e14 0")
# A beam beyond the scattering tables' energy stops before any table is made;
# a molecule's energy is shared by mass, so only its heavier atom need pass.
refuse(407 "MainLoop::Run, ENERGY 1e\\+07 eV of block 1 gives its B atoms 1e\\+07 eV: the scattering tables reach below 8254041.852 eV"
       "ENERGY 1e7")
refuse(407 "MainLoop::Run, ENERGY 1.2e\\+07 eV of block 1 gives its Si atoms 8.62[0-9]+e\\+06 eV: .*"
       "Projectiles 1 2 0 ENERGY 1.2e7")
# So does a spread beam that reaches beyond them: a uniform spread up to half
# its width above ENERGY, a Gaussian one up to 5 widths.
refuse(407 "MainLoop::Run, ENERGY 6e\\+06 eV of block 1 with its spread \\(EnergySigma 6e\\+06 eV, uniform: .*\\) reaches 9e\\+06 eV, .*"
       "EnergySpread 1 EnergySigma 6e6 ENERGY 6e6")
refuse(407 "MainLoop::Run, ENERGY 2e\\+06 eV of block 1 with its spread \\(EnergyPercentage 100 %, Gaussian: .*\\) reaches 1.2e\\+07 eV, which gives its B atoms 1.2e\\+07 eV: .*"
       "EnergySpread 2 EnergyPercentage 100 ENERGY 2e6")
refuse(602 "${R}Verbose expects On, Yes, 1, Off, No or 0 but found 'yes' in case[0-9]+.in" "Verbose yes")

# Runs at both ends of the radius finish, at 10 and at 100 keV (no partner
# beyond the scattering tables stops them).
foreach(radius 2 5)
  foreach(energy 10000 100000)
    file(WRITE ${WORK}/radius.in "${base}\nInteractionRadius ${radius}\nENERGY ${energy}\n")
    execute_process(COMMAND ${TRACKSIM} radius.in WORKING_DIRECTORY ${WORK}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/Dradius.in/Histo1D.01_01 OR err MATCHES "# Error")
      message(FATAL_ERROR "InteractionRadius ${radius} at ${energy} eV: exit ${rc}\nstderr: ${err}")
    endif()
    file(REMOVE_RECURSE ${WORK}/Dradius.in)
  endforeach()
endforeach()

# Values at the far ends of their ranges run to the end and write only
# finite numbers: a damage-profile bin far finer than single precision holds,
# the smallest area and dose, a Gaussian spread whose 5 widths stay within
# the tables (its rare draws beyond them are drawn again), the widest
# uniform spreads (the percentage sets it in place of EnergySigma), and a
# Gaussian spread 3 widths below ThresholdEnergy (1.35e-3 of it above) and
# one just inside the edge (1.000026e-4 of it above).
set(k 0)
foreach(words "AnchoCajas 1e-100" "AnchoCajas 1e-300 LevelOfSimulation 2" "ImplantationArea 1e-6 Dose 1"
              "EnergySpread 2 EnergyPercentage 100 ENERGY 1.3e6"
              "EnergySpread 1 EnergySigma 19000 ENERGY 10000"
              "EnergySpread 1 EnergySigma 30000 EnergyPercentage 100 ENERGY 10000"
              "ENERGY 10000 EnergySpread 2 EnergySigma 1000 ThresholdEnergy 13000"
              "ENERGY 10000 EnergySpread 2 EnergySigma 1000 ThresholdEnergy 13719.01")
  math(EXPR k "${k} + 1")
  file(WRITE ${WORK}/end${k}.in "${base}\n${words}\n")
  execute_process(COMMAND ${TRACKSIM} end${k}.in WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/Dend${k}.in/Histo1D.01_01 OR err MATCHES "# Error")
    message(FATAL_ERROR "[${words}]: exit ${rc}\nstderr: ${err}")
  endif()
  file(GLOB results ${WORK}/Dend${k}.in/*.dat ${WORK}/Dend${k}.in/Histo1D.* ${WORK}/Dend${k}.in/Parameters.out)
  foreach(result ${results})
    file(READ ${result} text)
    if(text MATCHES "[^A-Za-z](nan|inf)[^A-Za-z]")
      message(FATAL_ERROR "[${words}]: ${result} holds a number that is not finite")
    endif()
  endforeach()
endforeach()

# The smallest RS0 runs as RS0 1e-6 does, at both levels: an ion fully
# stripped by the electron gas at either, the same profile.
foreach(level 1 2)
  foreach(rs 1e-6 1e-100)
    file(WRITE ${WORK}/rs${rs}.in "${base}\nIonization[ ZBL ] RS0 ${rs} 0 ENERGY 10000 LevelOfSimulation ${level}\n")
    execute_process(COMMAND ${TRACKSIM} rs${rs}.in WORKING_DIRECTORY ${WORK}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/Drs${rs}.in/Histo1D.01_01 OR err MATCHES "# Error")
      message(FATAL_ERROR "RS0 ${rs} at level ${level}: exit ${rc}\nstderr: ${err}")
    endif()
    file(READ ${WORK}/Drs${rs}.in/Histo1D.01_01 profile${rs})
  endforeach()
  if(NOT profile1e-6 STREQUAL profile1e-100)
    message(FATAL_ERROR "RS0 1e-100 at level ${level} gives another profile than RS0 1e-6")
  endif()
endforeach()

# The gap keeps the traditional second line word for word.
file(WRITE ${WORK}/gap.in "${base}\nXMax 100 NextLayer XMin 120 XTal 2 6 0 0 0 15\n")
execute_process(COMMAND ${TRACKSIM} gap.in WORKING_DIRECTORY ${WORK} ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT err MATCHES "\nMAIN\\.CPP: No layers found at \\(       100,         0,         0 \\)\n$")
  message(FATAL_ERROR "layer gap: [${err}]")
endif()

# A NextLayer that ends the file closes the last layer and opens none: the
# run has the example's one layer.
file(WRITE ${WORK}/closed.in "${base}\nNextLayer\n")
execute_process(COMMAND ${TRACKSIM} closed.in WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/Dclosed.in/Histo1D.01_01)
  message(FATAL_ERROR "trailing NextLayer: exit ${rc}, no profile\nstderr: ${err}")
endif()
file(READ ${WORK}/Dclosed.in/Parameters.out echo)
string(REGEX MATCHALL "==> [A-Z]+ layer" layers "${echo}")
list(LENGTH layers count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "trailing NextLayer: ${count} layers in the echo")
endif()

# A mistyped keyword is named, with the keyword it most likely meant, and
# the run goes on with the value it had.
file(WRITE ${WORK}/typo.in "${base}\nEnergy 10000\n")
execute_process(COMMAND ${TRACKSIM} typo.in WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/Dtypo.in/Histo1D.01_01)
  message(FATAL_ERROR "typo: exit ${rc}, no profile\nstderr: ${err}")
endif()
string(REGEX MATCHALL "# Warning[^\n]*" warnings "${err}")
if(NOT warnings STREQUAL "# Warning: unknown word 'Energy' skipped; did you mean 'ENERGY'?")
  message(FATAL_ERROR "typo: warnings [${warnings}]\nstderr: ${err}")
endif()
file(READ ${WORK}/Dtypo.in/Parameters.out echo)
if(NOT echo MATCHES "\n +ENERGY = +5000\n")
  message(FATAL_ERROR "typo: the run did not keep ENERGY 5000")
endif()
