# Runs the engine on a title with nothing to run and checks the command-line contract.
set(dir "${CMAKE_CURRENT_BINARY_DIR}/cli-empty-title")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}/title" "${dir}/run")
set(ENV{KAVRIN_RUNTIME_DIR} "${dir}/run")

string(TIMESTAMP t0 "%s%f")
execute_process(COMMAND "${KAVRIN}" --headless --virtual-clock --frames 600 "${dir}/title"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
string(TIMESTAMP t1 "%s%f")
math(EXPR ms "(${t1} - ${t0}) / 1000")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "600 empty frames: exit ${rc}, stderr: ${err}")
endif()
message(STATUS "600 empty frames took ${ms} ms")

execute_process(COMMAND "${KAVRIN}" --headless "${dir}/missing" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "does not exist")
  message(FATAL_ERROR "missing title folder: exit ${rc}, stderr: ${err}")
endif()
