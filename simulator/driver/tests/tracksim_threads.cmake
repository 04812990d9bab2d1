# The same parameter file and seeds give byte-identical result files whatever
# the number of threads: ions draw from streams of their own and are recorded
# in ion order. Cases: a crystal implant with cascades and rare-event
# splitting (whose levels change every few ions), one whose damage survives
# (ions then run one after the other), many short ions, more than the
# threads keep waiting to be recorded, so that their slots are reused, and
# trajectories that split so often that the ions waiting to be recorded keep
# more damage events and finished particles than their slots hold in memory
# (the rest wait in temporary files, and an ion whose turn comes while it
# runs sends the rest of its damage straight into the run's profile). The
# runs report their temporary files (TRACKSIM_SPILL_TOTALS): the ions of the
# bushy case on several threads do wait in them; under a ceiling of 1 MB
# (TRACKSIM_SPILL_LIMIT) the files pass it by no more than what the ion
# whose turn it is writes and a buffer for each thread; and where none can be
# made, nothing is written to any, everything stays in memory with the same
# results, and the run says so once; the data kept in memory in their place
# counts against the same ceiling and passes it by no more than the files
# would.
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> [-DPART=<part>] -P tracksim_threads.cmake
# PART is one case (split, bushy, damage, many) or env, the environment's
# variables; without it, all of them one after the other.
set(cases split bushy damage many)
set(with_env ON)
if(DEFINED PART AND NOT PART STREQUAL "")
  list(FIND cases "${PART}" known)
  if(PART STREQUAL "env")
    set(cases "")
  elseif(known GREATER -1)
    set(cases ${PART})
    set(with_env OFF)
  else()
    message(FATAL_ERROR "PART must be split, bushy, damage, many or env, not '${PART}'")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Tables ${WORK}/tmp)
file(GLOB densities ${SRC}/../tables/N05.den ${SRC}/../tables/N14.den)
file(COPY ${densities} DESTINATION ${WORK}/Tables)

set(target "Atom B 5 11.009306 519\nAtom Si 14 28.0855 519\nABC 1 0 0 FLAT 0 1 0\n")
set(crystal "Amorphous 0 XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90\n")
set(sites "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\n")
set(case_many "${target}${crystal}${sites}Projectiles 1 0 ENERGY 1000 Tha 7 Phi 22 NumberOfImplants 400 Dose 1e14\nVerbose 0 Seed1 99 Seed2 7 LevelOfSimulation 1\n")
set(common "Verbose 0 PearsonIV 1 Seed1 1234 Seed2 5678 LevelOfSimulation 2\n")
set(case_split "${target}${crystal}${sites}Projectiles 1 0 ENERGY 3000 Tha 7 Phi 22 NumberOfImplants 40 Dose 1e14 RareEvent 2\nREThreshold 10 REInterval 10\n${common}")
set(case_bushy "${target}${crystal}${sites}Projectiles 1 0 ENERGY 5000 Tha 7 Phi 22 NumberOfImplants 40 Dose 1e14 RareEvent 2\nREThreshold 10 REInterval 10 pE 0.5 pX 0.5\n${common}")
set(case_damage "${target}${crystal}${sites}Projectiles 1 0 ENERGY 2000 Tha 0 Phi 0 NumberOfImplants 25 Dose 1e14\nCteD 1e30\n${common}")

foreach(case ${cases})
  set(runs 1 2 8)
  if(case STREQUAL "bushy")
    list(APPEND runs 8nofiles 8ceiling 8nofilesceiling)
  endif()
  foreach(run ${runs})
    string(REGEX MATCH "^[0-9]+" threads ${run})
    set(tmp ${WORK}/tmp)
    if(run MATCHES "nofiles")
      set(tmp ${WORK}/no-such-folder)
    endif()
    set(limit "")
    if(run MATCHES "ceiling")
      set(limit 1)
    endif()
    set(dir ${WORK}/${case}_${run})
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/run.in "${case_${case}}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/Tables/ EDTDIR=${WORK}/Tables/
                            TRACKSIM_THREADS=${threads} TMPDIR=${tmp} TRACKSIM_SPILL_TOTALS=1
                            TRACKSIM_SPILL_LIMIT=${limit} ${TRACKSIM} run.in
                    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${case} (${run}): exit ${rc}\nstderr: ${err}")
    endif()
    if(NOT err MATCHES "Following ions on ${threads} thread")
      message(FATAL_ERROR "${case}: the run did not use ${threads} threads\nstderr: ${err}")
    endif()
    if(NOT err MATCHES "# Temporary files: peak ([0-9]+) bytes, ([0-9]+) bytes written, ([0-9]+) files made, [0-9]+ open, at most ([0-9]+) bytes for one ion, peak ([0-9]+) bytes kept in memory in their place")
      message(FATAL_ERROR "${case} (${run}): no report of the temporary files\nstderr: ${err}")
    endif()
    set(peak ${CMAKE_MATCH_1})
    set(written ${CMAKE_MATCH_2})
    set(made ${CMAKE_MATCH_3})
    set(ion ${CMAKE_MATCH_4})
    set(held ${CMAKE_MATCH_5})
    string(REGEX MATCHALL "\n# Temporary files cannot be written in [^\n]*: the temporary data stays in memory\n" told "\n${err}")
    list(LENGTH told told)
    if(run MATCHES "nofiles")
      if(NOT (written EQUAL 0 AND made EQUAL 0))
        message(FATAL_ERROR "${case} (${run}): ${written} bytes written to ${made} temporary files without a folder for them")
      endif()
      if(held EQUAL 0 OR NOT held EQUAL peak)
        message(FATAL_ERROR "${case} (${run}): ${held} bytes kept in memory in place of files, peak ${peak}")
      endif()
      if(NOT told EQUAL 1)
        message(FATAL_ERROR "${case} (${run}): ${told} lines, not one, tell that the temporary data stays in memory\nstderr: ${err}")
      endif()
    elseif(NOT told EQUAL 0 OR NOT held EQUAL 0)
      message(FATAL_ERROR "${case} (${run}): the temporary data said to stay in memory (${held} bytes)\nstderr: ${err}")
    endif()
    # Under the ceiling, in files or in memory: the ion whose turn it is, and
    # a buffer of damage events (3072 × 24 bytes) and one of finished
    # particles (128 × 216) for each thread that passed the ceiling's test at
    # the same moment.
    if(run MATCHES "ceiling")
      math(EXPR most "1000000 + ${ion} + ${threads} * (3072 * 24 + 128 * 216)")
      if(peak GREATER most)
        message(FATAL_ERROR "${case} (${run}): the temporary files held ${peak} bytes, more than ${most}")
      endif()
    endif()
    if(run STREQUAL "8" AND case STREQUAL "bushy" AND written EQUAL 0)
      message(FATAL_ERROR "${case} (${run}): no ion waited in a temporary file\nstderr: ${err}")
    endif()
  endforeach()
  file(GLOB results RELATIVE ${WORK}/${case}_1/Drun.in ${WORK}/${case}_1/Drun.in/* ${WORK}/${case}_1/Drun.in/.*)
  list(LENGTH results n)
  if(n LESS 8)
    message(FATAL_ERROR "${case}: only ${n} result files: ${results}")
  endif()
  list(REMOVE_ITEM runs 1)
  foreach(run ${runs})
    foreach(f ${results})
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${case}_1/Drun.in/${f}
                              ${WORK}/${case}_${run}/Drun.in/${f} RESULT_VARIABLE differ)
      if(differ)
        message(FATAL_ERROR "${case}: ${f} differs between 1 thread and ${run}")
      endif()
    endforeach()
  endforeach()
endforeach()
# The two variables of the environment, read as the parameter file reads a
# number: blanks around the value are ignored, a '+' may lead it, exponent
# notation may write it (the reference gives the ceiling's range as 1 to
# 1e9). A value that is no whole number in its range is refused before
# anything is simulated with the code of a value out of range (600, seen by
# the shell as 600 mod 256 = 88); an empty or blank value means every core,
# or the program's own ceiling of 1000 MB. Rows: variable | value | what the
# run took (the threads it names, or the ceiling in bytes), or "refused".
if(with_env)
  set(rule_TRACKSIM_THREADS "a whole number from 1 to 1024")
  set(rule_TRACKSIM_SPILL_LIMIT "a whole number of megabytes from 1 to 1000000000")
  set(rows
    "TRACKSIM_THREADS|0|refused" "TRACKSIM_THREADS|x|refused" "TRACKSIM_THREADS|2x|refused"
    "TRACKSIM_THREADS|5000|refused" "TRACKSIM_THREADS|1025|refused" "TRACKSIM_THREADS|-3|refused"
    "TRACKSIM_THREADS|1.5|refused" "TRACKSIM_THREADS|+-2|refused" "TRACKSIM_THREADS|2 2|refused"
    "TRACKSIM_THREADS|2|2 threads" "TRACKSIM_THREADS| 2|2 threads" "TRACKSIM_THREADS|2 |2 threads"
    "TRACKSIM_THREADS|+2|2 threads" "TRACKSIM_THREADS|2e0|2 threads"
    "TRACKSIM_THREADS||[1-9][0-9]* threads?" "TRACKSIM_THREADS|  |[1-9][0-9]* threads?"
    "TRACKSIM_SPILL_LIMIT|0|refused" "TRACKSIM_SPILL_LIMIT|x|refused" "TRACKSIM_SPILL_LIMIT|12MB|refused"
    "TRACKSIM_SPILL_LIMIT|-5|refused" "TRACKSIM_SPILL_LIMIT|1000000001|refused" "TRACKSIM_SPILL_LIMIT|1.1e9|refused"
    "TRACKSIM_SPILL_LIMIT|99999999999999999999|refused" "TRACKSIM_SPILL_LIMIT|0.5|refused"
    "TRACKSIM_SPILL_LIMIT|1e-3|refused" "TRACKSIM_SPILL_LIMIT|++5|refused" "TRACKSIM_SPILL_LIMIT|1 2|refused"
    "TRACKSIM_SPILL_LIMIT|inf|refused" "TRACKSIM_SPILL_LIMIT|nan|refused" "TRACKSIM_SPILL_LIMIT|0x10|refused"
    "TRACKSIM_SPILL_LIMIT|1e400|refused"
    "TRACKSIM_SPILL_LIMIT|1e9|ceiling 1000000000000000 bytes" "TRACKSIM_SPILL_LIMIT|1000000000|ceiling 1000000000000000 bytes"
    "TRACKSIM_SPILL_LIMIT|1|ceiling 1000000 bytes" "TRACKSIM_SPILL_LIMIT| 64|ceiling 64000000 bytes"
    "TRACKSIM_SPILL_LIMIT|64 |ceiling 64000000 bytes" "TRACKSIM_SPILL_LIMIT|+64|ceiling 64000000 bytes"
    "TRACKSIM_SPILL_LIMIT|6.4E1|ceiling 64000000 bytes" "TRACKSIM_SPILL_LIMIT||ceiling 1000000000 bytes"
    "TRACKSIM_SPILL_LIMIT|   |ceiling 1000000000 bytes")
  file(MAKE_DIRECTORY ${WORK}/env)
  string(REPLACE "NumberOfImplants 400" "NumberOfImplants 2" quick "${case_many}")
  file(WRITE ${WORK}/env/run.in "${quick}")
  foreach(row ${rows})
    string(REGEX MATCH "^([^|]*)[|]([^|]*)[|](.*)$" fields "${row}")
    set(variable "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    set(took "${CMAKE_MATCH_3}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/Tables/ EDTDIR=${WORK}/Tables/
                            TRACKSIM_SPILL_TOTALS=1 "${variable}=${value}" ${TRACKSIM} run.in
                    WORKING_DIRECTORY ${WORK}/env RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(took STREQUAL "refused")
      if(NOT rc EQUAL 88 OR NOT err STREQUAL "# Error: MainLoop::Run, ${variable} must be ${rule_${variable}}, not '${value}'\n")
        message(FATAL_ERROR "${variable}='${value}': exit ${rc}, not refused; stderr: ${err}")
      endif()
    elseif(NOT rc EQUAL 0 OR NOT err MATCHES "(Following ions on |, )${took}\n")
      message(FATAL_ERROR "${variable}='${value}': exit ${rc}, not ${took}; stderr: ${err}")
    endif()
  endforeach()
endif()
