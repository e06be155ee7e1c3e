# The full-screen menu strip: with window 0 in full screen and a menu bar, the strip shows
# while the pointer is at the top (frame 10's picture is compared with
# tests/golden/menu-strip.png; KAVRIN_UPDATE_GOLDEN=1 rewrites it), its menus can be chosen
# from, and it goes when the pointer leaves it.
# cmake -DASSETS=... -DDAZOZ=... -DKAVRIN=... -DSOURCE=tests/cli/menu_strip -DGOLDEN=tests/golden -DWORK=scratch -P menu_strip.cmake
include(${CMAKE_CURRENT_LIST_DIR}/title_helpers.cmake)
kv_compile_cli_title()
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
kv_check_golden(${WORK}/shots/frame-000010.png menu-strip.png)
