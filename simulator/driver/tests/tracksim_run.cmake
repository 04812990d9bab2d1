# Runs tracksim end to end on small boron-in-silicon implants and checks what
# any correct run must show: the full result set, one damage line per
# implant, the recorded weight equal to the implanted ions' weight, two runs
# with the same seeds giving byte-identical result files, and a mean
# projected range near the published one.
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> -P tracksim_run.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Tables)
file(GLOB densities ${SRC}/../tables/*.den)
file(COPY ${densities} DESTINATION ${WORK}/Tables)

# B 5 keV into amorphous silicon, ion only, 100 implants, fixed seeds.
file(READ ${SRC}/../../examples/example.in example)
string(REPLACE "NumberOfImplants\t1000" "NumberOfImplants\t100" example "${example}")
string(REPLACE "Amorphous\t0" "Amorphous\t2" example "${example}")
foreach(run a b)
  file(MAKE_DIRECTORY ${WORK}/${run})
  file(WRITE ${WORK}/${run}/amorphous.in "${example}")
  # Both runs share one table folder: the second reads what the first computed.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/Tables/ EDTDIR=${WORK}/Tables/
                          ${TRACKSIM} amorphous.in
                  WORKING_DIRECTORY ${WORK}/${run} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run}: exit ${rc}\nstderr: ${err}")
  endif()
endforeach()

set(out ${WORK}/a/Damorphous.in)
# The profile prefix is the HSTFile keyword's ("Histo1D" by default).
file(GLOB profile RELATIVE ${out} ${out}/.Histo1D*01_01)
file(GLOB joined RELATIVE ${out} ${out}/Histo1D*01_01)
if(NOT profile OR NOT joined)
  message(FATAL_ERROR "no block profile or joined profile in ${out}")
endif()
foreach(f Parameters.out Amorph1D.dat DDBC_1D.dat ${profile} ${joined} PearsonIV_01.dat
          Ion.01.histo3D.bin MaxAmorf_vs_Dose.dat)
  if(NOT EXISTS ${out}/${f})
    message(FATAL_ERROR "no ${f} in the output directory")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out}/${f} ${WORK}/b/Damorphous.in/${f}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${f} differs between two runs with the same seeds")
  endif()
endforeach()

file(STRINGS ${out}/MaxAmorf_vs_Dose.dat lines)
list(LENGTH lines n)
if(NOT n EQUAL 100)
  message(FATAL_ERROR "MaxAmorf_vs_Dose.dat has ${n} lines, expected one per implant (100)")
endif()

# Header "# implants weight records out-weight": every ion ends implanted,
# back-scattered, transmitted or not followed, and each one weighs
# ImplantationArea x Dose / (N x 1e16), so together they weigh 100 x 1e-2 = 1.
file(STRINGS ${out}/${profile} header LIMIT_COUNT 1)
string(REGEX MATCH "^# ([0-9]+) ([0-9.eE+-]+) ([0-9]+)" _ "${header}")
if(NOT CMAKE_MATCH_1 EQUAL 100 OR NOT CMAKE_MATCH_3 EQUAL 100)
  message(FATAL_ERROR "profile header [${header}]: expected 100 implants and 100 records")
endif()
if(CMAKE_MATCH_2 LESS 0.999999 OR CMAKE_MATCH_2 GREATER 1.000001)
  message(FATAL_ERROR "recorded weight ${CMAKE_MATCH_2}, expected 1")
endif()

# Mean projected range of B 5 keV in amorphous Si. Published values: about
# 20-25 nm in SRIM-type range tables, 16.6 nm from Selberherr's fit
# (Rp = -3.308e-6 E^2 + 3.338e-3 E um, E in keV). A loose band around them.
file(STRINGS ${out}/PearsonIV_01.dat m1 REGEX "Mean range")
string(REGEX MATCH "= *([0-9.eE+-]+)" _ "${m1}")
set(rp ${CMAKE_MATCH_1})
if(rp LESS 150 OR rp GREATER 300)
  message(FATAL_ERROR "mean projected range ${rp} A outside 150-300 A")
endif()
message(STATUS "B 5 keV in amorphous Si: mean projected range ${rp} A")

# Damaged tables are never trusted: with every computed table zero-filled in
# place (the same size, the contents gone), a third run computes them again
# and gives the first run's results byte for byte.
file(GLOB computed LIST_DIRECTORIES false ${WORK}/Tables/*)
list(FILTER computed EXCLUDE REGEX "\\.den$")
list(LENGTH computed ncomputed)
if(ncomputed EQUAL 0)
  message(FATAL_ERROR "the runs left no computed table in ${WORK}/Tables")
endif()
foreach(t ${computed})
  file(SIZE ${t} size)
  execute_process(COMMAND dd if=/dev/zero of=${t} bs=${size} count=1 conv=notrunc status=none
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot zero-fill ${t}")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK}/c)
file(WRITE ${WORK}/c/amorphous.in "${example}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/Tables/ EDTDIR=${WORK}/Tables/
                        ${TRACKSIM} amorphous.in
                WORKING_DIRECTORY ${WORK}/c RESULT_VARIABLE rc OUTPUT_VARIABLE cout ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run with zero-filled tables: exit ${rc}\nstderr: ${err}")
endif()
foreach(f Parameters.out ${profile} ${joined} PearsonIV_01.dat Ion.01.histo3D.bin)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out}/${f} ${WORK}/c/Damorphous.in/${f}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${f} differs after the zero-filled tables were recomputed")
  endif()
endforeach()
message(STATUS "${ncomputed} zero-filled tables recomputed; results unchanged")

# A re-run never destroys the previous results. Killed mid-run (kill -9), it
# leaves them whole aside, and the next run puts them back before it starts;
# failing on a full disk (writes refused past a file-size limit, as a full
# disk refuses them), it puts them back itself and exits 301.
set(prev ${WORK}/a/Damorphous.in.previous)
string(REPLACE "NumberOfImplants\t100" "NumberOfImplants\t1000000" long "${example}")
file(WRITE ${WORK}/a/amorphous.in "${long}")
execute_process(COMMAND sh -c "TABLES3DDIR=${WORK}/Tables/ EDTDIR=${WORK}/Tables/ ${TRACKSIM} amorphous.in >/dev/null 2>&1 & pid=$!
  n=0; while { [ ! -d Damorphous.in.previous ] || [ ! -s Damorphous.in/Parameters.out ]; } && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done
  sleep 0.5; kill -9 $pid; wait $pid; exit 0"
                WORKING_DIRECTORY ${WORK}/a RESULT_VARIABLE rc)
if(NOT IS_DIRECTORY ${prev})
  message(FATAL_ERROR "a killed re-run left no previous results aside in ${prev}")
endif()
foreach(f Parameters.out ${profile} ${joined} PearsonIV_01.dat Ion.01.histo3D.bin MaxAmorf_vs_Dose.dat)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${prev}/${f} ${WORK}/b/Damorphous.in/${f}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${f} of the previous run changed while a re-run was killed")
  endif()
endforeach()

file(WRITE ${WORK}/a/amorphous.in "${example}")
execute_process(COMMAND sh -c "trap '' XFSZ; ulimit -f 8; TABLES3DDIR=${WORK}/Tables/ EDTDIR=${WORK}/Tables/ exec ${TRACKSIM} amorphous.in"
                WORKING_DIRECTORY ${WORK}/a RESULT_VARIABLE rc OUTPUT_VARIABLE cout ERROR_VARIABLE err)
if(NOT rc EQUAL 45)
  message(FATAL_ERROR "a re-run that cannot write its results: exit ${rc}, expected 301 (45 to a shell)\n${err}")
endif()
if(EXISTS ${prev})
  message(FATAL_ERROR "the failed re-run left ${prev} instead of putting the results back")
endif()
foreach(f Parameters.out ${profile} ${joined} PearsonIV_01.dat Ion.01.histo3D.bin MaxAmorf_vs_Dose.dat)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out}/${f} ${WORK}/b/Damorphous.in/${f}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${f} of the previous run changed after a re-run failed on a full disk")
  endif()
endforeach()
message(STATUS "previous results kept through a killed re-run and a re-run on a full disk")
