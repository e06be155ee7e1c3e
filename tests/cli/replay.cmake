# Recorded play end to end: the demo played headless on the virtual clock with the clicks of
# examples/demo/input.txt under --record, for 100 frames (the click at frame 90 shows the
# message window's second line), then replayed from the record alone: both runs write the
# same frame hashes. A copy of the record with the press moved from frame 90 to 91 replays
# differently from frame 90 on, and --compare-hashes names that frame. A record of an
# unknown version and a damaged one are refused with their line.
# cmake -DASSETS=... -DDAZOZ=... -DKAVRIN=... -DSOURCE=examples/demo -DWORK=scratch -P replay.cmake
file(REMOVE_RECURSE ${WORK})
set(ENV{KAVRIN_RUNTIME_DIR} "${WORK}/run")
execute_process(COMMAND ${ASSETS} ${WORK}/title RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "demo_assets failed:\n${err}")
endif()
execute_process(COMMAND ${DAZOZ} ${SOURCE} ${WORK}/title RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dazoz failed:\n${err}")
endif()

function(run_kavrin expect_rc)
  execute_process(COMMAND ${KAVRIN} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "kavrin ${ARGN} ended with ${rc}, not ${expect_rc}:\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run_kavrin(0 --headless --virtual-clock --frames 100 --input ${SOURCE}/input.txt --record ${WORK}/play.rec
             --frame-hashes ${WORK}/played.hashes ${WORK}/title)
file(READ ${WORK}/play.rec record)
foreach(line "kavrin-record 1\n" "\n0 tick 0\n" "\n90 mouse 320 240\n" "\n90 button 1 down\n" "\n92 button 1 up\n" "\nend 100\n")
  string(FIND "${record}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the record lacks '${line}':\n${record}")
  endif()
endforeach()

# The replay ends where the record ends.
run_kavrin(0 --headless --replay ${WORK}/play.rec --frame-hashes ${WORK}/replayed.hashes ${WORK}/title)
run_kavrin(0 --compare-hashes ${WORK}/played.hashes ${WORK}/replayed.hashes)
if(NOT out STREQUAL "the 100 frames agree\n")
  message(FATAL_ERROR "the replay differs from the recorded run: ${out}")
endif()

string(REPLACE "\n90 button 1 down\n" "\n91 button 1 down\n" changed "${record}")
file(WRITE ${WORK}/changed.rec "${changed}")
run_kavrin(0 --headless --replay ${WORK}/changed.rec --frame-hashes ${WORK}/changed.hashes ${WORK}/title)
run_kavrin(1 --compare-hashes ${WORK}/played.hashes ${WORK}/changed.hashes)
if(NOT out MATCHES "^frame 90 differs: ")
  message(FATAL_ERROR "the comparison does not name frame 90: ${out}")
endif()

# A record cut short (no end line, the last lines lost): the replay ends after the last step
# it holds and says so, instead of running on without input.
string(FIND "${record}" "\n96 " cut)
string(SUBSTRING "${record}" 0 ${cut} short)
file(WRITE ${WORK}/short.rec "${short}\n")
execute_process(COMMAND ${KAVRIN} --headless --replay ${WORK}/short.rec --frame-hashes ${WORK}/short.hashes ${WORK}/title
                RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0 OR NOT err MATCHES "short.rec: the record has no end line .*the replay ends after step 95")
  message(FATAL_ERROR "a record cut short: ${rc}\n${err}")
endif()
file(STRINGS ${WORK}/short.hashes hashes)
list(LENGTH hashes n)
if(NOT n EQUAL 96)  # the header line and 95 frames
  message(FATAL_ERROR "a record cut short replayed ${n} hash lines, not the header and 95 frames")
endif()

# Refused records: the run does not start.
string(REPLACE "kavrin-record 1\n" "kavrin-record 2\n" newer "${record}")
file(WRITE ${WORK}/newer.rec "${newer}")
run_kavrin(2 --headless --replay ${WORK}/newer.rec ${WORK}/title)
if(NOT err MATCHES "newer.rec: line 1: a record of version 2, which this engine does not read")
  message(FATAL_ERROR "an unknown version is not named:\n${err}")
endif()
string(REPLACE "\n92 button 1 up\n" "\n92 button 1 sideways\n" damaged "${record}")
file(WRITE ${WORK}/damaged.rec "${damaged}")
run_kavrin(2 --headless --replay ${WORK}/damaged.rec ${WORK}/title)
if(NOT err MATCHES "damaged.rec: input line [0-9]+: button 1\\|2\\|4 down\\|up")
  message(FATAL_ERROR "a damaged line is not named:\n${err}")
endif()
run_kavrin(2 --compare-hashes ${WORK}/played.hashes ${WORK}/play.rec)
if(NOT err MATCHES "play.rec: line 1: not a frame hash file")
  message(FATAL_ERROR "a record given as hashes is not refused:\n${err}")
endif()
