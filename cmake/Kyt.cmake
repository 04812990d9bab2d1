# Shared helpers for the project's libraries, tests, fuzz targets and benchmarks.
find_package(GTest REQUIRED)
include(GoogleTest)

# The precompiled headers the test programs share (KYT_PCH): GoogleTest's
# ("gtest"), and Qt Widgets' besides ("qt"). Each kind is compiled once, by a
# small object library, and reused by every test program of that kind; sets
# <out> to that library.
function(kyt_test_pch kind out)
  set(pch kyt_pch_${kind})
  if(NOT TARGET ${pch})
    set(source ${CMAKE_BINARY_DIR}/${pch}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers of the test programs.\n")
    add_library(${pch} OBJECT ${source})
    set_target_properties(${pch} PROPERTIES KYT_TEST_CODE ON)
    target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock)
    set(headers <gtest/gtest.h> <gmock/gmock.h> <filesystem> <functional> <map> <memory> <string> <vector>)
    if(kind STREQUAL "qt")
      find_package(Qt6 REQUIRED COMPONENTS Widgets)
      target_link_libraries(${pch} PRIVATE Qt6::Widgets)
      list(APPEND headers <QApplication> <QCheckBox> <QComboBox> <QDialog> <QLabel> <QLineEdit>
                          <QMessageBox> <QPainter> <QPushButton> <QString> <QTimer> <QTreeWidget> <QWidget>)
    endif()
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
  set(${out} ${pch} PARENT_SCOPE)
endfunction()

# Sets <out> to TRUE when one of the libraries, or a library they pass on
# to their users, is Qt's.
function(kyt_links_qt out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending lib)
    if(lib MATCHES "^Qt6::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    get_target_property(passed ${lib} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND pending ${passed})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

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
  set(objects "")
  if(T_QT)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/cmake/qt_test_main.cpp)
    list(APPEND T_LIBS Qt6::Widgets)
    # Compiled once for every test program of this build.
    if(NOT TARGET kyt_qt_test_main)
      add_library(kyt_qt_test_main OBJECT ${PROJECT_SOURCE_DIR}/cmake/qt_test_main.cpp)
      target_link_libraries(kyt_qt_test_main PRIVATE Qt6::Widgets GTest::gtest)
    endif()
    set(objects $<TARGET_OBJECTS:kyt_qt_test_main>)
  endif()
  add_executable(${name} ${T_SOURCES} ${objects})
  set_target_properties(${name} PROPERTIES KYT_TEST_CODE ON)
  if(KYT_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A compiler cache cannot keep what is compiled with a precompiled header:
  # under one (CMAKE_CXX_COMPILER_LAUNCHER) the headers are read as usual.
  if(KYT_PCH AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # A program that links Qt, even through a library, is compiled with Qt's
    # flags (-fPIC among them), which the header must have been compiled with.
    kyt_links_qt(links_qt ${T_LIBS})
    if(T_QT OR links_qt)
      kyt_test_pch(qt pch)
    else()
      kyt_test_pch(gtest pch)
    endif()
    target_precompile_headers(${name} REUSE_FROM ${pch})
  endif()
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

# kyt_hot_code(<target>): code whose tests compute a lot; in the sanitizer
# build it keeps the build type's optimisation where the rest takes -Og.
function(kyt_hot_code target)
  set_target_properties(${target} PROPERTIES KYT_HOT_CODE ON)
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
    if(NOT TARGET kyt_fuzz_replay_main)
      add_library(kyt_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    endif()
    add_executable(${name} ${F_SOURCE} $<TARGET_OBJECTS:kyt_fuzz_replay_main>)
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
