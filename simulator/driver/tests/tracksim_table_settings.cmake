# Two runs that differ only in InteractionRadius share a tables folder (B
# 10 keV into amorphous silicon, 20 ions, fixed seeds): whichever runs first,
# the second gives the result files it gives in a fresh tables folder, byte
# for byte, so no result depends on which run filled the folder.
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> -P tracksim_table_settings.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

file(READ ${SRC}/../../examples/example.in example)
set(default "${example}")
foreach(change "NumberOfImplants\t1000;NumberOfImplants\t20" "ENERGY\t5000;ENERGY\t10000"
               "Amorphous\t0;Amorphous\t2")
  list(GET change 0 from)
  list(GET change 1 to)
  string(REPLACE "${from}" "${to}" default "${default}")
endforeach()
string(REPLACE "InteractionRadius\t2.7155" "InteractionRadius\t5" r5 "${default}")
if(default STREQUAL example OR r5 STREQUAL default)
  message(FATAL_ERROR "the example no longer holds the values this test changes")
endif()

# run(<folder> <name>): runs <name>.in in WORK/<folder> with its tables in
# WORK/<folder>/Tables.
function(run folder name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/${folder}/Tables/
                          EDTDIR=${WORK}/${folder}/Tables/ TRACKSIM_THREADS=2 ${TRACKSIM} ${name}.in
                  WORKING_DIRECTORY ${WORK}/${folder} TIMEOUT 300
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${folder}/${name}.in: exit ${rc}\nstderr: ${err}")
  endif()
endfunction()

# Each folder starts with the radial densities only; the first run of each
# has a fresh tables folder, the second one a folder the first has filled.
foreach(first default r5)
  file(MAKE_DIRECTORY ${WORK}/${first}-first/Tables)
  file(GLOB densities ${SRC}/../tables/N05.den ${SRC}/../tables/N14.den)
  file(COPY ${densities} DESTINATION ${WORK}/${first}-first/Tables)
  file(WRITE ${WORK}/${first}-first/default.in "${default}")
  file(WRITE ${WORK}/${first}-first/r5.in "${r5}")
  run(${first}-first ${first})
endforeach()
run(default-first r5)
run(r5-first default)

include(${CMAKE_CURRENT_LIST_DIR}/same_results.cmake)
same_results(${WORK}/default-first/Ddefault.in ${WORK}/r5-first/Ddefault.in .Histo1D.01_01 "fresh tables"
             "tables of the other radius first")
same_results(${WORK}/r5-first/Dr5.in ${WORK}/default-first/Dr5.in .Histo1D.01_01 "fresh tables"
             "tables of the other radius first")

# The radius matters to the result, so the comparison above can fail.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/default-first/Ddefault.in/Histo1D.01_01
                        ${WORK}/default-first/Dr5.in/Histo1D.01_01 RESULT_VARIABLE differ)
if(NOT differ)
  message(FATAL_ERROR "the two radii gave the same profile")
endif()
