# Every ion's dose is accounted, also when none stays in the target: B 10 keV
# into amorphous silicon at 89.9 degrees leaves through the surface ion for
# ion. The run ends well and says so in one line; its profiles state the
# escaped dose on their nominal bins (0.001 nm), positive and finite; its
# Pearson IV file states no mean range. At 85 degrees ions stay and the
# profiles keep their own scale and moments. In both, the hidden profile's
# bins and escaped field together hold the block's dose.
#   cmake -DTRACKSIM=... -DSRC=<simulator/driver> -DWORK=<scratch> -P tracksim_escaped.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Tables)
file(GLOB densities ${SRC}/../tables/N05.den ${SRC}/../tables/N14.den)
file(COPY ${densities} DESTINATION ${WORK}/Tables)

set(dose 1e14)
set(number "[0-9]+(\\.[0-9]+)?(e[+-][0-9]+)?")

# Σ conc × bin width + escaped field × bin width, in at/cm^2, of a profile
# file whose data lines start "depth (nm) conc"; `width` in nm, or "" to take
# it from the first two data lines.
function(accounted_dose file width result)
  execute_process(COMMAND awk -v w=${width} "
      NR == 1 { out = $5; next }
      /^#/ { next }
      { n++; if (n == 2 && w == \"\") w = $1 - d; d = $1; sum += $2 }
      END { printf \"%.6e\", (sum + out) * w * 1e-7 }" ${file}
    OUTPUT_VARIABLE total RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot sum ${file}")
  endif()
  set(${result} ${total} PARENT_SCOPE)
endfunction()

function(expect_dose file width)
  accounted_dose(${file} "${width}" total)
  if(total LESS 0.9999e14 OR total GREATER 1.0001e14)
    message(FATAL_ERROR "${file}: its bins and escaped field hold ${total} at/cm^2, not the dose ${dose}")
  endif()
endfunction()

# The escaped field of a profile header "# implants weight records outside".
function(escaped_field file result)
  file(STRINGS ${file} header LIMIT_COUNT 1)
  if(NOT header MATCHES "^# 100 [^ ]+ [0-9]+ (.*)$")
    message(FATAL_ERROR "${file}: header [${header}]")
  endif()
  set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

foreach(tha 89.9 85)
  set(dir ${WORK}/tha${tha})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/grazing.in
       "Atom B 5 11.009306 519\nAtom Si 14 28.0855 519\nABC 1 0 0 FLAT 0 1 0\n"
       "Amorphous 2 XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90\n"
       "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\n"
       "Projectiles 1 0 ENERGY 10000 Tha ${tha} Phi 22 NumberOfImplants 100 Dose ${dose}\n"
       "Verbose 0 PearsonIV 1 ASCII 1 Seed1 1234 Seed2 5678\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TABLES3DDIR=${WORK}/Tables/ EDTDIR=${WORK}/Tables/
                          TRACKSIM_THREADS=2 ${TRACKSIM} grazing.in
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err MATCHES "# Error")
    message(FATAL_ERROR "Tha ${tha}: exit ${rc}\nstderr: ${err}")
  endif()
  set(out ${dir}/Dgrazing.in)
  string(REGEX MATCHALL "[^\n]*came to rest inside the target[^\n]*" said "${err}")
  list(LENGTH said nsaid)
  file(READ ${out}/PearsonIV_01.dat pearson)
  escaped_field(${out}/.Histo1D.01_01 hidden)
  escaped_field(${out}/Histo1D.01_01 joined)
  foreach(field hidden joined)
    if(NOT ${field} MATCHES "^${number}$" OR NOT ${field} GREATER 0)
      message(FATAL_ERROR "Tha ${tha}: the ${field} profile's escaped field is [${${field}}], not a positive number")
    endif()
  endforeach()
  expect_dose(${out}/.Histo1D.01_01 "")

  if(tha STREQUAL "89.9")
    if(NOT nsaid EQUAL 1 OR NOT said MATCHES
       "^# Warning: no ion of species 1 \\(B\\) came to rest inside the target in block 1: all 100 recorded ions \\(1e\\+14 at/cm2\\) left through the surface$")
      message(FATAL_ERROR "Tha 89.9: not one line that no ion came to rest inside\nstderr: ${err}")
    endif()
    if(pearson MATCHES "Mean range" OR NOT pearson MATCHES "No ion came to rest inside the target")
      message(FATAL_ERROR "Tha 89.9: PearsonIV_01.dat states moments of no ion:\n${pearson}")
    endif()
    # The whole dose over one nominal bin of 0.001 nm, in both files.
    if(NOT hidden STREQUAL "1e+24" OR NOT joined STREQUAL "1e+24")
      message(FATAL_ERROR "Tha 89.9: escaped fields ${hidden} and ${joined}, expected 1e+24 at/cm^3")
    endif()
    expect_dose(${out}/Histo1D.01_01 0.001)
    file(STRINGS ${out}/Ion.01.histo3D.dat outside REGEX "outside")
    if(NOT outside STREQUAL "# Real Ions outside = 100.00 %")
      message(FATAL_ERROR "Tha 89.9: Ion.01.histo3D.dat says [${outside}]")
    endif()
  else()
    if(NOT nsaid EQUAL 0)
      message(FATAL_ERROR "Tha 85: ions stayed, yet the run says none did\nstderr: ${err}")
    endif()
    # A profile of its own, and its mean range: shallower than B 10 keV goes
    # at normal incidence (about 330-400 A in published fits).
    string(REGEX MATCH "# Mean range m1 = (${number})\n" _ "${pearson}")
    set(rp ${CMAKE_MATCH_1})
    if(NOT rp GREATER 0 OR NOT rp LESS 400 OR NOT pearson MATCHES "\n# Straggle   m2 = ")
      message(FATAL_ERROR "Tha 85: PearsonIV_01.dat without a mean range in (0, 400) A:\n${pearson}")
    endif()
    expect_dose(${out}/Histo1D.01_01 "")
    message(STATUS "Tha 85: mean range ${rp} A, escaped field ${hidden} at/cm^3")
  endif()
endforeach()
