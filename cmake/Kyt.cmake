# Shared helpers for the project's libraries, tests, fuzz targets and benchmarks.
find_package(GTest REQUIRED)
include(GoogleTest)

# kyt_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [WORKDIR dir] [TIMEOUT s] [QT] [TSAN])
# One GoogleTest executable; every TEST becomes a CTest case.
#   QT       the tests run with one offscreen QApplication (cmake/qt_test_main.cpp)
#   TIMEOUT  seconds each case may take before CTest ends it (default: CTest's)
#   TSAN     also builds <name>_tsan under the thread sanitizer (not in a
#            sanitizer build: the two cannot be combined), its cases named
#            "<name>.tsan" and labelled tsan
function(kyt_add_test name)
  cmake_parse_arguments(T "QT;TSAN" "WORKDIR;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  set(sources ${T_SOURCES})
  if(T_QT)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/cmake/qt_test_main.cpp)
    list(APPEND T_LIBS Qt6::Widgets)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_WORKDIR)
    set(T_WORKDIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    list(APPEND props TIMEOUT ${T_TIMEOUT})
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

  if(T_TSAN AND NOT KYT_SANITIZE AND NOT KYT_FUZZ)
    # Only what this executable compiles is instrumented: the code whose
    # threads are under test belongs in SOURCES, not only in LIBS.
    add_executable(${name}_tsan ${sources})
    target_compile_options(${name}_tsan PRIVATE -fsanitize=thread -g)
    target_link_options(${name}_tsan PRIVATE -fsanitize=thread)
    target_link_libraries(${name}_tsan PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tsan
      WORKING_DIRECTORY ${T_WORKDIR}
      DISCOVERY_TIMEOUT 60
      TEST_SUFFIX .tsan
      PROPERTIES LABELS tsan ${props})
    set(tsanenv "${env};TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
    set(tsanfile ${CMAKE_CURRENT_BINARY_DIR}/${name}_tsan_env.cmake)
    file(WRITE ${tsanfile}
      "foreach(test \${${name}_tsan_TESTS})\n  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${tsanenv}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${tsanfile})
  endif()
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

# kyt_registration_units(<library>)
# The folder's register_*.cpp files become library <library>_registration
# (linked with <library> and the shell). A file register_<topic>.cpp defines
#   void Register<Topic>(CFrontEndRegistry& registry)
# (snake case turned to Pascal case: register_sim_sheet.cpp defines
# RegisterSimSheet). The program calls every unit from one generated file.
function(kyt_registration_units library)
  file(GLOB units CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/register_*.cpp)
  if(NOT units)
    return()
  endif()
  list(SORT units)
  add_library(${library}_registration STATIC ${units})
  target_link_libraries(${library}_registration PUBLIC kyt::${library} kyt::shell)
  set_target_properties(${library}_registration PROPERTIES AUTOMOC ON)
  foreach(unit ${units})
    get_filename_component(stem ${unit} NAME_WE)
    string(REGEX REPLACE "^register_" "" topic ${stem})
    string(REPLACE "_" ";" words ${topic})
    set(function Register)
    foreach(word ${words})
      string(SUBSTRING ${word} 0 1 first)
      string(TOUPPER ${first} first)
      string(SUBSTRING ${word} 1 -1 rest)
      string(APPEND function ${first}${rest})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY KYT_REGISTRATION_FUNCTIONS ${function})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KYT_REGISTRATION_LIBRARIES ${library}_registration)
endfunction()
