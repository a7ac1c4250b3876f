# Helpers that give every library the same shape:
#   folder/            headers and sources side by side, one static library
#   folder/tests/      one GoogleTest executable, registered with CTest
#   folder/bench/      Google Benchmark executables, never run as tests

# Outside headers that nearly every translation unit includes are precompiled once per kind of
# target (library, test, benchmark) and reused by every target of that kind: parsing nlohmann-json,
# fmt, spdlog and GoogleTest again in every file was a large part of the build, and a header per
# target cost forty compiles of it and a copy of 50-160 MB each. It works because every target
# shares the outside libraries' definitions (Dependencies.cmake); CMake's -Winvalid-pch says when one
# does not.
# Two headers of this tree follow the outside ones they complete, so that every unit links what
# they declare instead of compiling it again: kx-core/kx-util/fmt_compiled.h fmt's formatting core
# (in libfmt), kx-core/kx-json/nlohmann_compiled.h nlohmann-json's value type, parser and
# serializer (in kx_json). They are found through the tree's root, which the compiler cache
# rewrites to a relative path, so a clone in another folder still gets the precompiled header, and
# with it every unit, from the cache.
set(KX_PCH_HEADERS
  <algorithm> <array> <cstdint> <expected> <functional> <map> <memory> <optional> <string>
  <string_view> <tuple> <variant> <vector>
  <fmt/format.h> <kx-core/kx-util/fmt_compiled.h> <nlohmann/json.hpp> <kx-core/kx-json/nlohmann_compiled.h>
  <spdlog/spdlog.h>)

# kx_pch_owner(<kind> <outside libraries> HEADERS <extra headers>): the target whose precompiled
# header the targets of <kind> reuse.
function(kx_pch_owner kind)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  set(owner kx_pch_${kind})
  add_library(${owner} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_owner.cpp)
  target_link_libraries(${owner} PRIVATE fmt::fmt nlohmann_json::nlohmann_json spdlog::spdlog ${ARG_LIBS})
  target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(${owner} PRIVATE ${KX_PCH_HEADERS} ${ARG_HEADERS})
endfunction()

# kx_uninstrumented(<target>): the target's own sources are compiled without the sanitizers. For the
# benchmarks: a sanitizer build only checks that they compile and link (they are run from optimised
# builds, never by the tests), and the sanitizers double what a unit costs to compile. They still
# link the instrumented libraries and the sanitizers' run-times, which is how the sanitizers are
# meant to meet code built without them.
function(kx_uninstrumented target)
  if(KX_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

if(NOT KX_NO_PCH)
  kx_pch_owner(library)
  if(KX_BUILD_TESTS)
    kx_pch_owner(test LIBS GTest::gmock GTest::gtest HEADERS <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  if(KX_BUILD_BENCHMARKS)
    kx_pch_owner(benchmark LIBS benchmark::benchmark HEADERS <benchmark/benchmark.h>)
    kx_uninstrumented(kx_pch_benchmark)
  endif()
endif()

# kx_precompile(<target> <kind>): the target reuses the precompiled header of its kind.
function(kx_precompile target kind)
  if(NOT KX_NO_PCH)
    target_precompile_headers(${target} REUSE_FROM kx_pch_${kind})
  endif()
endfunction()

# Unity builds: a target's sources are compiled in batches, each batch one translation unit, so the
# outside headers are parsed and the templates they share (the JSON layer's readers and writers,
# the error variants, GoogleTest) are instantiated and compiled once per batch instead of once per
# file. Files in one batch share a scope: names at file scope must not clash.
option(KX_UNITY_LIBRARIES "Compile the libraries' sources in unity batches" ON)
option(KX_UNITY_TESTS "Compile the test executables' sources in unity batches" ON)
# Larger batches save more: the AddressSanitizer build's processor time (compiler cache off) was
# 2,880 s with batches of 16 library and 8 test files, 2,440 s with 32 and 16, 2,070 s with 64 and
# 32, and 2,030 s with every target in one batch, whose largest compile took three minutes. At 64
# and 32 the largest compile stays under two minutes and its memory near 3.1 GB, which two jobs on
# a 2-core machine afford; a change to one file recompiles the files batched with it.
set(KX_UNITY_BATCH_LIBRARIES 64 CACHE STRING "Source files per unity batch of a library")
set(KX_UNITY_BATCH_TESTS 32 CACHE STRING "Source files per unity batch of a test executable")
set(KX_UNITY_ONLY "" CACHE STRING "A regular expression: when set, only the targets it matches are batched")

# kx_unity(<target> <switch> <batch size>): batches the target's sources when <switch> is on.
# The batches are written here rather than by CMake's UNITY_BUILD, whose batch files include each
# source by its absolute path: a clone in another folder would then miss the compiler cache for
# every batch (CI builds a fresh clone beside the session's). These include each source by its
# path relative to the batch file, the same text in every clone whose build folder sits at the
# same place in it. The batching runs once the folder's CMakeLists.txt is read, so source
# properties set after the target (SKIP_UNITY_BUILD_INCLUSION keeps a file on its own) count.
function(kx_unity target switch batch_size)
  if(KX_UNITY_ONLY AND NOT target MATCHES "${KX_UNITY_ONLY}")
    return()
  endif()
  if(${switch})
    # A deferred call's arguments are read when it runs: the target's name is written in now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL kx_unity_batches [[${target}]] ${batch_size})")
  endif()
endfunction()

function(kx_unity_batches target batch_size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity)
  set(kept)
  set(batch_files)
  set(content "")
  set(count 0)
  set(index 0)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT path MATCHES "\\.(cpp|cc|cxx)$" OR skip)
      list(APPEND kept ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${batch_dir} ${path})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL batch_size)
      kx_unity_write_batch()
    endif()
  endforeach()
  if(count GREATER 0)
    kx_unity_write_batch()
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_files})
endfunction()

# Writes the batch in `content` (only when it changed, so an unchanged batch is not recompiled).
macro(kx_unity_write_batch)
  set(batch ${batch_dir}/batch_${index}.cpp)
  file(CONFIGURE OUTPUT ${batch} CONTENT "// Generated by kx_unity: one translation unit of ${target}.\n${content}" @ONLY)
  list(APPEND batch_files ${batch})
  set(content "")
  set(count 0)
  math(EXPR index "${index} + 1")
endmacro()

# kx_library(<target> SOURCES ... [DEPS ...])
# Includes are rooted at the repository root: #include "kx-core/kx-protocol/data.h".
function(kx_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  kx_precompile(${target} library)
  kx_unity(${target} KX_UNITY_LIBRARIES ${KX_UNITY_BATCH_LIBRARIES})
endfunction()

# kx_tests(<target> SOURCES ... [DEPS ...] [THREADED ...])
# THREADED: the sources among SOURCES whose tests start threads. ThreadSanitizer looks for races
# between threads, and a test that never starts one gives it none to find (the AddressSanitizer run
# still covers it): a ThreadSanitizer build compiles and runs the THREADED sources alone, and no
# executable of a target without them. A test file that comes to start threads (directly or
# through the code it drives: a server, a pool, a runtime) joins the list; scripts/thread-census.sh
# finds such files.
function(kx_tests target)
  if(NOT KX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;THREADED" ${ARGN})
  foreach(source IN LISTS ARG_THREADED)
    if(NOT source IN_LIST ARG_SOURCES)
      message(FATAL_ERROR "${target}: threaded test ${source} is not among its sources")
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    set_property(GLOBAL APPEND PROPERTY KX_THREADED_TEST_SOURCES "${target} ${relative}")
  endforeach()
  if(KX_SANITIZE STREQUAL "thread")
    if(NOT ARG_THREADED)
      return()
    endif()
    set(ARG_SOURCES ${ARG_THREADED})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  kx_precompile(${target} test)
  kx_unity(${target} KX_UNITY_TESTS ${KX_UNITY_BATCH_TESTS})
  if(KX_SANITIZE STREQUAL "thread")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/tsan_defaults.cpp)
    add_dependencies(kx_thread_sanitized_tests ${target})
  endif()
  kx_add_test_shards(${target})
endfunction()

# Every start of an instrumented test executable costs up to seconds (the sanitizers register
# the executable's metadata and, at exit, scan it for leaks), which dwarfed the tests themselves
# when each test ran in a process of its own. So each executable runs as KX_TEST_SHARDS CTest
# tests, GoogleTest's shards: still spread over the cores, each start paid a few times only.
# A failing shard prints GoogleTest's own report, which names the failed tests.
set(KX_TEST_SHARDS 3 CACHE STRING "CTest tests (GoogleTest shards) per test executable")
function(kx_add_test_shards target)
  math(EXPR last "${KX_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${target}/${shard} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target}/${shard} PROPERTIES ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${KX_TEST_SHARDS};GTEST_SHARD_INDEX=${shard};ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()

# kx_benchmark(<target> SOURCES ... [DEPS ...])
function(kx_benchmark target)
  if(NOT KX_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  kx_uninstrumented(${target})
  kx_precompile(${target} benchmark)
endfunction()

# kx_tree_paths(<target> [APP] [FAKE_APP] [SOURCE_DIR]): the files of this tree that the test or
# benchmark <target> runs or reads (blackbox/tree_paths.h), named relative to its own folder. An
# absolute path in a compile definition would make every clone's compile of it differ, and the
# compiler cache could not serve CI's fresh clone what the session's build compiled.
function(kx_tree_paths target)
  cmake_parse_arguments(ARG "APP;FAKE_APP;SOURCE_DIR" "" "" ${ARGN})
  get_target_property(folder ${target} BINARY_DIR)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_APP)
    file(RELATIVE_PATH path ${folder} ${PROJECT_BINARY_DIR}/kx-app/app)
    target_compile_definitions(${target} PRIVATE KX_APP_RELATIVE="${path}")
    add_dependencies(${target} app)
  endif()
  if(ARG_FAKE_APP)
    file(RELATIVE_PATH path ${folder} ${PROJECT_BINARY_DIR}/blackbox/fake_app/kx_fake_app)
    target_compile_definitions(${target} PRIVATE KX_FAKE_APP_RELATIVE="${path}")
    add_dependencies(${target} kx_fake_app)
  endif()
  if(ARG_SOURCE_DIR)
    file(RELATIVE_PATH path ${folder} ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE KX_SOURCE_DIR_RELATIVE="${path}")
  endif()
endfunction()

# kx_folder_library(<target> [DEPS ...] [TEST_DEPS ...] [THREADED_TESTS ...])
# The usual shape: every .cpp under the folder (but tests/, bench/ and fuzz/) builds the library,
# every tests/*.cpp one test executable, every bench/*.cpp its own benchmark executable.
# THREADED_TESTS names the files under tests/ whose tests start threads (kx_tests' THREADED).
# A folder with headers only yet becomes an interface library.
function(kx_folder_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;THREADED_TESTS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "^${dir}/(tests|bench|fuzz)/")
  if(sources)
    kx_library(${target} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(test_sources)
    list(TRANSFORM ARG_THREADED_TESTS PREPEND ${dir}/tests/)
    kx_tests(${target}_tests SOURCES ${test_sources} DEPS ${target} ${ARG_TEST_DEPS} THREADED ${ARG_THREADED_TESTS})
  endif()

  file(GLOB bench_sources CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
  foreach(bench IN LISTS bench_sources)
    get_filename_component(name ${bench} NAME_WE)
    kx_benchmark(${target}_bench_${name} SOURCES ${bench} DEPS ${target} ${ARG_TEST_DEPS})
  endforeach()
endfunction()
