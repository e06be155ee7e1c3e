# Runs the engine binary and checks the command-line contract.
set(dir "${CMAKE_CURRENT_BINARY_DIR}/cli-titles")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}/empty" "${dir}/run")
set(ENV{KAVRIN_RUNTIME_DIR} "${dir}/run")

# The smallest title: 600 frames on the virtual clock, well under a second.
string(TIMESTAMP t0 "%s%f")
execute_process(COMMAND "${KAVRIN}" --headless --virtual-clock --frames 600 "${TITLES}/minimal"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
string(TIMESTAMP t1 "%s%f")
math(EXPR ms "(${t1} - ${t0}) / 1000")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "minimal title: exit ${rc}, stderr: ${err}")
endif()
message(STATUS "600 frames of the minimal title took ${ms} ms")

# A headless start loads none of the libraries opened only when needed: SDL (windows), D-Bus
# (the tray and portal dialogs), speech-dispatcher (the reading aid), EGL and OpenGL ES (the GPU
# device), libtheora (clips), libsndfile (WAV conversion). The loader names each file it opens.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LD_DEBUG=files
                "${KAVRIN}" --headless --virtual-clock --frames 10 "${TITLES}/minimal"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
string(REGEX MATCHALL "file=lib[^ ;]*" loaded "${err}")
if(NOT rc EQUAL 0 OR NOT loaded MATCHES "libc\\.so" OR
   loaded MATCHES "libSDL2|libdbus|libspeechd|libEGL|libGLESv2|libtheoradec|libsndfile|libX11|libpulse")
  message(FATAL_ERROR "headless start: exit ${rc}, libraries loaded: ${loaded}")
endif()

# A folder without compiled scripts and without a compiler cannot start: the notices and what
# to do, status 2.
execute_process(COMMAND "${KAVRIN}" --headless --virtual-clock --frames 600 "${dir}/empty"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "holds neither compiled scripts \\(kvbin/kvcfg.kbn\\) nor a script compiler")
  message(FATAL_ERROR "title without scripts: exit ${rc}, stderr: ${err}")
endif()

execute_process(COMMAND "${KAVRIN}" --headless "${dir}/missing" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "does not exist")
  message(FATAL_ERROR "missing title folder: exit ${rc}, stderr: ${err}")
endif()

# A damaged script body: one error line, status 2, no crash.
file(COPY "${TITLES}/minimal/" DESTINATION "${dir}/damaged")
file(WRITE "${dir}/damaged/kvbin/kvt00000.kbn" "KVRN")
execute_process(COMMAND "${KAVRIN}" --headless --virtual-clock --frames 10 "${dir}/damaged"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "error 105010: ")
  message(FATAL_ERROR "damaged body: exit ${rc}, stderr: ${err}")
endif()

# The compute title: loops, a call and a block compute sums that SYSTEM_FUNCTION 52 writes to
# debuglog.txt in the title folder; END_PROGRAM ends the run well before the frame limit.
file(COPY "${TITLES}/compute/" DESTINATION "${dir}/compute")
execute_process(COMMAND "${KAVRIN}" --headless --virtual-clock --frames 60 "${dir}/compute"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compute title: exit ${rc}, stderr: ${err}")
endif()
file(READ "${dir}/compute/debuglog.txt" log)
set(rule "//----------------------------------------------------------------------------")
string(REGEX MATCH "^${rule}\n//[^\n]*time=[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\n${rule}\n" header "${log}")
if(header STREQUAL "")
  message(FATAL_ERROR "compute title: the log does not start with the run header:\n${log}")
endif()
string(LENGTH "${header}" header_length)
string(SUBSTRING "${log}" ${header_length} -1 lines)
set(expected "compute: start
i=1 sum=1
i=2 sum=3
i=3 sum=6
i=4 sum=10
i=5 sum=15
sum 1..5 = 15
6*7=42
")
if(NOT lines STREQUAL expected)
  message(FATAL_ERROR "compute title: the log holds\n${lines}\ninstead of\n${expected}")
endif()
