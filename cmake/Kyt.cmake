# Shared helpers for the project's libraries, tests, fuzz targets and benchmarks.
find_package(GTest REQUIRED)
include(GoogleTest)

# kyt_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [WORKDIR dir])
# One GoogleTest executable; every TEST becomes a CTest case.
function(kyt_add_test name)
  cmake_parse_arguments(T "" "WORKDIR" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_WORKDIR)
    set(T_WORKDIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${T_WORKDIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  # gtest_discover_tests splits a list-valued property into separate words,
  # so the environment is set by a script that CTest runs after discovery.
  set(env "KYT_TESTDATA=${CMAKE_CURRENT_SOURCE_DIR}/testdata;KYT_BINARY_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen")
  set(envfile ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake)
  file(WRITE ${envfile}
    "foreach(test \${${name}_TESTS})\n  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${env}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${envfile})
endfunction()

# kyt_add_fuzz(<name> SOURCE file LIBS ... CORPUS dir)
# With KYT_FUZZ a libFuzzer binary; always a replay test over the committed seed corpus.
function(kyt_add_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(KYT_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${F_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    add_test(NAME ${name}.replay COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name}.replay PROPERTIES LABELS fuzz)
  endif()
endfunction()

# kyt_add_bench(<name> SOURCES ... LIBS ...): Google Benchmark, only with KYT_BENCH.
function(kyt_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(KYT_BENCH)
    find_package(benchmark REQUIRED)
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  endif()
endfunction()
