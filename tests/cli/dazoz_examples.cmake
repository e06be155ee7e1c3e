# Compiles examples/counting with dazoz, runs it headless with the engine and
# checks the lines it wrote to debuglog.txt.
# cmake -DDAZOZ=... -DKAVRIN=... -DSOURCE=examples/counting -DWORK=scratch -P dazoz_examples.cmake
file(REMOVE_RECURSE ${WORK})
set(ENV{KAVRIN_RUNTIME_DIR} "${WORK}/run")
execute_process(COMMAND ${DAZOZ} ${SOURCE} ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dazoz failed:\n${err}")
endif()
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 100 ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the sample failed (${rc}):\n${err}")
endif()
file(STRINGS ${WORK}/debuglog.txt lines)
list(FILTER lines EXCLUDE REGEX "^//|time=")  # the run header
set(expected "10! = 3628800;1 2 Fizz 4 Buzz Fizz 7 8 Fizz Buzz 11 Fizz 13 14 FizzBuzz ;squares: 1 4 9 16 25 36 49")
if(NOT "${lines}" STREQUAL "${expected}")
  message(FATAL_ERROR "debuglog.txt holds\n${lines}\nexpected\n${expected}")
endif()
