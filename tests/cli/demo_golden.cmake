# The demo title end to end: writes its pictures, compiles it with dazoz, runs it headless on
# the virtual clock and compares window 0's picture after 8, 16 and 24 frames (the wipe at three
# stages, the moving sprites, the blend modes) with the expected images in tests/golden.
# KAVRIN_UPDATE_GOLDEN=1 in the environment rewrites the expected images instead.
# cmake -DASSETS=... -DDAZOZ=... -DKAVRIN=... -DSOURCE=examples/demo -DGOLDEN=tests/golden -DWORK=scratch -P demo_golden.cmake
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
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 24 --screenshot-every 8 ${WORK}/shots
                        --screenshot ${WORK}/final.png ${WORK}/title
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo failed (${rc}):\n${err}")
endif()
set(pairs "shots/frame-000008.png=demo-8.png" "shots/frame-000016.png=demo-16.png" "final.png=demo.png")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 got)
  list(GET pair 1 want)
  if("$ENV{KAVRIN_UPDATE_GOLDEN}" STREQUAL "1")
    file(COPY_FILE ${WORK}/${got} ${GOLDEN}/${want})
    message(STATUS "rewrote ${GOLDEN}/${want}")
    continue()
  endif()
  execute_process(COMMAND ${ASSETS} --same ${WORK}/${got} ${GOLDEN}/${want} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${got} differs from ${GOLDEN}/${want}: ${err}(KAVRIN_UPDATE_GOLDEN=1 rewrites it)")
  endif()
endforeach()
