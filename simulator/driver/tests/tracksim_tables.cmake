# Runs tracksim on a table folder in the states a shared folder can be in, and
# on runs that fail or stop ions at MaxDepth, and checks the exit code, the
# error stream and what is left on disk:
#   - a first run with no tables announces what it computes and says no "Error";
#   - a computed text table with one changed digit is recomputed, never used
#     (the profile equals a clean run's) nor stored as a binary table;
#   - a FIFO under a table's name does not block the run;
#   - a failed run leaves no output folder it made, and earlier results come back;
#   - MaxDepth inside the profile says how much dose piles up at the limit;
#   - ions left by a step limit are counted on the error stream.
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> -P tracksim_tables.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# B 5 keV into crystalline silicon (the bundled example), 20 ions, fixed seeds.
file(READ ${SRC}/../../examples/example.in example)
string(REPLACE "NumberOfImplants\t1000" "NumberOfImplants\t20" example "${example}")
set(zel Zel0514_11.0093_28.0855)

# run(<case> <folder> <file> <expected exit> [text to add to the parameters])
# Runs <file> in WORK/<folder> with the tables of WORK/<folder>/Tables; leaves
# the error stream in `err` (parent scope).
function(run name folder file code)
  file(MAKE_DIRECTORY ${WORK}/${folder}/Tables)
  file(GLOB densities ${SRC}/../tables/N05.den ${SRC}/../tables/N14.den)
  file(COPY ${densities} DESTINATION ${WORK}/${folder}/Tables)
  file(WRITE ${WORK}/${folder}/${file} "${example}${ARGN}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/${folder}/Tables/
                          EDTDIR=${WORK}/${folder}/Tables/ TRACKSIM_THREADS=2 ${TRACKSIM} ${file}
                  WORKING_DIRECTORY ${WORK}/${folder} TIMEOUT 300
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE e)
  math(EXPR status "${code} % 256")
  if(NOT rc STREQUAL status)
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${status} (${code})\nstderr: ${e}")
  endif()
  set(err "${e}" PARENT_SCOPE)
endfunction()

function(expect_in name text what)
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: no [${what}] in\n${text}")
  endif()
endfunction()

function(expect_not_in name text what)
  string(FIND "${text}" "${what}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${name}: [${what}] should not be in\n${text}")
  endif()
endfunction()

function(same_profile name a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a}/Histo1D.01_01 ${b}/Histo1D.01_01
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${name}: the profile differs from the clean run's")
  endif()
endfunction()

# A first run computes every table: it announces them and says no "Error",
# and no progress countdown (backspaces, carriage returns) gets into the log.
run("first run" clean example.in 0)
expect_in("first run" "${err}" "# 3D density table ${WORK}/clean/Tables/EDT_Si not there yet: it is computed\n")
expect_in("first run" "${err}" "# Generating nuclear stopping table ${zel}.dat\n")
string(ASCII 8 backspace)
foreach(bad "Error" "ERROR" "${backspace}" "\r" "CORRECTeconds")
  expect_not_in("first run" "${err}" "${bad}")
endforeach()
# The second run stores the text table as a binary one and gives the same profile.
file(RENAME ${WORK}/clean/Dexample.in ${WORK}/clean/first)
run("second run" clean example.in 0)
if(NOT EXISTS ${WORK}/clean/Tables/${zel}.lit)
  message(FATAL_ERROR "second run: the text table was not stored as a binary one")
endif()
same_profile("second run" ${WORK}/clean/first ${WORK}/clean/Dexample.in)

# Damaged tables, one case each: the text table gets one changed digit (the
# first "8." of its numbers becomes "9."; the checksum line stays), or loses
# its checksum line (an older build's table); a FIFO stands under the binary
# table's name, or the local-loss table's. (The tables hold zero bytes, which
# CMake strings cannot: sed edits them.)
set(table ${WORK}/clean/Tables/${zel}.dat)
foreach(case digit unsummed fifo-binary fifo-local)
  file(REMOVE_RECURSE ${WORK}/${case})
  file(MAKE_DIRECTORY ${WORK}/${case}/Tables)
  set(copy ${WORK}/${case}/Tables/${zel}.dat)
  file(COPY_FILE ${table} ${copy})
  if(case STREQUAL "digit")
    execute_process(COMMAND sed -i "0,/ 8\\./s// 9./" ${copy} RESULT_VARIABLE failed)
  elseif(case STREQUAL "unsummed")
    execute_process(COMMAND sed -i "$d" ${copy} RESULT_VARIABLE failed)
  elseif(case STREQUAL "fifo-binary")
    execute_process(COMMAND mkfifo ${WORK}/${case}/Tables/${zel}.lit RESULT_VARIABLE failed)
  else()
    execute_process(COMMAND mkfifo ${WORK}/${case}/Tables/InelLocal_05_14.dat RESULT_VARIABLE failed)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${table} ${copy} RESULT_VARIABLE changed)
  if(failed OR (case MATCHES "digit|unsummed" AND NOT changed))
    message(FATAL_ERROR "${case}: the table folder could not be prepared")
  endif()
  run(${case} ${case} example.in 0)
  same_profile(${case} ${WORK}/clean/first ${WORK}/${case}/Dexample.in)
  if(case MATCHES "digit|unsummed")
    expect_in(${case} "${err}" "# Ignoring ${copy}")
    expect_in(${case} "${err}" "# Generating nuclear stopping table ${zel}.dat\n")
    # The recomputed table replaced the damaged one, which never became a binary table.
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${table} ${copy} RESULT_VARIABLE differ)
    if(differ OR EXISTS ${WORK}/${case}/Tables/${zel}.lit)
      message(FATAL_ERROR "${case}: the text table was not recomputed, or a binary table was made of it")
    endif()
  endif()
endforeach()

# A failed run: (case, parameter text, code). Each fails after the output
# folder exists; a first run leaves no folder, a later one the earlier results.
foreach(case first later)
  file(REMOVE_RECURSE ${WORK}/failed-${case})
  if(case STREQUAL "later")
    file(MAKE_DIRECTORY ${WORK}/failed-${case}/Dexample.in)
    file(WRITE ${WORK}/failed-${case}/Dexample.in/PearsonIV_01.dat "earlier result")
  endif()
  run("failed ${case} run" failed-${case} example.in 502 "Stopping[ Foo ]")
  expect_in("failed ${case} run" "${err}" "# Error: MainLoop::Init, unknown stopping model 'Foo'\n")
  if(case STREQUAL "first" AND EXISTS ${WORK}/failed-${case}/Dexample.in)
    message(FATAL_ERROR "failed first run: it left Dexample.in")
  endif()
  if(case STREQUAL "later")
    file(GLOB left RELATIVE ${WORK}/failed-${case}/Dexample.in ${WORK}/failed-${case}/Dexample.in/*)
    file(READ ${WORK}/failed-${case}/Dexample.in/PearsonIV_01.dat kept)
    if(NOT left STREQUAL "PearsonIV_01.dat" OR NOT kept STREQUAL "earlier result")
      message(FATAL_ERROR "failed later run: the earlier results are not back as they were: ${left}")
    endif()
  endif()
endforeach()

# MaxDepth inside the profile: every ion of 5 keV goes deeper than 1 Å, so the
# whole dose stops at the limit, and the run says so.
run("MaxDepth" maxdepth example.in 0 "MaxDepth 1")
expect_in("MaxDepth" "${err}" "# MaxDepth 1 A: 100 % of the B dose (1e+14 at/cm2) reached it and is counted at that depth\n")
expect_not_in("MaxDepth" "${err}" "ION NOT FOLLOWED")

# A step limit: an ion of 5 keV makes a few hundred collisions, so with at most
# 10 each none is followed to where it stops, and the run says how many.
run("step limit" unfollowed example.in 0 "MaxIterationsPerImplant 10")
expect_in("step limit" "${err}" "# ION NOT FOLLOWED: 20 of the 20 B ions (100 % of the B dose, 1e+14 at/cm2) were left "
          "before they stopped, after more than 10 collisions (MaxIterationsPerImplant) or 50 flights without one, "
          "and are counted where they were left\n")
