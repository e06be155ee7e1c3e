# Installing and packaging: `cmake --install build --prefix PREFIX` puts the engine, the
# tools, the documentation, a desktop entry with its icon and the compiled demo title under
# PREFIX; `cpack` (in build/) makes a Debian package of the same files. docs/shipping.md says
# how an author ships a title with them.
include(GNUInstallDirs)

install(TARGETS kavrin dazoz kvpack kvsave RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES packaging/kavrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/kavrin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The demo title, ready to run: its pictures and sounds from demo_assets, its scripts compiled
# by dazoz and packed by kvpack, as scripts/demo makes it.
set(KAVRIN_DEMO_TITLE ${CMAKE_BINARY_DIR}/demo-title)
file(GLOB KAVRIN_DEMO_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/demo/*)
add_custom_command(OUTPUT ${KAVRIN_DEMO_TITLE}/data.kpf
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KAVRIN_DEMO_TITLE} ${CMAKE_BINARY_DIR}/demo-compiled
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KAVRIN_DEMO_TITLE}
  COMMAND demo_assets ${KAVRIN_DEMO_TITLE}
  COMMAND dazoz ${PROJECT_SOURCE_DIR}/examples/demo ${CMAKE_BINARY_DIR}/demo-compiled
  COMMAND kvpack create ${KAVRIN_DEMO_TITLE}/data.kpf ${CMAKE_BINARY_DIR}/demo-compiled
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/examples/demo/input.txt ${KAVRIN_DEMO_TITLE}/input.txt
  DEPENDS demo_assets dazoz kvpack ${KAVRIN_DEMO_SOURCES}
  COMMENT "Making the demo title (demo-title/)")
add_custom_target(demo_title ALL DEPENDS ${KAVRIN_DEMO_TITLE}/data.kpf)
install(DIRECTORY ${KAVRIN_DEMO_TITLE}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kavrin/demo)

set(CPACK_PACKAGE_NAME kavrin)
set(CPACK_PACKAGE_VENDOR "Kavrin")
set(CPACK_PACKAGE_CONTACT "Kavrin developers <kavrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Engine for 2D visual-novel titles, with its script compiler and pack tools")
set(CPACK_PACKAGE_DESCRIPTION "Kavrin runs visual-novel titles on Linux: kavrin (the engine), dazoz (the script compiler), kvpack (pack archives and packaged executables) and kvsave (save files), with the documentation and a demo title in /usr/share/kavrin/demo.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The shared libraries come from dpkg-shlibdeps; the fonts are what Japanese titles draw with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# FFmpeg is opened by the engine when a movie plays, not linked, so dpkg-shlibdeps does not see
# it: its packages are named here, by the major versions the engine was built against.
set(KAVRIN_OPENED_PACKAGES "")
foreach(module libavformat libavcodec libswscale libswresample libavutil)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_${module}_VERSION}")
  list(APPEND KAVRIN_OPENED_PACKAGES "${module}${major}")
endforeach()
# So are SDL 2, libtheora, libsndfile, libdbus, libspeechd, libEGL and libGLESv2, which the engine
# opens when a window, a clip, a WAV to convert, the tray or a portal dialog, the reading aid's
# voice or the GPU device first needs them (platform/library_table.h), by these sonames.
list(APPEND KAVRIN_OPENED_PACKAGES libsdl2-2.0-0 libtheora0 libsndfile1 libdbus-1-3 libspeechd2 libegl1 libgles2)
list(JOIN KAVRIN_OPENED_PACKAGES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipaexfont-gothic, fonts-ipaexfont-mincho")
set(CPACK_STRIP_FILES ON)
include(CPack)
