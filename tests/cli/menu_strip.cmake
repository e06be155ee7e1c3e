# The full-screen menu strip: with window 0 in full screen and a menu bar, the strip shows
# while the pointer is at the top (frame 10's picture is compared with
# tests/golden/menu-strip.png; KAVRIN_UPDATE_GOLDEN=1 rewrites it), its menus can be chosen
# from, and it goes when the pointer leaves it.
# cmake -DASSETS=... -DDAZOZ=... -DKAVRIN=... -DSOURCE=tests/cli/menu_strip -DGOLDEN=tests/golden -DWORK=scratch -P menu_strip.cmake
file(REMOVE_RECURSE ${WORK})
set(ENV{KAVRIN_RUNTIME_DIR} "${WORK}/run")
file(MAKE_DIRECTORY ${WORK}/title)
file(COPY ${SOURCE}/title.cfg DESTINATION ${WORK}/title)
execute_process(COMMAND ${DAZOZ} ${SOURCE} ${WORK}/title RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dazoz failed:\n${err}")
endif()
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 30 --input ${SOURCE}/input.txt
                        --screenshot-every 10 ${WORK}/shots ${WORK}/title
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the menu strip title failed (${rc}):\n${err}")
endif()
file(READ ${WORK}/title/debuglog.txt log)
string(REGEX MATCHALL "menu [0-9]+ at frame [0-9]+" lines "${log}")
if(NOT "${lines}" STREQUAL "menu 8 at frame 14")
  message(FATAL_ERROR "menu commands seen: '${lines}', expected 'menu 8 at frame 14':\n${log}")
endif()
if("$ENV{KAVRIN_UPDATE_GOLDEN}" STREQUAL "1")
  file(COPY_FILE ${WORK}/shots/frame-000010.png ${GOLDEN}/menu-strip.png)
  message(STATUS "rewrote ${GOLDEN}/menu-strip.png")
else()
  execute_process(COMMAND ${ASSETS} --same ${WORK}/shots/frame-000010.png ${GOLDEN}/menu-strip.png
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the strip differs from ${GOLDEN}/menu-strip.png: ${err}(KAVRIN_UPDATE_GOLDEN=1 rewrites it)")
  endif()
endif()
