# Runs the worked examples of docs/parameter-file.md (docs/examples/*.in) as
# they stand, with fewer implants, and checks that each ends well and writes
# its profiles (the BF2 example a boron and a fluorine profile).
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> -P docs_examples.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Tables)
file(GLOB densities ${SRC}/../tables/*.den)
file(COPY ${densities} DESTINATION ${WORK}/Tables)
file(GLOB examples ${SRC}/../../docs/examples/*.in)
list(LENGTH examples n)
if(n LESS 4)
  message(FATAL_ERROR "only ${n} examples in docs/examples")
endif()
foreach(example ${examples})
  get_filename_component(name ${example} NAME)
  file(READ ${example} text)
  string(REPLACE "NumberOfImplants 2000" "NumberOfImplants 6" small "${text}")
  if(small STREQUAL text)
    message(FATAL_ERROR "${name}: no \"NumberOfImplants 2000\" line to shorten")
  endif()
  file(WRITE ${WORK}/${name} "${small}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/Tables EDTDIR=${WORK}/Tables TRACKSIM_THREADS=2
                          ${TRACKSIM} ${name}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: exit ${rc}\nstderr: ${err}")
  endif()
  if(NOT EXISTS ${WORK}/D${name}/Histo1D.01_01 OR NOT EXISTS ${WORK}/D${name}/Parameters.out)
    message(FATAL_ERROR "${name}: no profile or echo in D${name}")
  endif()
endforeach()
if(NOT EXISTS ${WORK}/Dbf2.in/Histo1D.01_03)
  message(FATAL_ERROR "bf2.in: no fluorine profile")
endif()
