# A run that cannot get the memory for its threads stops with the
# out-of-memory code 302 and its "# Error" line, never with an abort that
# says nothing. The address space is limited (ulimit -v) to what one thread
# needs many times over, tables included: a one-thread run completes under
# the limit, while 256 threads need five times more for their stacks alone
# (8 MB each, the stack limit being set too). The failed run leaves no
# result folder. Cases: the tables still to be made (the threads that
# compute them fail), and made (the threads that follow the ions fail).
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> [-DSANITIZE=ON] -P tracksim_nomemory.cmake
if(SANITIZE)
  # The sanitizers reserve terabytes of shadow address space at start-up,
  # so no process of that build can run under an address-space limit.
  message("SKIPPED: a sanitizer build cannot run under ulimit -v")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Tables)
file(COPY ${SRC}/../tables/N05.den ${SRC}/../tables/N14.den DESTINATION ${WORK}/Tables)
file(READ ${SRC}/../../examples/example.in example)
string(REPLACE "NumberOfImplants\t1000" "NumberOfImplants\t5" params "${example}")
file(WRITE ${WORK}/run.in "${params}")

set(limit_kb 400000)
function(run_limited threads)
  execute_process(
    COMMAND sh -c "ulimit -s 8192 && ulimit -v ${limit_kb} && TRACKSIM_THREADS=${threads} EDTDIR=Tables/ TABLES3DDIR=Tables/ exec \"$1\" run.in"
            sh ${TRACKSIM}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_no_memory what where)
  run_limited(256)
  # 302 is seen as its low 8 bits; the one error line says what failed.
  set(want "^# Error: (${where}), No memory: can't start thread [0-9]+ of [0-9]+ \\([^)]+\\); fewer threads \\(TRACKSIM_THREADS\\) need less$")
  string(REGEX MATCH "# Error[^\n]*" line "${err}")
  string(REGEX MATCHALL "# Error" lines "${err}")
  list(LENGTH lines count)
  if(NOT rc EQUAL 46 OR NOT count EQUAL 1 OR NOT line MATCHES "${want}" OR err MATCHES "terminate|what\\(\\)")
    message(FATAL_ERROR "${what}: exit ${rc}, expected 302 and one error line matching\n${want}\nstderr: ${err}")
  endif()
  if(EXISTS ${WORK}/Drun.in)
    message(FATAL_ERROR "${what}: the failed run left Drun.in")
  endif()
endfunction()

expect_no_memory("tables to make" "Crystal::CreateEDT|STP::Stopping|TBL::CalculeMissing|MainLoop::PrepareTables")
run_limited(1)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "one thread under ${limit_kb} KB: exit ${rc}, expected 0 (the limit is too tight for the test)\nstderr: ${err}")
endif()
file(REMOVE_RECURSE ${WORK}/Drun.in)
expect_no_memory("tables made" "MainLoop::RunBlock")
