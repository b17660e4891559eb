# sorvelin_add_test(<name> SOURCES <files...> LIBS <targets...> [ENGINE_LTO])
# Builds one GoogleTest executable and registers its cases with CTest.
function(sorvelin_add_test name)
  cmake_parse_arguments(ARG "ENGINE_LTO" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  sorvelin_engine_without_lto(${name} ${ARG_ENGINE_LTO})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${SORVELIN_TEST_COMPILE_OPTIONS} ${_sorvelin_test_warning_options})
  # Fixtures are found in the source tree when the test runs without CTest.
  target_compile_definitions(${name} PRIVATE
                             SORVELIN_SOURCE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  sorvelin_test_precompiled_headers(${name})
  if(SORVELIN_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  # The suppressions' path in quotes: the sanitizers split their options at blanks.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                       ENVIRONMENT "SORVELIN_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
                       ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:suppressions=\"${PROJECT_SOURCE_DIR}/tests/lsan.supp\"")
endfunction()

# Reading GoogleTest's headers is a fifth to a third of a test file's compile
# time: all test programs share one precompiled copy of them and of the
# standard headers the tests use most (the test files are most of a CI build).
# SORVELIN_TEST_PCH=OFF compiles every test file on its own.
option(SORVELIN_TEST_PCH "Share one precompiled header among the test programs" ON)
# Each test program's files compiled as one: the template code they all
# instantiate (GoogleTest's assertions, the containers) is compiled once per
# program instead of once per file.
option(SORVELIN_TEST_UNITY "Compile each test program's files as one unit" ON)
# Extra compile options for the test programs' own files (not the code they
# test), e.g. -O0 in a sanitizer tree, where the test bodies take most of the
# compile time and little of the run time.
set(SORVELIN_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for test program sources")
# GCC (12 and later) warns that std::string copies inlined at -O2 (operator+
# on a temporary, a string moved into a vector) write or read past the
# string's inline buffer (-Warray-bounds, -Wstringop-overflow,
# -Wstringop-overread); they do not: a known false positive of those
# warnings. The test programs build their paths and arguments that way, so
# for their own files only.
set(_sorvelin_test_warning_options "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_sorvelin_test_warning_options -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  # Compiled as one, a test file is included by the program's unit and GCC
  # then takes its fixtures in unnamed namespaces for a header's.
  if(SORVELIN_TEST_UNITY)
    list(APPEND _sorvelin_test_warning_options -Wno-subobject-linkage)
  endif()
endif()
set(SORVELIN_TEST_PCH_HEADERS
  gtest/gtest.h algorithm atomic cmath cstdint cstdio cstdlib cstring filesystem
  fstream functional map memory set sstream string thread vector)

# The precompiled header is only valid for the flags it was made with: the
# holder is compiled as the test programs are (position-independent
# executable code, GoogleTest's own definitions), so every test can use it.
# tests/CMakeLists.txt makes it before the areas' tests.
function(sorvelin_add_test_pch)
  if(NOT SORVELIN_TEST_PCH)
    return()
  endif()
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/sorvelin_test_pch.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// Holds the test programs' precompiled header.\n")
  add_library(sorvelin_test_pch OBJECT ${anchor})
  set_target_properties(sorvelin_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(sorvelin_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  target_link_libraries(sorvelin_test_pch PRIVATE GTest::gtest)
  target_compile_options(sorvelin_test_pch PRIVATE ${SORVELIN_TEST_COMPILE_OPTIONS} ${_sorvelin_test_warning_options})
  # C++ only: a few test programs also link C objects.
  set(headers "")
  foreach(header ${SORVELIN_TEST_PCH_HEADERS})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
  endforeach()
  target_precompile_headers(sorvelin_test_pch PRIVATE ${headers})
endfunction()

function(sorvelin_test_precompiled_headers name)
  if(TARGET sorvelin_test_pch)
    target_precompile_headers(${name} REUSE_FROM sorvelin_test_pch)
  endif()
endfunction()

# The engine library's objects hold both link-time code and plain machine code
# (DSP/CMakeLists.txt). A link-time optimised link compiles the whole engine
# again, a minute of CPU for each program: the test programs and tools link
# its plain code (the same profile-guided compile, without the inlining
# across files), the plug-ins and the engine benchmarks the optimised form,
# and so do tests that say ENGINE_LTO. sorvelin_engine_without_lto(<target> [ON])
function(sorvelin_engine_without_lto target)
  if(NOT "${ARGN}" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -fno-lto)
  endif()
endfunction()
