# Shared helpers for the folders' CMakeLists.

include(GoogleTest)

# The areas whose code moves samples, pixels or tensors, or loops over data (the library's fuzzy
# search), keep the build type's -O2; the rest (views, state, protocols, storage, the network, the
# desktop's layers) compiles at -O1, which took 15-21 % off their compile time. Their benchmarks, -O2
# against -O1: the link's loopback streams, the input link's round trip, the IME dispatch and the stats
# tick within the run-to-run spread; a settings search and a defaults integer read 5-30 % slower, at
# 1.5 ms and 90 ns; the library's 4 kB edit distance 2.3 times slower, so player/library stays at -O2.
# The sanitizer builds keep their own level.
set(TAMSEL_FULLY_OPTIMIZED_AREAS
  mx engine swipe ime-model tab-captions tools
  platform/audio_device platform/audio_file platform/audio_output platform/media_render
  player/media player/playback player/stills player/captions player/cast player/library)
function(tamsel_optimization target)
  if(TAMSEL_SANITIZE OR TAMSEL_THREAD_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    return()
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  foreach(area IN LISTS TAMSEL_FULLY_OPTIMIZED_AREAS)
    if(folder STREQUAL area OR folder MATCHES "^${area}/")
      return()
    endif()
  endforeach()
  target_compile_options(${target} PRIVATE -O1)
endfunction()

# tamsel_library(NAME SOURCES... DEPS... [PRIVATE_DEPS...]): one area's static library, its includes
# from the repository root. DEPS are what the area may include and link (other areas' targets and
# outside libraries); PRIVATE_DEPS are libraries only its sources use (they stay off its users' include
# paths). scripts/check_layers.py reads both and fails on an include that neither declares. An area
# with headers only has no SOURCES (an INTERFACE library).
function(tamsel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tamsel_optimization(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# tamsel_umbrella(NAME AREAS...): one name for a top folder's areas (tamsel_engine, tamsel_protocol).
# It owns no files: an area still declares the areas it uses.
function(tamsel_umbrella name)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()

# tamsel_thread_environment(OUT n): the environment that holds a test's process, and the reference scripts
# it starts, to n threads of work (mx's pool, OpenBLAS, torch and numpy).
function(tamsel_thread_environment out n)
  set(${out} "TAMSEL_MX_THREADS=${n};OPENBLAS_NUM_THREADS=${n};OMP_NUM_THREADS=${n}" PARENT_SCOPE)
endfunction()

# Test sources are compiled without optimisation (about a sixth less compile time for them, half of the
# build's sources), while the code they test keeps the build's own flags.
set(TAMSEL_TEST_OPTIMIZATION -O0)

# The headers most test sources parse, compiled once for all test programs (they share the build's
# flags): GoogleTest, nlohmann's JSON and the standard library's most used headers; parsing GoogleTest
# alone was a third of a test source's compile time. The targets' own source is empty. Qt's programs
# compile position-independent code (-fPIC), which a precompiled header must share, so the test
# programs that link Qt reuse a second one, built with Qt's flags, that holds Qt's most used widgets
# too. A library's sources gained nothing from such a header: their time is their own code's.
set(TAMSEL_TEST_PCH_HEADERS
  <gtest/gtest.h> <nlohmann/json.hpp>
  <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <condition_variable> <cstdint> <deque>
  <expected> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <random>
  <set> <span> <sstream> <string> <string_view> <system_error> <thread> <unordered_map> <variant> <vector>)
if(BUILD_TESTING)
  foreach(pch IN ITEMS tamsel_test_pch tamsel_qt_test_pch)
    add_library(${pch} OBJECT "${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp")
    target_link_libraries(${pch} PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
    target_precompile_headers(${pch} PRIVATE ${TAMSEL_TEST_PCH_HEADERS})
    target_compile_options(${pch} PRIVATE ${TAMSEL_TEST_OPTIMIZATION})
    # The header's digest, which ccache hashes in place of the .gch (CCACHE_PCH_EXTSUM): GCC writes a
    # different .gch for the same text on every build, which no clone's test objects hit in the cache.
    set(gch "${CMAKE_BINARY_DIR}/CMakeFiles/${pch}.dir/cmake_pch.hxx.gch")
    add_custom_command(OUTPUT "${gch}.sum"
      COMMAND ${TAMSEL_PYTHON} "${PROJECT_SOURCE_DIR}/scripts/pch_sum.py" "${gch}"
      DEPENDS "${gch}" "${PROJECT_SOURCE_DIR}/scripts/pch_sum.py" VERBATIM)
    add_custom_target(${pch}_sum DEPENDS "${gch}.sum")
    add_dependencies(${pch}_sum ${pch})
  endforeach()
  # Without Qt's keywords (signals, slots, emit), as the view layer builds (platform/ui): a precompiled
  # header serves only sources that define the same.
  target_link_libraries(tamsel_qt_test_pch PRIVATE Qt6::Widgets)
  target_compile_definitions(tamsel_qt_test_pch PRIVATE QT_NO_KEYWORDS)
  target_precompile_headers(tamsel_qt_test_pch PRIVATE
    <QApplication> <QHBoxLayout> <QImage> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
endif()

# _tamsel_links_qt(OUT TARGETS...): whether any of TARGETS links Qt Widgets, itself or through what it
# links (the test's dependencies are all defined before it, in folder order).
function(_tamsel_links_qt out)
  set(queue ${ARGN})
  set(seen "")
  set(${out} FALSE PARENT_SCOPE)
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "Qt6::Widgets")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND queue ${links})
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
      get_target_property(links ${item} LINK_LIBRARIES)
      if(links)
        list(APPEND queue ${links})
      endif()
    endif()
  endwhile()
endfunction()

# tamsel_test_compile(TARGET DEPS...): TARGET's sources compile as a test program's: unoptimised, on the
# precompiled header that fits what it links (Qt's where any of DEPS links Qt Widgets), with the
# definitions of GoogleTest, which the header holds.
function(tamsel_test_compile target)
  target_link_libraries(${target} PRIVATE GTest::gtest)
  _tamsel_links_qt(links_qt ${ARGN})
  if(links_qt)
    target_precompile_headers(${target} REUSE_FROM tamsel_qt_test_pch)
    add_dependencies(${target} tamsel_qt_test_pch_sum)
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  else()
    target_precompile_headers(${target} REUSE_FROM tamsel_test_pch)
    add_dependencies(${target} tamsel_test_pch_sum)
  endif()
  target_compile_options(${target} PRIVATE ${TAMSEL_TEST_OPTIMIZATION})
endfunction()

# tamsel_test(NAME SOURCES... DEPS ... [PROCESSORS n] [RESOURCE_LOCK names...]): one GoogleTest program,
# its cases registered with CTest. The tests run from the build folder; TAMSEL_PYTHON and
# platform::testing::sourcePath reach the reference scripts (no definition names a folder, so that a
# clone in another folder compiles the same objects: the build passes paths relative to the build or
# source folder, which platform/testing/build_paths.h resolves). A case's thread pools (mx, OpenBLAS, and torch in the reference scripts)
# run two threads, enough for their concurrency to be tested, so that ctest -j never multiplies pools as
# wide as the machine; measured, a case keeps about one core busy. PROCESSORS n: the cases keep n cores
# busy (their own processes side by side); ctest -j counts them, and the pools get n threads.
# RESOURCE_LOCK: what the cases share with other tests' (ctest runs no two holders side by side).
# The cases carry the label NAME (`ctest -L` picks programs: scripts/sanitize runs a subset of them)
# and the LABELS given (a lane's: `desktop`). FIXTURES: CTest fixtures the cases need (a test that
# makes what they read, run before them).
# WHOLE_SUITES: suites whose cases share a costly set-up (SetUpTestSuite: towers, a vocabulary, a torch
# reference) run as one test each, `Suite.*`, in one process: case by case, every process built the
# set-up again, a third of the whole suite's test time.
# WHOLE: the program runs whole, as one test named NAME, in one process: for many short cases, whose
# processes' start (the program's and its libraries' loading, set-ups built again) cost more than the
# cases themselves. A view test program of the test command (no lane's label) runs whole without
# asking: each case is a few milliseconds of drawing after Qt's start and its fonts (38 programs on
# two cores: 81 s case by case, 39 s whole). A lane's view cases each make a display or a network of
# their own, and stay one process a case.
# PALETTES: an app view program runs twice, as NAME and as NAME_dark (TAMSEL_VIEW_APPEARANCE=dark, same
# labels), which draws and checks every view and snapshot in the dark palette too; its DEPS hold
# tamsel_app_views_run_palette, which sets the run's palette, the light one in the light run (platform/ui/testing's view_test_kit.h).
function(tamsel_test name)
  cmake_parse_arguments(ARG "WHOLE;PALETTES" "PROCESSORS" "SOURCES;DEPS;RESOURCE_LOCK;LABELS;FIXTURES;WHOLE_SUITES" ${ARGN})
  if(ARG_WHOLE AND ARG_LABELS)
    message(FATAL_ERROR "${name}: a lane's program runs case by case; WHOLE has nothing to do there")
  endif()
  set(whole_program ${ARG_WHOLE})
  # The view tests carry `snapshots` too: scripts/snapshots runs them to rewrite the references.
  if("tamsel_platform_ui_testing" IN_LIST ARG_DEPS)
    if(NOT ARG_LABELS)
      set(whole_program TRUE)
    endif()
    list(APPEND ARG_LABELS snapshots)
  endif()
  if(whole_program AND ARG_WHOLE_SUITES)
    message(FATAL_ERROR "${name}: the program runs whole, its suites with it; WHOLE_SUITES has nothing to do")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # A test program's sources share GoogleTest and the libraries' headers: in one batch they are parsed
  # once, not once a batch of sixteen (a batch of eight was about a fifth of a program's compile).
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 32)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  tamsel_test_compile(${name} ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE TAMSEL_PYTHON="${TAMSEL_PYTHON}")
  set(filter "")
  foreach(suite IN LISTS ARG_WHOLE_SUITES)
    string(APPEND filter ":${suite}.*")
  endforeach()
  if(filter)
    string(SUBSTRING "${filter}" 1 -1 filter)
    set(filter TEST_FILTER "-${filter}")
  endif()
  if(NOT whole_program)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_cases ${filter} PROPERTIES TIMEOUT 600 LABELS ${name})
  endif()
  # The discovered cases get their list-valued properties from a file that CTest reads after their own
  # (gtest_discover_tests would split a list into separate arguments).
  set(threads 2)
  set(properties "")
  if(ARG_PROCESSORS)
    set(threads ${ARG_PROCESSORS})
    string(APPEND properties " PROCESSORS ${ARG_PROCESSORS}")
  endif()
  tamsel_thread_environment(environment ${threads})
  string(APPEND properties " ENVIRONMENT [==[${environment}]==]")
  if(ARG_RESOURCE_LOCK)
    string(APPEND properties " RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==]")
  endif()
  if(ARG_LABELS)
    string(APPEND properties " LABELS [==[${name};${ARG_LABELS}]==]")
  endif()
  if(ARG_FIXTURES)
    string(APPEND properties " FIXTURES_REQUIRED [==[${ARG_FIXTURES}]==]")
  endif()
  if(ARG_PALETTES AND NOT (whole_program AND "tamsel_app_views_run_palette" IN_LIST ARG_DEPS))
    message(FATAL_ERROR "${name}: PALETTES is for a view program that runs whole and links tamsel_app_views_run_palette")
  endif()
  if(whole_program)
    set(runs ${name})
    if(ARG_PALETTES)
      list(APPEND runs ${name}_dark)
    endif()
    foreach(run IN LISTS runs)
      add_test(NAME ${run} COMMAND ${name})
      set(run_properties "${properties}")
      if(run STREQUAL "${name}_dark")
        string(REPLACE "ENVIRONMENT [==[" "ENVIRONMENT [==[TAMSEL_VIEW_APPEARANCE=dark;" run_properties "${properties}")
      endif()
      # All its cases' time, under a sanitizer too.
      cmake_language(EVAL CODE "set_tests_properties(${run} PROPERTIES TIMEOUT 1200 LABELS ${name}${run_properties}
        FAIL_REGULAR_EXPRESSION [==[ 0 tests from 0 test suites ran]==])")
    endforeach()
    return()
  endif()
  foreach(suite IN LISTS ARG_WHOLE_SUITES)
    add_test(NAME "${suite}.*" COMMAND ${name} "--gtest_filter=${suite}.*")
    # A name that matches no suite runs nothing, which GoogleTest counts as passing.
    cmake_language(EVAL CODE "set_tests_properties([==[${suite}.*]==] PROPERTIES TIMEOUT 600 LABELS ${name}${properties}
      FAIL_REGULAR_EXPRESSION [==[ 0 tests from 0 test suites ran]==])")
  endforeach()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${file}" "if(${name}_cases)\n  set_tests_properties(\${${name}_cases} PROPERTIES${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# tamsel_benchmark(NAME SOURCES... DEPS ... [OWN_MAIN] [PEER target PEER_DEFINE macro]): one Google Benchmark
# program (bench/); OWN_MAIN when the program prints its setup from a main of its own, else it gets
# bench/bench_main.cpp's, which prints mx::system_info() first. The target `benchmarks` builds them
# all; the default target does too only when TAMSEL_BENCHMARKS is on. A benchmark is named as its first
# source (NAME_bench.cpp is NAME_bench), so that `scripts/bench NAME` takes the file's name.
add_custom_target(benchmarks)
function(tamsel_benchmark name)
  cmake_parse_arguments(ARG "OWN_MAIN" "PEER;PEER_DEFINE" "SOURCES;DEPS" ${ARGN})
  list(GET ARG_SOURCES 0 _first)
  if(NOT name MATCHES "_bench$" OR NOT _first STREQUAL "${name}.cpp")
    message(FATAL_ERROR "benchmark ${name}: a benchmark is named NAME_bench after its first source, NAME_bench.cpp")
  endif()
  set_property(GLOBAL APPEND PROPERTY TAMSEL_BENCHMARK_NAMES ${name})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(benchmarks ${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE tamsel_bench_main)
  endif()
  # A helper program the benchmark starts, reached through the path in PEER_DEFINE.
  if(ARG_PEER)
    target_compile_definitions(${name} PRIVATE
      ${ARG_PEER_DEFINE}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${ARG_PEER}>,${PROJECT_BINARY_DIR}>")
    add_dependencies(${name} ${ARG_PEER})
  endif()
endfunction()

# The programs and the files the build writes beside them: "tamsel-info.json" holds the identity
# keys that both programs read at start (a missing key stops them).
set(TAMSEL_PROGRAM_DIR "${PROJECT_BINARY_DIR}/bin")
set(TAMSEL_FLAVOR "release" CACHE STRING "Build flavour (\"canary\" turns on canary behaviour)")
set(TAMSEL_ID_PREFIX "org.tamsel" CACHE STRING "Reverse-DNS identifier prefix, also the URL scheme")
set(TAMSEL_APP_GROUP "group.org.tamsel" CACHE STRING "App group shared by both programs")
set(TAMSEL_VERSION "0.1.0" CACHE STRING "Short version")
set(TAMSEL_BUILD_NUMBER "1" CACHE STRING "Build number")
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  OUTPUT_VARIABLE _tamsel_git_sha OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(TAMSEL_GIT_SHA "${_tamsel_git_sha}" CACHE STRING "Source revision (empty shows as ?)")
# Both programs carry the same team identifier; a peer's manifest must name it.
set(TAMSEL_TEAM_ID "K4HX7QM2WL" CACHE STRING "Team identifier that both programs' manifests carry")

# The input method's keys: its server's connection name, its bundle identifier and the link
# protocol version it declares.
set(TAMSEL_INPUT_CONNECTION "${TAMSEL_ID_PREFIX}.inputmethod.Tamsel_Connection")
set(TAMSEL_INPUT_BUNDLE_ID "${TAMSEL_ID_PREFIX}.inputmethod.Tamsel")
set(TAMSEL_INPUT_PROTOCOL "3")

function(_tamsel_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
set(_tamsel_info "{}")
foreach(pair "TamselFlavor;TAMSEL_FLAVOR" "TamselIDPrefix;TAMSEL_ID_PREFIX" "TamselAppGroup;TAMSEL_APP_GROUP"
             "TamselGitSHA;TAMSEL_GIT_SHA" "CFBundleShortVersionString;TAMSEL_VERSION"
             "CFBundleVersion;TAMSEL_BUILD_NUMBER" "InputMethodConnectionName;TAMSEL_INPUT_CONNECTION"
             "TamselInputBundleIdentifier;TAMSEL_INPUT_BUNDLE_ID" "TamselInputProtocol;TAMSEL_INPUT_PROTOCOL")
  list(GET pair 0 _key)
  list(GET pair 1 _setting)
  _tamsel_json_string(_value "${${_setting}}")
  string(JSON _tamsel_info SET "${_tamsel_info}" "${_key}" "${_value}")
endforeach()
file(GENERATE OUTPUT "${TAMSEL_PROGRAM_DIR}/tamsel-info.json" CONTENT "${_tamsel_info}\n")

# tamsel_manifest(TARGET IDENTIFIER id): builds the executable TARGET into the program folder
# together with its manifest "<id>.manifest.json" (program, SHA-256, team), against which the
# other programs check it as a socket peer.
function(tamsel_manifest name)
  cmake_parse_arguments(ARG "" "IDENTIFIER" "" ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TAMSEL_PROGRAM_DIR}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DIDENTIFIER=${ARG_IDENTIFIER}
            -DTEAM=${TAMSEL_TEAM_ID} -DOUTPUT=${TAMSEL_PROGRAM_DIR}/${ARG_IDENTIFIER}.manifest.json
            -P ${PROJECT_SOURCE_DIR}/cmake/write_manifest.cmake
    VERBATIM)
endfunction()

# tamsel_program(NAME IDENTIFIER id SOURCES... DEPS ...): one of the system's programs, with its
# manifest in the program folder (tamsel_manifest).
function(tamsel_program name)
  cmake_parse_arguments(ARG "" "IDENTIFIER" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tamsel_optimization(${name})
  tamsel_manifest(${name} IDENTIFIER ${ARG_IDENTIFIER})
endfunction()
