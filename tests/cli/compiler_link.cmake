# A development start with the real compiler: dazoz install puts dazoz at
# TITLE/system/DAZoz/DAZoz; every start of the engine then compiles TITLE/src/ through
# the compiler link and runs what it compiled, with no compile step of its own.
# cmake -DDAZOZ=... -DKAVRIN=... -DWORK=scratch -P compiler_link.cmake
file(REMOVE_RECURSE ${WORK})
set(ENV{KAVRIN_RUNTIME_DIR} "${WORK}/run")
set(title ${WORK}/title)
file(MAKE_DIRECTORY ${title})

execute_process(COMMAND ${DAZOZ} install ${title} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${title}/system/DAZoz/DAZoz OR NOT IS_DIRECTORY ${title}/src)
  message(FATAL_ERROR "dazoz install failed (${rc}):\n${out}${err}")
endif()
# A new title: install makes its folder; a file in the way is refused.
execute_process(COMMAND ${DAZOZ} install ${WORK}/new/title RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/new/title/system/DAZoz/DAZoz OR NOT IS_DIRECTORY ${WORK}/new/title/src)
  message(FATAL_ERROR "dazoz install of a new title failed (${rc}):\n${out}${err}")
endif()
file(WRITE ${WORK}/a-file "")
execute_process(COMMAND ${DAZOZ} install ${WORK}/a-file RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "a-file is not a folder")
  message(FATAL_ERROR "dazoz install onto a file: ${rc}\n${out}${err}")
endif()

# Writes a source whose run logs `word`, starts the engine and checks the log.
function(start_with word)
  file(WRITE ${title}/src/main.kvs "SYSTEM_START:
    SYSTEM_FUNCTION function = 51
    SYSTEM_FUNCTION function = 52, text1 = \"${word}\"
    END_PROGRAM
")
  execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 100 ${title}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the start with '${word}' failed (${rc}):\n${err}")
  endif()
  file(STRINGS ${title}/debuglog.txt lines)
  list(FILTER lines EXCLUDE REGEX "^//|time=")  # the run header
  if(NOT "${lines}" STREQUAL "${word}")
    message(FATAL_ERROR "the start with '${word}' logged '${lines}'")
  endif()
endfunction()

# The sources run; an edit runs at the next start. Nothing is compiled to disk.
start_with("first")
start_with("second")
if(EXISTS ${title}/kvbin)
  message(FATAL_ERROR "the compiler link wrote ${title}/kvbin")
endif()

# A syntax error stops the start with the compiler's file:line:column message, status 2.
file(WRITE ${title}/src/main.kvs "SYSTEM_START:\n    if\n    END_PROGRAM\n")
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 100 ${title}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "src/main\\.kvs:2:[0-9]+: error: ")
  message(FATAL_ERROR "a syntax error: exit ${rc}, stderr:\n${err}")
endif()

# The compiler's shared-memory blocks are gone after every start.
string(REPLACE "/" ":" mark "${title}")
file(GLOB left "/dev/shm/kavrin-*KAVRINCompilerFileMapObject*")
foreach(block IN LISTS left)
  string(FIND "${block}" "${mark}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a block is left: ${block}")
  endif()
endforeach()

# Run by hand, dazoz kv says that no engine waits.
execute_process(COMMAND ${DAZOZ} kv WORKING_DIRECTORY ${title} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "no engine waits")
  message(FATAL_ERROR "dazoz kv without an engine: exit ${rc}, stderr:\n${err}")
endif()
