# Runs "tracksim file.in 1" (re-display of stored results, then the dose-step
# join) with a stand-in gnuplot that records what it is given, and again with
# no gnuplot on PATH.
#   cmake -DTRACKSIM=... -DWORK=<scratch> -P tracksim_redisplay.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin ${WORK}/empty ${WORK}/calls ${WORK}/Dsplit.in)

# A dose of 1e16 at/cm^2 split into steps 1e14, 1e15 and 8.9e15: three blocks.
file(WRITE ${WORK}/split.in
  "HSTFile[ H. ] ShowDamage On Projectiles 1 0 Dose 1e16 DoseSplitting On NumberOfImplants 10\n")
# Stored final profiles of the three blocks: constant 1e20, 2e20, 3e20 at/cm^3
# over 10, 20 and 40 nm.
set(n 0)
foreach(step "1e+20;10" "2e+20;20" "3e+20;40")
  math(EXPR n "${n} + 1")
  list(GET step 0 conc)
  list(GET step 1 range)
  set(text "# 10 10 10 0\n")
  foreach(k RANGE 99)
    math(EXPR depth_x100 "${k} * ${range}")
    set(text "${text}${depth_x100}e-2 ${conc} 0 0\n")
  endforeach()
  file(WRITE ${WORK}/Dsplit.in/.H.0${n}_01 "${text}")
endforeach()

file(WRITE ${WORK}/bin/gnuplot
  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${WORK}/calls/$$.args\"\ncat > \"${WORK}/calls/$$.in\"\n")
file(CHMOD ${WORK}/bin/gnuplot PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK}/enter "\n\n\n")

execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${WORK}/bin:/usr/bin:/bin ${TRACKSIM} split.in 1
                WORKING_DIRECTORY ${WORK} INPUT_FILE ${WORK}/enter
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "re-display: exit ${rc}\nstderr: ${err}\nstdout: ${out}")
endif()
foreach(b 1 2 3)
  string(FIND "${out}" "Implant ${b}. Press enter\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "re-display: no prompt for block ${b}\n${out}")
  endif()
endforeach()

# Every block got a histogram window and a damage window.
file(GLOB calls ${WORK}/calls/*.args)
set(histograms 0)
set(damage 0)
foreach(c ${calls})
  file(READ ${c} args)
  if(args MATCHES "HISTOGRAM: H\\.0[123]\n")
    math(EXPR histograms "${histograms} + 1")
  elseif(args MATCHES "DAMAGE_HISTOGRAM\n")
    math(EXPR damage "${damage} + 1")
  endif()
endforeach()
if(NOT histograms EQUAL 3 OR NOT damage EQUAL 3)
  message(FATAL_ERROR "re-display: ${histograms} histogram and ${damage} damage windows, expected 3 and 3")
endif()

# Nothing was simulated, no echo was written beside results the re-display
# did not make ("Parameters.out" is the run's), and the three steps joined
# into one profile over 0 … 40 nm in 0.4 nm bins: the 10 nm step adds to bins
# 0-24, the 20 nm step to bins 0-49, the 40 nm step to all of them; the header
# counts all three.
foreach(f Amorph1D.dat MaxAmorf_vs_Dose.dat H.02_01 Parameters.out)
  if(EXISTS ${WORK}/Dsplit.in/${f})
    message(FATAL_ERROR "re-display wrote ${f}")
  endif()
endforeach()
file(STRINGS ${WORK}/Dsplit.in/H.01_01 lines)
list(LENGTH lines count)
list(GET lines 0 header)
list(GET lines 1 first)
list(GET lines 31 middle)
list(GET lines 61 deep)
if(NOT count EQUAL 105 OR NOT header STREQUAL "# 30 30 30 0" OR NOT first STREQUAL "0 6e+20"
   OR NOT middle STREQUAL "12 5e+20" OR NOT deep STREQUAL "24 3e+20")
  message(FATAL_ERROR "joined profile: ${count} lines, [${header}] [${first}] [${middle}] [${deep}]")
endif()

# Without gnuplot the re-display and the join still run, with one warning.
file(REMOVE ${WORK}/Dsplit.in/H.01_01)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${WORK}/empty ${TRACKSIM} split.in 2
                WORKING_DIRECTORY ${WORK} INPUT_FILE ${WORK}/enter
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "# Live display off: [^\n]*\n" warnings "${err}")
list(LENGTH warnings nwarnings)
if(NOT rc EQUAL 0 OR NOT nwarnings EQUAL 1 OR NOT EXISTS ${WORK}/Dsplit.in/H.01_01)
  message(FATAL_ERROR "no gnuplot: exit ${rc}, ${nwarnings} warnings\nstderr: ${err}")
endif()

# A second argument 0 is a normal run: no re-display. It simulates, so the
# file gets a silicon layer and the run a table folder with the densities.
file(MAKE_DIRECTORY ${WORK}/Tables)
file(GLOB densities ${SRC}/../tables/*.den)
file(COPY ${densities} DESTINATION ${WORK}/Tables)
file(APPEND ${WORK}/split.in "XTal 2 6 0 0 0 15 XTal 2 6 0.25 0.25 0.25 15\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${WORK}/bin:/usr/bin:/bin TABLES3DDIR=${WORK}/Tables/
                        EDTDIR=${WORK}/Tables/ ${TRACKSIM} split.in 0
                WORKING_DIRECTORY ${WORK} INPUT_FILE ${WORK}/enter
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}" "Press enter" at)
if(NOT rc EQUAL 0 OR NOT at EQUAL -1)
  message(FATAL_ERROR "argument 0: exit ${rc}\n${out}")
endif()
