# A tables folder that another build filled: B 10 keV along <100> of
# crystalline silicon (20 ions, fixed seeds) first in a fresh folder, then in
# folders holding the same tables as an earlier build (no version) or a build
# of another version would have left them, every value changed in its last
# bits (sim_age_tables). Each of those tables is said to be ignored and is
# computed again; the result files are the fresh folder's, byte for byte; a
# second run finds nothing left to ignore.
#   cmake -DTRACKSIM=... -DAGE=<sim_age_tables> -DSRC=<simulator/driver> -DWORK=<scratch>
#         -P tracksim_table_versions.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

file(READ ${SRC}/../../examples/example.in example)
set(channel "${example}")
foreach(change "NumberOfImplants\t1000;NumberOfImplants\t20" "ENERGY\t5000;ENERGY\t10000" "Tha\t7;Tha\t0"
               "Phi\t22;Phi\t0")
  list(GET change 0 from)
  list(GET change 1 to)
  string(REPLACE "${from}" "${to}" changed "${channel}")
  if(changed STREQUAL channel)
    message(FATAL_ERROR "the example no longer holds [${from}]")
  endif()
  set(channel "${changed}")
endforeach()

# run(<folder>): runs channel.in in WORK/<folder> with its tables in
# WORK/<folder>/Tables; leaves the error stream in `err` (parent scope).
function(run folder)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/${folder}/Tables/
                          EDTDIR=${WORK}/${folder}/Tables/ TRACKSIM_THREADS=2 ${TRACKSIM} channel.in
                  WORKING_DIRECTORY ${WORK}/${folder} TIMEOUT 300
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE e)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${folder}: exit ${rc}\nstderr: ${e}")
  endif()
  set(err "${e}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/same_results.cmake)

# The fresh folder; its second run stores the scattering table's binary
# copy and reads every table.
file(MAKE_DIRECTORY ${WORK}/fresh/Tables ${WORK}/fresh/again)
file(GLOB densities ${SRC}/../tables/N05.den ${SRC}/../tables/N14.den)
file(COPY ${densities} DESTINATION ${WORK}/fresh/Tables)
file(WRITE ${WORK}/fresh/channel.in "${channel}")
run(fresh)
file(RENAME ${WORK}/fresh/Dchannel.in ${WORK}/fresh/first)
run(fresh)
same_results(${WORK}/fresh/first ${WORK}/fresh/Dchannel.in Ion.01.histo3D.bin)
set(tables EDT_Si.lit InelLocal_05_14.dat InelNonLocal05_02_00_1.85_p0.375.dat Zel0514_11.0093_28.0855.dat
           Zel0514_11.0093_28.0855.lit)
foreach(t ${tables})
  if(NOT EXISTS ${WORK}/fresh/Tables/${t})
    message(FATAL_ERROR "the fresh folder holds no ${t}")
  endif()
endforeach()

foreach(kind none other)
  file(MAKE_DIRECTORY ${WORK}/${kind})
  file(COPY ${WORK}/fresh/Tables DESTINATION ${WORK}/${kind})
  file(WRITE ${WORK}/${kind}/channel.in "${channel}")
  execute_process(COMMAND ${AGE} ${WORK}/${kind}/Tables ${kind} RESULT_VARIABLE rc OUTPUT_VARIABLE aged
                  ERROR_VARIABLE e)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${kind}: sim_age_tables: exit ${rc}: ${e}")
  endif()
  foreach(t ${tables})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/fresh/Tables/${t} ${WORK}/${kind}/Tables/${t}
                    RESULT_VARIABLE differ)
    if(NOT differ)
      message(FATAL_ERROR "${kind}: ${t} was not changed:\n${aged}")
    endif()
  endforeach()

  run(${kind})
  foreach(t ${tables})
    string(FIND "${err}" "# Ignoring ${WORK}/${kind}/Tables/${t} (made by a build with another version of this table)"
           at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${kind}: ${t} was not said to be ignored:\n${err}")
    endif()
  endforeach()
  same_results(${WORK}/fresh/first ${WORK}/${kind}/Dchannel.in Ion.01.histo3D.bin)
  # The cross-section, written in the working folder.
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/fresh/CrossSectionMartin_vs_Energy
                          ${WORK}/${kind}/CrossSectionMartin_vs_Energy RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${kind}: CrossSectionMartin_vs_Energy differs from the fresh folder's")
  endif()

  # Every table is this build's now.
  run(${kind})
  string(FIND "${err}" "# Ignoring" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${kind}: a second run still ignores a table:\n${err}")
  endif()
  same_results(${WORK}/fresh/first ${WORK}/${kind}/Dchannel.in Ion.01.histo3D.bin)
endforeach()
