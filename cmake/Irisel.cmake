# Helpers shared by every CMakeLists.txt of the project: one place for
# warnings, the language standard, test environment, labels and time-outs.

include(CMakeParseArguments)

set(IRISEL_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# irisel_use_sanitizers(): compiles and links everything with the sanitizers
# named in IRISEL_SANITIZE ("address,undefined", "thread"); IRISEL_FUZZ adds
# libFuzzer's instrumentation and defaults to AddressSanitizer and
# UndefinedBehaviorSanitizer.
macro(irisel_use_sanitizers)
  set(_sanitizers "${IRISEL_SANITIZE}")
  if(IRISEL_FUZZ AND _sanitizers STREQUAL "")
    set(_sanitizers "address,undefined")
  endif()
  if(NOT _sanitizers STREQUAL "")
    set(_compile "${_sanitizers}")
    if(IRISEL_FUZZ)
      set(_compile "${_compile},fuzzer-no-link")
    endif()
    add_compile_options(-fsanitize=${_compile} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${_sanitizers})
    message(STATUS "Irisel sanitizers: ${_compile}")
  endif()
endmacro()

# irisel_find_cuda(): sets IRISEL_HAVE_CUDA when the CUDA toolkit can build
# the kernels, following the IRISEL_CUDA option (AUTO, ON, OFF).
macro(irisel_find_cuda)
  set(IRISEL_HAVE_CUDA OFF)
  if(NOT IRISEL_CUDA STREQUAL "OFF")
    include(CheckLanguage)
    check_language(CUDA)
    if(CMAKE_CUDA_COMPILER)
      if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
        set(CMAKE_CUDA_ARCHITECTURES 75)
      endif()
      enable_language(CUDA)
      find_package(CUDAToolkit)
      if(CUDAToolkit_FOUND)
        set(IRISEL_HAVE_CUDA ON)
      endif()
    endif()
    if(IRISEL_CUDA STREQUAL "ON" AND NOT IRISEL_HAVE_CUDA)
      message(FATAL_ERROR "IRISEL_CUDA is ON but no usable CUDA toolkit was found")
    endif()
  endif()
  message(STATUS "Irisel GPU kernels: ${IRISEL_HAVE_CUDA}")
endmacro()

# irisel_add_library(name SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...])
function(irisel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${IRISEL_WARNINGS}>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# irisel_add_executable(name SOURCES ... [DEPENDS ...])
function(irisel_add_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${IRISEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
endfunction()

# irisel_add_test(name SOURCES ... [DEPENDS ...] [GUI] [LABELS ...] [TIMEOUT s])
# A Qt Test program run by CTest; widget tests run on the offscreen platform.
function(irisel_add_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${IRISEL_WARNINGS})
  target_compile_definitions(${name} PRIVATE SRCDIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_DEPENDS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(IRISEL_TEST_TIMEOUT_SCALE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${IRISEL_TEST_TIMEOUT_SCALE}")
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen")
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# irisel_add_benchmark(name SOURCES ... [DEPENDS ...]): a Google Benchmark program.
function(irisel_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${IRISEL_WARNINGS})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_DEPENDS})
endfunction()
