# Engines started at the same moment: each title runs once, whatever else is starting.
set(dir "${CMAKE_CURRENT_BINARY_DIR}/cli-instances")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}/run")
set(ENV{KAVRIN_RUNTIME_DIR} "${dir}/run")

# 24 titles started at once (the commands of one execute_process run side by side): every
# one runs its script, which writes its first line to the title's debug log.
set(commands "")
foreach(i RANGE 1 24)
  file(COPY "${TITLES}/compute/" DESTINATION "${dir}/title${i}")
  list(APPEND commands COMMAND "${KAVRIN}" --headless --virtual-clock --frames 60 "${dir}/title${i}")
endforeach()
execute_process(${commands} RESULTS_VARIABLE results ERROR_VARIABLE err)
foreach(i RANGE 1 24)
  math(EXPR k "${i} - 1")
  list(GET results ${k} rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "title ${i} of 24 started together: exit ${rc}, stderr: ${err}")
  endif()
  if(NOT EXISTS "${dir}/title${i}/debuglog.txt")
    message(FATAL_ERROR "title ${i} of 24 started together did not run its script; stderr: ${err}")
  endif()
  file(READ "${dir}/title${i}/debuglog.txt" log)
  if(NOT log MATCHES "compute: start\n")
    message(FATAL_ERROR "title ${i} of 24 started together: the log holds\n${log}")
  endif()
endforeach()

# The same title twice at once: one runs (two seconds of real time), the other says that
# another instance runs and leaves.
file(COPY "${TITLES}/minimal/" DESTINATION "${dir}/same")
execute_process(COMMAND "${KAVRIN}" --headless --frames 120 "${dir}/same"
                COMMAND "${KAVRIN}" --headless --frames 120 "${dir}/same"
                RESULTS_VARIABLE results ERROR_VARIABLE err)
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR "the same title twice: exits ${results}, stderr: ${err}")
endif()
string(REGEX MATCHALL "another instance is already running" refused "${err}")
list(LENGTH refused n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "the same title twice: ${n} engines were refused instead of one; stderr: ${err}")
endif()
