# Runs the tracksim program on a few command lines and parameter files and
# checks its exit codes, its "# Error" lines and the parameter echo. A POSIX
# exit status keeps only the low 8 bits of the code (300 is seen as 44).
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> -P tracksim_cli.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(expect name code stderr_text)
  execute_process(COMMAND ${TRACKSIM} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  math(EXPR status "${code} % 256")
  if(NOT rc EQUAL status)
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${status} (${code})\nstderr: ${err}")
  endif()
  if(NOT err STREQUAL stderr_text)
    message(FATAL_ERROR "${name}: stderr\n[${err}]\nexpected\n[${stderr_text}]")
  endif()
endfunction()

function(write name text)
  file(WRITE ${WORK}/${name} "${text}")
endfunction()

expect("no argument" 300 "# Error, I do not known the name of input file.\n")
expect("missing file" 300 "# Error: Input::ReadParameters, Can't open nofile.in\n" nofile.in)

write(notnumber.in "ENERGY 5keV\n")
expect("not a number" 600 "# Error: Input::Read, ENERGY expects a number but found '5keV' in notnumber.in\n" notnumber.in)
write(boolean.in "Verbose yes\n")
expect("boolean" 602 "# Error: Input::ReadParameters, Verbose expects On, Yes, 1, Off, No or 0 but found 'yes' in boolean.in\n# Boolean error (Verbose) in: boolean.in\n" boolean.in)
write(rs0.in "RS0 1 2 3 4 5 6 0\n")
expect("list" 601 "# Error: Input::ReadParameters, RS0 takes at most 5 values before its closing 0, but '6' is value 6 in rs0.in\n# Error: Input::ReadParameters, RS0 token must end with 0.0\nMAXLAYER = 5\n" rs0.in)
write(flat.in "ABC 1 1 1\n")
expect("flat" 500 "# Error: You must define de Y axe with FLAT token\n" flat.in)
write(dose.in "Dose 1e14 DoseSplitting On DoseDistribution 2e14 0\n")
expect("dose" 501 "# Error: Dose distribution greater than specified Dose\n" dose.in)
string(REPEAT "Atom H 1 1.008 0\n" 11 atoms)
write(atoms.in "${atoms}")
expect("species" 404 "Maximum number of atoms reached. Please recompile.\n" atoms.in)

write(stopping.in "Stopping[ Foo ]\n")
expect("stopping model" 502
  "# Error: MainLoop::Init, unknown stopping model 'Foo'\n# The stopping you can select are:\n# ?\n#  This help\n# Our\n#  Our model\n# ZBL\n#  BK stopping\n# None\n#  No stopping\n"
  stopping.in)
write(ionization.in "Ionization[ Foo ]\n")
expect("ionization model" 503
  "# Error: MainLoop::Init, unknown ionization model 'Foo'\n# The ionization you can select are:\n# MP\n#  MP  ionization\n# CGJ\n#  CGJ ionization\n# BK\n#  BK  ionization\n# ZBL\n#  ZBL ionization\n"
  ionization.in)

# The bundled example: set up, output directory and its echo.
file(MAKE_DIRECTORY ${WORK}/runs)
# A few implants are enough here; the run itself is checked by tracksim_run.cmake.
file(READ ${SRC}/../../examples/example.in example)
string(REPLACE "NumberOfImplants\t1000" "NumberOfImplants\t5" example "${example}")
file(WRITE ${WORK}/runs/example.in "${example}")
file(MAKE_DIRECTORY ${WORK}/Tables)
file(GLOB densities ${SRC}/../tables/*.den)
file(COPY ${densities} DESTINATION ${WORK}/Tables)
execute_process(COMMAND ${TRACKSIM} runs/example.in WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "example: exit ${rc}\nstderr: ${err}")
endif()
if(NOT EXISTS ${WORK}/Dexample.in/Parameters.out)
  message(FATAL_ERROR "example: no Dexample.in/Parameters.out")
endif()
file(READ ${WORK}/Dexample.in/Parameters.out echo)
foreach(line "                   ENERGY =       5000" "                      Tha =          7"
             "                      Phi =         22")
  string(FIND "${echo}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "example: the echo lacks [${line}]")
  endif()
endforeach()

# Table folders named without their final "/" are the same folders.
file(MAKE_DIRECTORY ${WORK}/elsewhere)
file(WRITE ${WORK}/elsewhere/example.in "${example}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/Tables EDTDIR=${WORK}/Tables
                        ${TRACKSIM} example.in
                WORKING_DIRECTORY ${WORK}/elsewhere RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/elsewhere/Dexample.in/Parameters.out)
  message(FATAL_ERROR "tables without a final /: exit ${rc}\nstderr: ${err}")
endif()
if(EXISTS ${WORK}/elsewhere/Tables OR err MATCHES "Generating")
  message(FATAL_ERROR "tables without a final /: the tables of ${WORK}/Tables were not used\nstderr: ${err}")
endif()
