# Shared helpers for the folders' CMakeLists.

include(GoogleTest)

# tamsel_library(NAME SOURCES... [DEPS ...]): a static library whose includes start at the repository root.
function(tamsel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# tamsel_test(NAME SOURCES... DEPS ...): one GoogleTest program, its cases registered with CTest.
# The tests run from the build folder; TAMSEL_SOURCE_DIR and TAMSEL_PYTHON reach the reference scripts.
function(tamsel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TAMSEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAMSEL_PYTHON="/usr/bin/python3")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# tamsel_benchmark(NAME SOURCES... DEPS ...): one Google Benchmark program (bench/).
function(tamsel_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
