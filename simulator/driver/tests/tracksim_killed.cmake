# A run killed with SIGKILL leaves its partial results in "D<file>" and the
# whole earlier ones aside; the next start puts the earlier ones back even
# when it fails while reading its parameters, and so does a re-display.
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> -P tracksim_killed.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Dlong.in ${WORK}/Tables)
file(COPY ${SRC}/../tables/N05.den ${SRC}/../tables/N14.den DESTINATION ${WORK}/Tables)
file(WRITE ${WORK}/Dlong.in/Earlier.dat "whole earlier results\n")

# Starts a run that lasts far longer than the test, waits (at most 20 s) for
# it to have written its parameter echo, and kills it.
function(start_and_kill)
  file(WRITE ${WORK}/long.in
    "Amorphous 2 XTal 2 6 0 0 0 15 XTal 2 6 0.25 0.25 0.25 15 ENERGY 100000 NumberOfImplants 100000000\n")
  execute_process(
    COMMAND sh -c "TRACKSIM_THREADS=1 EDTDIR=Tables/ TABLES3DDIR=Tables/ \"$1\" long.in >/dev/null 2>&1 & pid=$!
                   i=0
                   while [ ! -s Dlong.in/Parameters.out ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
                   kill -9 $pid; wait $pid; [ -s Dlong.in/Parameters.out ]" sh ${TRACKSIM}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the long run never started its output")
  endif()
  if(NOT EXISTS ${WORK}/Dlong.in.previous/Earlier.dat OR EXISTS ${WORK}/Dlong.in/Earlier.dat)
    message(FATAL_ERROR "the killed run did not leave the earlier results aside")
  endif()
endfunction()

function(expect_earlier_back what)
  if(EXISTS ${WORK}/Dlong.in.previous)
    message(FATAL_ERROR "${what}: the earlier results are still aside")
  endif()
  file(READ ${WORK}/Dlong.in/Earlier.dat text)
  if(NOT text STREQUAL "whole earlier results\n")
    message(FATAL_ERROR "${what}: the folder does not hold the earlier results")
  endif()
endfunction()

start_and_kill()
file(WRITE ${WORK}/long.in "ENERGY 100keV\n")
execute_process(COMMAND ${TRACKSIM} long.in WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 88) # 600 seen as its low 8 bits
  message(FATAL_ERROR "failed read: exit ${rc}, expected 600\n${err}")
endif()
expect_earlier_back("failed read")
if(EXISTS ${WORK}/Dlong.in/Parameters.out)
  message(FATAL_ERROR "failed read: the killed run's partial results are still there")
endif()

start_and_kill()
file(WRITE ${WORK}/enter "\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=/nonexistent ${TRACKSIM} long.in 1
                WORKING_DIRECTORY ${WORK} INPUT_FILE ${WORK}/enter
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
expect_earlier_back("re-display")
