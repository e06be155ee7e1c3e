# Dialogs in a headless run: the input dialog (cut to its length), the edit dialog, the
# save-file and folder dialogs answered by --answer-text, then again with --answer cancel;
# the edit box typed into by --input, and its picture at frame 20 compared with
# tests/golden/edit-box.png (KAVRIN_UPDATE_GOLDEN=1 rewrites it).
# cmake -DASSETS=... -DDAZOZ=... -DKAVRIN=... -DSOURCE=tests/cli/dialogs -DGOLDEN=tests/golden -DWORK=scratch -P dialogs.cmake
include(${CMAKE_CURRENT_LIST_DIR}/title_helpers.cmake)
kv_compile_cli_title()
foreach(run "ok" "cancel")
  if(run STREQUAL "ok")
    set(answer yes)
    set(expected "name Bob 1\nedit 1 [Bobby]\npaths [Bobby] [Bobby]\ntyped [abcd]\n")
  else()
    set(answer cancel)
    set(expected "name Bob 1\nedit 0 []\npaths [] []\ntyped [abcd]\n")
  endif()
  execute_process(COMMAND ${KAVRIN} --headless --virtual-clock --frames 40 --input ${SOURCE}/input.txt
                          --answer ${answer} --answer-text Bobby --screenshot-every 20 ${WORK}/shots-${run} ${WORK}/title
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the dialogs title failed (${rc}):\n${err}")
  endif()
  foreach(line "input: New game: Your name?" "edit: 編集" "file dialog: 保存する場所を指定してください。" "folder dialog: Where?")
    string(FIND "${err}" "${line}" at)
    if(at LESS 0)
      message(FATAL_ERROR "stderr does not say '${line}':\n${err}")
    endif()
  endforeach()
  file(STRINGS ${WORK}/title/debuglog.txt lines REGEX "^(name|edit|paths|typed) ")
  string(REPLACE ";" "\n" got "${lines}")
  if(NOT "${got}\n" STREQUAL "${expected}")
    message(FATAL_ERROR "${run}: the dialogs gave\n${got}\nexpected\n${expected}")
  endif()
endforeach()
kv_check_golden(${WORK}/shots-ok/frame-000020.png edit-box.png)
