# Every tool answers --help with its usage and exit status 0, and takes it for
# nothing else (no folder named "--help" appears).
# cmake -DTOOLS="dazoz;kvpack;..." -DWORK=scratch/dir -P help.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(tool IN LISTS TOOLS)
  execute_process(COMMAND "${tool}" --help WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" MATCHES "usage")
    message(FATAL_ERROR "${tool} --help: exit ${rc}\nstdout: ${out}\nstderr: ${err}")
  endif()
endforeach()
file(GLOB left "${WORK}/*")
if(left)
  message(FATAL_ERROR "--help left files behind: ${left}")
endif()
