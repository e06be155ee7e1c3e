# The demo title end to end: writes its pictures, compiles it with dazoz, runs it headless on
# the virtual clock with the clicks of examples/demo/input.txt (frame 90 shows the message
# window's second line, frame 180 brings the choice, frame 205 chooses the first answer and
# continues to the second scene, frame 260 ends the demo as the music fades out) and compares
# window 0's picture with the expected images in tests/golden: frame 40 (the first scene, sprites
# moved by their tasks, the message window typing its Japanese line), frame 80 (the Japanese
# line complete, the click marker), frame 120 (the English line being typed), frame 200 (the
# choice, the first answer under the pointer) and the last picture (the blend modes). A shorter
# run answers the choice with the key 2. The debug log must show
# that the clicks were taken in those frames, and the capture of the sound (--audio-out) must
# show the music fading in, the first click and the fade-out (demo_assets --heard). The fonts
# are those of tests/text/fonts.conf (FONTCONFIG_FILE), so the text is the same on every
# machine. The run prints the peak resident memory and the time to the first presented frame
# (--figures).
# A third run opens the right-click menu (examples/demo/menu_input.txt): Save, then Quit answered
# yes; frame 42 shows the open menu (demo-menu.png).
# KAVRIN_UPDATE_GOLDEN=1 in the environment rewrites the expected images instead.
# cmake -DASSETS=... -DDAZOZ=... -DKAVRIN=... -DSOURCE=examples/demo -DGOLDEN=tests/golden -DWORK=scratch -P demo_golden.cmake
include(${CMAKE_CURRENT_LIST_DIR}/title_helpers.cmake)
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
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 340 --input ${SOURCE}/input.txt --audio-out ${WORK}/heard.wav
                        --screenshot-every 40 ${WORK}/shots --screenshot ${WORK}/final.png --figures ${WORK}/title
                RESULT_VARIABLE rc OUTPUT_VARIABLE figures ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo failed (${rc}):\n${err}")
endif()
# What the whole run with music and text cost (--figures); printed, not checked.
string(REGEX MATCH "peak resident memory [0-9.]+ MB" peak "${figures}")
string(REGEX MATCH "first frame presented [0-9]+ ms" first "${figures}")
message(STATUS "demo: ${peak} (goal: under 40 MB); ${first} after the process started (loose title)")
# What was heard: the music fades in, the first click clicks, the music fades out at the end.
execute_process(COMMAND ${ASSETS} --heard ${WORK}/heard.wav RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo did not sound right:\n${out}${err}")
endif()
file(READ ${WORK}/title/debuglog.txt log)
foreach(line "demo: chose 1 at frame 205" "demo: scene 2 at frame 205" "demo: the end at frame 260")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "debuglog.txt lacks '${line}':\n${log}")
  endif()
endforeach()
# The demo saved its progress at each scene; started with the game argument "continue" it
# loads save/progress.sd and goes straight on with the second scene.
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 20 ${WORK}/title continue
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo failed to continue (${rc}):\n${err}")
endif()
file(READ ${WORK}/title/debuglog.txt log)
foreach(line "demo: continued at scene 2, saved 2 times" "demo: scene 2 at frame ")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "debuglog.txt of the continued demo lacks '${line}':\n${log}")
  endif()
endforeach()
# With the game argument "intro" the demo opens with its Theora clip: after one second the
# layer shows picture 30 (the light bar lifts the pixel the script reads well above the dark
# gradient), and the clip's two seconds end before the title scene begins. Frame 30 of that run
# shows the clip half a second in (demo-intro.png).
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 140 --screenshot-every 30 ${WORK}/intro-shots
                        ${WORK}/title intro
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo failed with its intro (${rc}):\n${err}")
endif()
file(READ ${WORK}/title/debuglog.txt log)
string(REGEX MATCH "demo: the intro at frame [0-9]+ shows ([0-9]+)" seen "${log}")
if(NOT seen OR CMAKE_MATCH_1 LESS 6000000 OR NOT log MATCHES "demo: the intro ended at frame")
  message(FATAL_ERROR "the intro clip did not play:\n${log}")
endif()
# The choice answered with the key 2 instead of a click: the second answer, whose swatches stand
# along the top of the second scene.
file(WRITE ${WORK}/second.txt "90 mouse 320 240\n90 button 1 down\n92 button 1 up\n180 button 1 down\n182 button 1 up\n190 key 50 down\n191 key 50 up\n")
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 250 --input ${WORK}/second.txt ${WORK}/title
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo's second-answer run failed (${rc}):\n${err}")
endif()
file(READ ${WORK}/title/debuglog.txt log)
if(NOT log MATCHES "demo: chose 2 at frame 190")
  message(FATAL_ERROR "the key 2 did not choose the second answer:\n${log}")
endif()
# The right-click menu (examples/demo/menu_input.txt): Save from the menu, then Quit, answered yes.
execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 100 --input ${SOURCE}/menu_input.txt --answer yes
                        --screenshot-every 42 ${WORK}/menu-shots ${WORK}/title
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the demo's menu run failed (${rc}):\n${err}")
endif()
file(READ ${WORK}/title/debuglog.txt log)
foreach(line "demo: saved from the menu" "demo: quit from the menu")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "debuglog.txt of the menu run lacks '${line}':\n${log}")
  endif()
endforeach()
set(pairs "menu-shots/frame-000042.png=demo-menu.png" "shots/frame-000040.png=demo-40.png" "shots/frame-000080.png=demo-80.png" "shots/frame-000120.png=demo-120.png"
          "shots/frame-000200.png=demo-choice.png"
          "final.png=demo.png" "intro-shots/frame-000030.png=demo-intro.png")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 got)
  list(GET pair 1 want)
  kv_check_golden(${WORK}/${got} ${want})
endforeach()
