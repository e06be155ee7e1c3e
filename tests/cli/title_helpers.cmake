# What the headless title scripts share (included by menus, menu_strip, dialogs and demo_golden.cmake).
# They are run with -DASSETS, -DDAZOZ, -DSOURCE, -DGOLDEN and -DWORK.

# A fresh ${WORK}/title compiled by dazoz from ${SOURCE}, with its title.cfg.
function(kv_compile_cli_title)
  file(REMOVE_RECURSE ${WORK})
  set(ENV{KAVRIN_RUNTIME_DIR} "${WORK}/run")
  file(MAKE_DIRECTORY ${WORK}/title)
  file(COPY ${SOURCE}/title.cfg DESTINATION ${WORK}/title)
  execute_process(COMMAND ${DAZOZ} ${SOURCE} ${WORK}/title RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dazoz failed:\n${err}")
  endif()
endfunction()

# Compares the screenshot `shot` with ${GOLDEN}/`golden`; KAVRIN_UPDATE_GOLDEN=1 in the
# environment rewrites the golden picture instead.
function(kv_check_golden shot golden)
  if("$ENV{KAVRIN_UPDATE_GOLDEN}" STREQUAL "1")
    file(COPY_FILE ${shot} ${GOLDEN}/${golden})
    message(STATUS "rewrote ${GOLDEN}/${golden}")
    return()
  endif()
  execute_process(COMMAND ${ASSETS} --same ${shot} ${GOLDEN}/${golden} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${shot} differs from ${GOLDEN}/${golden}: ${err}(KAVRIN_UPDATE_GOLDEN=1 rewrites it)")
  endif()
endfunction()
