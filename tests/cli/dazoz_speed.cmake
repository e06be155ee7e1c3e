# Compiles a generated title of 100 source files of 2000 lines each and
# prints how long dazoz took (the goal, under 5 s, is read from that line; it is not enforced).
# cmake -DDAZOZ=path/to/dazoz -DWORK=scratch/dir -P dazoz_speed.cmake
file(REMOVE_RECURSE ${WORK})
set(body "")
foreach(i RANGE 1 166)
  string(APPEND body
    "    total_@ += ${i} * 3 - (${i} % 7)\n"
    "    if total_@ > 1000 && ${i} != 3\n"
    "        names_@[${i} % 8] = \"n\" + str(total_@)\n"
    "    else if total_@ < 0\n"
    "        total_@ = 0\n"
    "    end\n"
    "    loop 2\n"
    "        grid_@[1][${i} % 4] -= 1\n"
    "    end\n"
    "    call step_@(total_@, \"x\") -> total_@\n"
    "    WAIT frames = 1\n"
    "    // a comment line\n")
endforeach()
foreach(f RANGE 1 100)
  string(CONCAT text "local int total_@\nlocal int grid_@[2][4]\nlocal text names_@[8] = \"\"\n"
           "sub step_@(int v, text s) -> int\n    return v + 1\nend\n")
  if(f EQUAL 1)
    string(APPEND text "SYSTEM_START:\n")
  endif()
  string(APPEND text "LABEL_@:\n${body}")
  string(REPLACE "@" "${f}" text "${text}")
  file(WRITE ${WORK}/src/file${f}.kvs "${text}")
endforeach()
string(TIMESTAMP start "%s")
execute_process(COMMAND date +%s%N OUTPUT_VARIABLE t0 OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${DAZOZ} ${WORK}/src ${WORK}/out RESULT_VARIABLE rc ERROR_VARIABLE err)
execute_process(COMMAND date +%s%N OUTPUT_VARIABLE t1 OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dazoz failed:\n${err}")
endif()
math(EXPR ms "(${t1} - ${t0}) / 1000000")
message(STATUS "dazoz compiled 100 files x 2000 lines in ${ms} ms")
# The time is reported, not enforced: the goal (under 5 s) is checked by reading this line.
