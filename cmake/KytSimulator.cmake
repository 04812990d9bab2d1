# Code generation of the simulator's hot code: tracksim and the libraries it
# is built from. Everything here leaves the results of a run unchanged: the
# instruction set is widened without fused multiply-adds, and no option
# reorders or approximates floating-point arithmetic.
#
#   KYT_ARCH  x86-64-v3 (AVX2, FMA, BMI2, ...) when the compiler takes it and
#             the processor of the machine that builds has it
#   KYT_LTO   tracksim linked with link-time optimisation (GCC, not in Debug
#             builds, not with the sanitizers or fuzzing); the libraries keep
#             ordinary code beside it, which the tests and the front-end link
include(CheckCXXCompilerFlag)
include(CheckIPOSupported)

# No errno from the maths functions (nothing reads it), and no floating-point
# traps (nothing enables them): sqrt becomes one instruction, and more
# branches become selects.
set(KYT_SIM_OPTIONS -fno-math-errno -fno-trapping-math)

set(KYT_SIM_ARCH "")
if(KYT_ARCH AND NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  check_cxx_compiler_flag(-march=x86-64-v3 KYT_COMPILER_HAS_X86_64_V3)
  if(KYT_COMPILER_HAS_X86_64_V3)
    set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/kyt_cpu_x86_64_v3.cpp)
    file(WRITE ${probe}
      "int main() { __builtin_cpu_init(); return __builtin_cpu_supports(\"x86-64-v3\") ? 0 : 1; }\n")
    try_run(KYT_CPU_X86_64_V3_RUN KYT_CPU_X86_64_V3_COMPILES ${CMAKE_BINARY_DIR}/CMakeFiles/kyt_cpu_probe ${probe})
    if(KYT_CPU_X86_64_V3_COMPILES AND KYT_CPU_X86_64_V3_RUN EQUAL 0)
      # Without contraction a*b+c rounds twice, as on any x86-64.
      set(KYT_SIM_ARCH -march=x86-64-v3 -ffp-contract=off)
    endif()
  endif()
endif()
if(KYT_SIM_ARCH)
  message(STATUS "Simulator code for x86-64-v3")
else()
  message(STATUS "Simulator code for the compiler's default processor")
endif()

set(KYT_SIM_LTO OFF)
if(KYT_LTO AND NOT KYT_SANITIZE AND NOT KYT_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  check_ipo_supported(RESULT KYT_IPO_SUPPORTED OUTPUT ipo_output LANGUAGES CXX)
  if(KYT_IPO_SUPPORTED)
    set(KYT_SIM_LTO ON)
  endif()
endif()
message(STATUS "tracksim link-time optimisation: ${KYT_SIM_LTO}")

# kyt_simulator_code(<target>): the settings above for one of the simulator's
# libraries or for tracksim. A program that links the libraries without being
# marked here links their ordinary code.
function(kyt_simulator_code target)
  target_compile_options(${target} PRIVATE ${KYT_SIM_OPTIONS} ${KYT_SIM_ARCH})
  kyt_hot_code(${target})
  if(NOT KYT_SIM_LTO)
    return()
  endif()
  target_compile_options(${target} PRIVATE -flto=auto -ffat-lto-objects)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES KYT_LTO_LINK ON)
    target_link_options(${target} PRIVATE -flto=auto)
  else()
    target_link_options(${target} INTERFACE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:KYT_LTO_LINK>>>:-fno-lto>)
  endif()
endfunction()
