# Menus driven by headless input: the title of tests/cli/menus opens a popup and window 0's
# menu bar; input.txt chooses items by caption and command number. The debug log shows each
# change of menu_command with the frame the script saw it in; the screenshots of frames 20
# (the popup with its submenu open, a separator, a disabled and a checked item) and 40 (the
# menu bar with an open menu) are compared with tests/golden/menu-popup.png and menu-bar.png.
# KAVRIN_UPDATE_GOLDEN=1 in the environment rewrites the expected images instead.
# cmake -DASSETS=... -DDAZOZ=... -DKAVRIN=... -DSOURCE=tests/cli/menus -DGOLDEN=tests/golden -DWORK=scratch -P menus.cmake
include(${CMAKE_CURRENT_LIST_DIR}/title_helpers.cmake)
kv_compile_cli_title()
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 60 --input ${SOURCE}/input.txt
                        --screenshot-every 20 ${WORK}/shots ${WORK}/title
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the menu title failed (${rc}):\n${err}")
endif()
file(READ ${WORK}/title/debuglog.txt log)
string(REGEX MATCHALL "menu [0-9]+ at frame [0-9]+" lines "${log}")
set(expected "menu 104 at frame 25;menu 9 at frame 45;menu 0 at frame 55")
string(REGEX MATCHALL "click at frame [0-9]+" clicks "${log}")
if(NOT "${clicks}" STREQUAL "click at frame 57")
  message(FATAL_ERROR "clicks seen by the scripts: '${clicks}', expected only the one of frame 57:\n${log}")
endif()
if(NOT "${lines}" STREQUAL "${expected}")
  message(FATAL_ERROR "menu commands seen: '${lines}', expected '${expected}':\n${log}")
endif()
foreach(pair "shots/frame-000020.png=menu-popup.png" "shots/frame-000040.png=menu-bar.png")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 got)
  list(GET pair 1 want)
  kv_check_golden(${WORK}/${got} ${want})
endforeach()
