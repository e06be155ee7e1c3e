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

# A command line that is wrong says what is wrong before the usage, with status 2.
list(GET TOOLS 0 dazoz)
foreach(case "--key;zz;a;b|--key needs up to 8 hexadecimal digits, not 'zz'" "--lang;fr;a;b|--lang takes ja or en, not 'fr'"
             "--fast;a;b|unknown option --fast" "src|no output folder given" "a;b;c|more than two folders given")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts -1 says)
  list(REMOVE_AT parts -1)
  execute_process(COMMAND "${dazoz}" ${parts} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  string(FIND "${err}" "dazoz: ${says}\nusage:" at)
  if(NOT rc EQUAL 2 OR at EQUAL -1)
    message(FATAL_ERROR "dazoz ${parts}: exit ${rc}, stderr: ${err}")
  endif()
endforeach()
