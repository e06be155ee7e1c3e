# kavrin --doctor on the test machine: exit status 0, no window, and the lines a bug report
# needs (SDL, the GL renderer, fonts, the save folder, the libraries), in that order.
# cmake -DKAVRIN=... -P doctor.cmake
execute_process(COMMAND ${KAVRIN} --doctor RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kavrin --doctor ended with ${rc}:\n${out}${err}")
endif()
set(at 0)
foreach(line "^Kavrin [0-9.]+ --doctor\n" "\nSDL: " "\nGL renderer: " "\nfont families \\(" "\nsave folder: " "\nzlib: "
        "\nlibtheora: ")
  string(SUBSTRING "${out}" ${at} -1 rest)
  string(REGEX MATCH "${line}" found "${rest}")
  if(NOT found)
    message(FATAL_ERROR "kavrin --doctor lacks '${line}' (in order):\n${out}")
  endif()
  string(FIND "${rest}" "${found}" where)
  math(EXPR at "${at} + ${where} + 1")
endforeach()
