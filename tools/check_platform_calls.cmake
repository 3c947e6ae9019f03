# Fails when code above the support layer calls a function of the platform
# layer (platform::Name(...)) that is not on the lists below: a call that
# touches a file or a directory goes through the Platform object
# (support/platform_calls.h), which the dry run and the fault-injecting
# tests wrap, so that they see it too. Fails as well when code above the
# support layer prints past the console's printer of a run
# (driver/console_report.cpp; driver/main.cpp for help, version and usage):
# a run tells its report, and only a printer writes.
#   cmake -DSOURCE_DIR=<root> -P tools/check_platform_calls.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Process set-up, signals, the console, users and groups, descriptor
# counts, and failures as values: no file is touched. This thread's last
# failure (LastFailureNote and its like) is not on the list: above the
# support layer a reason travels with the result of the call that failed.
set(allowed
  Abort BecomeUser CodeOfErrno EffectiveUserId ErrnoNameOf FailedWith FailureOfErrno FreeDescriptors GiveLargeBlocksBack GroupName
  IgnoreSignalsOfFailedWrites InGroups IsLasting IsMissingName IsNothingThere IsOutOfResources IsRefusedByDirectory
  MonotonicSeconds NulNameResult OpenFileLimit RaiseOpenFileLimit ReasonOf ReserveDescriptors RunningAsRoot SayWhenStopped
  StandardStreamsDiffer StderrTerminalColumns UsableProcessors UserHasEntry UserName WriteStderr WriteStdout)
# The console's: only its printers call them.
set(console_calls SayWhenStopped StandardStreamsDiffer StderrTerminalColumns WriteStderr WriteStdout)
set(printers driver/console_report.cpp driver/main.cpp)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/driver/*.cpp ${SOURCE_DIR}/driver/*.h
  ${SOURCE_DIR}/convert/*.cpp ${SOURCE_DIR}/convert/*.h
  ${SOURCE_DIR}/commit/*.cpp ${SOURCE_DIR}/commit/*.h)
set(found "")
foreach(source IN LISTS sources)
  file(READ ${SOURCE_DIR}/${source} text)
  if(NOT source IN_LIST printers)
    if(text MATCHES "#include \"support/console.h\"")
      list(APPEND found "${source}: includes support/console.h, the console's print functions")
    endif()
  endif()
  string(REGEX MATCHALL "platform::[A-Z][A-Za-z0-9]*\\(" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^platform::([A-Za-z0-9]+)\\($" "\\1" name "${call}")
    if(name IN_LIST console_calls AND NOT source IN_LIST printers)
      list(APPEND found "${source}: platform::${name}, which only the console's printer calls")
      continue()
    endif()
    if(name IN_LIST allowed)
      continue()
    endif()
    list(APPEND found "${source}: platform::${name}")
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "File calls past the Platform object (route them through support/platform_calls.h), "
                      "or console output past the run's report (driver/run_report.h):\n  ${lines}")
endif()
