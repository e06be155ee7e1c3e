# Runs the engine binary and checks the command-line contract.
set(dir "${CMAKE_CURRENT_BINARY_DIR}/cli-empty-title")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}/title" "${dir}/run")
set(ENV{KAVRIN_RUNTIME_DIR} "${dir}/run")

# A folder without compiled scripts cannot start: one error line, status 2.
execute_process(COMMAND "${KAVRIN}" --headless --virtual-clock --frames 600 "${dir}/title"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "error 104060: \\[kvbin\\\\kve.kbn\\]")
  message(FATAL_ERROR "title without scripts: exit ${rc}, stderr: ${err}")
endif()

execute_process(COMMAND "${KAVRIN}" --headless "${dir}/missing" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "does not exist")
  message(FATAL_ERROR "missing title folder: exit ${rc}, stderr: ${err}")
endif()
