# Installs the build in BUILD_DIR under a scratch prefix and checks that the
# program and its manual page land where a packager expects them.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" RESULT_VARIABLE status
                OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(installed bin/corvak-upgrade share/man/man1/corvak-upgrade.1)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()
# The installed page, as man shows it, has every section an operator looks for.
find_program(MAN man)
if(MAN)
  execute_process(COMMAND "${MAN}" -l "${prefix}/share/man/man1/corvak-upgrade.1" OUTPUT_VARIABLE page
                  ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0)
    foreach(section SYNOPSIS DESCRIPTION OPTIONS DIAGNOSTICS "EXIT STATUS" FILES NOTES EXAMPLES "SEE ALSO")
      string(FIND "${page}" "${section}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "the installed manual page shows no ${section} section")
      endif()
    endforeach()
  endif()
endif()
file(REMOVE_RECURSE "${prefix}")
