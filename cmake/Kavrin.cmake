# One place for the switches every target shares.
set(KAVRIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2)
set(KAVRIN_C_WARNINGS -Wall -Wextra -Wshadow -Wconversion)
# GCC 12 at -O3 takes std::string's operator+ for an overlapping copy and a comparison of byte
# vectors for an over-long read (GCC bugs 105329 and 105651, mended in GCC 13). Where they fire
# moves with every inlining decision, so those two warnings stay off for GCC 12.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KAVRIN_WARNINGS -Wno-restrict -Wno-stringop-overread)
endif()
# Warnings are errors only when asked for (CI); the fuzz build uses clang, whose warnings differ
# from gcc's, so it keeps them warnings.
if(KAVRIN_WERROR AND NOT KAVRIN_FUZZ)
  list(APPEND KAVRIN_WARNINGS -Werror)
  list(APPEND KAVRIN_C_WARNINGS -Werror)
endif()

function(kv_apply_options target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KAVRIN_WARNINGS} -fno-exceptions>
                                           $<$<COMPILE_LANGUAGE:C>:${KAVRIN_C_WARNINGS}>)
  if(KAVRIN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# The layering table of scripts/check-layering, read once: KV_LAYER_<row> holds what the row's
# folder may include. The compiler enforces it too: a library's include folder is a folder of links
# in the build tree that holds only its own folder and what its row allows (followed through the
# rows named, since headers include their own neighbours), so an include from a row above does not
# compile.
file(READ ${PROJECT_SOURCE_DIR}/scripts/check-layering KV_LAYERING_SCRIPT)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/check-layering)
string(REGEX MATCH "table='([^']*)'" _ "${KV_LAYERING_SCRIPT}")
string(REPLACE "\n" ";" KV_LAYER_LINES "${CMAKE_MATCH_1}")
set(KV_LAYER_ROWS "")
foreach(line IN LISTS KV_LAYER_LINES)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ ]+" ";" words "${line}")
  list(POP_FRONT words row)
  list(APPEND KV_LAYER_ROWS ${row})
  set(KV_LAYER_${row} ${words})
endforeach()

# kv_layer_includes(target row): the target sees only the headers its row of the table allows.
function(kv_layer_includes target row)
  if(NOT row IN_LIST KV_LAYER_ROWS)
    message(FATAL_ERROR "${target}: no row ${row} in the layering table")
  endif()
  set(seen ${row})
  set(todo ${KV_LAYER_${row}})
  while(todo)
    list(POP_FRONT todo entry)
    if(entry IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${entry})
    if(entry IN_LIST KV_LAYER_ROWS)
      list(APPEND todo ${KV_LAYER_${entry}})
    endif()
  endwhile()
  string(REPLACE "/" "_" dirname "${row}")
  set(dir ${CMAKE_BINARY_DIR}/layers/${dirname})
  file(MAKE_DIRECTORY ${dir})
  list(SORT seen)  # a folder before the single headers below it
  foreach(entry IN LISTS seen)
    get_filename_component(parent "${entry}" DIRECTORY)
    if(parent AND IS_SYMLINK ${dir}/${parent})
      continue()
    endif()
    if(NOT EXISTS ${dir}/${entry})
      if(parent)
        file(MAKE_DIRECTORY ${dir}/${parent})
      endif()
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${entry} ${dir}/${entry} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# Tests, benchmarks and fuzzers may include any library.
function(kv_any_includes target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# kv_library(name LAYER row SOURCES ... DEPS ...)
function(kv_library name)
  cmake_parse_arguments(KV "" "LAYER" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${KV_SOURCES})
  kv_apply_options(${name})
  kv_layer_includes(${name} ${KV_LAYER})
  # KAVRIN_UNITY_LIBS (the CI's sanitizer builds, where reading headers is most of a compile): the
  # library's files are compiled together, a few to a unit. Names local to one file must then be
  # unique within the library.
  if(KAVRIN_UNITY_LIBS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(KV_DEPS)
    target_link_libraries(${name} PUBLIC ${KV_DEPS})
  endif()
  if(KV_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${KV_PRIVATE_DEPS})
  endif()
endfunction()

# The main of every test program, compiled once and linked into each of them. With KAVRIN_PCH (the
# CI's sanitizer builds) it also makes the one precompiled header of GoogleTest and the common
# standard headers that every test program reuses.
function(kv_test_main_library)
  if(TARGET kv_test_main)
    return()
  endif()
  add_library(kv_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
  kv_apply_options(kv_test_main)
  target_link_libraries(kv_test_main PUBLIC GTest::gtest)
  if(KAVRIN_PCH)
    target_precompile_headers(kv_test_main PRIVATE <gtest/gtest.h> <algorithm> <filesystem> <functional> <memory>
      <string> <vector>)
  endif()
endfunction()

# kv_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with ctest.
function(kv_test name)
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS" ${ARGN})
  kv_test_main_library()
  add_executable(${name} ${KV_SOURCES})
  kv_apply_options(${name})
  kv_any_includes(${name})
  # gtest macros use exceptions internally only when enabled; keep them off like the engine
  target_link_libraries(${name} PRIVATE ${KV_DEPS} kv_test_main GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(KAVRIN_PCH)
    target_precompile_headers(${name} REUSE_FROM kv_test_main)
  endif()
  # KAVRIN_UNITY_TESTS (the CI's builds): a test program's files are compiled together, a few to a
  # unit, so that GoogleTest and the engine headers are read once per unit instead of once per file.
  if(KAVRIN_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  # KAVRIN_TEST_SHARDS (the CI's builds): ctest runs each test program in that many shards, each
  # a process that runs its share of the cases, instead of one process per case. A process start
  # costs more than most cases (a third of a second under AddressSanitizer, with its leak check
  # at exit), so this runs the same cases in a fraction of the time. Without it every case is a
  # ctest test of its own, which is handier for running one.
  if(KAVRIN_TEST_SHARDS GREATER 0)
    math(EXPR last "${KAVRIN_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.shard${shard} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(${name}.shard${shard} PROPERTIES
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${KAVRIN_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
include(GoogleTest)
