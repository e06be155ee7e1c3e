# The script compiler's output depends on its input only: dazoz compiles the
# fixture in tests/dazoz/determinism in a process of its own, and every file it
# writes must have the SHA-256 digest recorded in expected.sha256 there (the
# format of sha256sum, so `sha256sum -c` reads it too).
#
# When a change of the compiled output is intended (a new command in the
# catalogue, a format change), refresh the digests and commit them with it:
#   cmake -DDAZOZ=build/dazoz -DSOURCE=tests/dazoz/determinism -DWORK=/tmp/det -DREFRESH=ON \
#         -P tests/cli/dazoz_determinism.cmake
# cmake -DDAZOZ=... -DSOURCE=tests/dazoz/determinism -DWORK=scratch [-DREFRESH=ON] -P dazoz_determinism.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${DAZOZ} ${SOURCE} ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dazoz failed on the fixture:\n${err}")
endif()
file(GLOB written RELATIVE ${WORK} ${WORK}/kvbin/*)
list(SORT written)
set(digests "")
foreach(name IN LISTS written)
  file(SHA256 ${WORK}/${name} sum)
  string(APPEND digests "${sum}  ${name}\n")
endforeach()
if(REFRESH)
  file(WRITE ${SOURCE}/expected.sha256 "${digests}")
  message(STATUS "wrote ${SOURCE}/expected.sha256")
  return()
endif()
file(READ ${SOURCE}/expected.sha256 expected)
if(NOT digests STREQUAL expected)
  message(FATAL_ERROR "the compiled fixture differs from tests/dazoz/determinism/expected.sha256\n"
                      "written:\n${digests}expected:\n${expected}"
                      "(refresh the digests as the head of tests/cli/dazoz_determinism.cmake says when the change is intended)")
endif()
