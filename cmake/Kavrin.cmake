# One place for the switches every target shares.
set(KAVRIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2)
set(KAVRIN_C_WARNINGS -Wall -Wextra -Wshadow -Wconversion)
# Warnings are errors only when asked for (CI); the fuzz build uses clang, whose warnings differ
# from gcc's, so it keeps them warnings.
if(KAVRIN_WERROR AND NOT KAVRIN_FUZZ)
  list(APPEND KAVRIN_WARNINGS -Werror)
  list(APPEND KAVRIN_C_WARNINGS -Werror)
endif()

function(kv_apply_options target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KAVRIN_WARNINGS} -fno-exceptions>
                                           $<$<COMPILE_LANGUAGE:C>:${KAVRIN_C_WARNINGS}>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(KAVRIN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# kv_library(name SOURCES ... DEPS ...)
function(kv_library name)
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${KV_SOURCES})
  kv_apply_options(${name})
  if(KV_DEPS)
    target_link_libraries(${name} PUBLIC ${KV_DEPS})
  endif()
  if(KV_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${KV_PRIVATE_DEPS})
  endif()
endfunction()

# kv_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with ctest.
function(kv_test name)
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${KV_SOURCES} ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
  kv_apply_options(${name})
  # gtest macros use exceptions internally only when enabled; keep them off like the engine
  target_link_libraries(${name} PRIVATE ${KV_DEPS} GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      DISCOVERY_TIMEOUT 60)
endfunction()
include(GoogleTest)
