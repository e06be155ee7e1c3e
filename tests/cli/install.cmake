# Installs the build into a scratch DESTDIR and uses the installed files only: the installed
# dazoz compiles examples/counting, the installed kavrin runs it headless, and the installed
# kavrin checks the installed demo title. Also looks for the documentation and desktop entry.
# cmake -DBUILD=build -DSOURCE=examples/counting -DWORK=scratch -P install.cmake
file(REMOVE_RECURSE ${WORK})
set(root ${WORK}/root)
set(ENV{KAVRIN_RUNTIME_DIR} "${WORK}/run")
set(ENV{DESTDIR} ${root})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
unset(ENV{DESTDIR})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()
foreach(f bin/kavrin bin/dazoz bin/kvpack bin/kvsave share/doc/kavrin/README.md share/doc/kavrin/checking.md
          share/doc/kavrin/shipping.md share/applications/kavrin.desktop
          share/icons/hicolor/scalable/apps/kavrin.svg share/kavrin/demo/data.kpf)
  if(NOT EXISTS ${root}/usr/${f})
    message(FATAL_ERROR "not installed: /usr/${f}")
  endif()
endforeach()

execute_process(COMMAND ${root}/usr/bin/dazoz ${SOURCE} ${WORK}/counting RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed dazoz failed (${rc}):\n${err}")
endif()
execute_process(COMMAND ${root}/usr/bin/kavrin --headless --virtual-clock --frames 100 ${WORK}/counting
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed kavrin failed (${rc}):\n${err}")
endif()
file(STRINGS ${WORK}/counting/debuglog.txt lines REGEX "^10! = ")
if(NOT lines STREQUAL "10! = 3628800")
  message(FATAL_ERROR "the installed kavrin did not run the title: debuglog.txt has '${lines}'")
endif()

execute_process(COMMAND ${root}/usr/bin/kavrin --check ${root}/usr/share/kavrin/demo
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "the installed demo does not pass the checker (${rc}):\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
