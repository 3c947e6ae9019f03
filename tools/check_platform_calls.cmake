# Fails when code above the support layer calls a function of the platform
# layer (platform::Name(...)) that is not on the lists below: a call that
# touches a file or a directory goes through the Platform object
# (support/platform_calls.h), which the dry run and the fault-injecting
# tests wrap, so that they see it too.
#   cmake -DSOURCE_DIR=<root> -P tools/check_platform_calls.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Process set-up, signals, the console, users and groups, descriptor
# counts, and the classifiers of the last failure: no file is touched.
set(allowed
  Abort BecomeUser EffectiveUserId ForgetLastFailure FreeDescriptors GroupName IgnoreSignalsOfFailedWrites InGroups
  IsOutOfResources KeptAsLastFailure LastFailureIsLasting LastFailureIsMissingName LastFailureIsNothingThere
  LastFailureIsRefusedByDirectory LastFailureNote LastFailureReason MonotonicSeconds OpenFileLimit RaiseOpenFileLimit
  ReasonOf RunningAsRoot SayWhenStopped StandardStreamsDiffer StderrTerminalColumns UsableProcessors UserHasEntry
  UserName WriteStderr WriteStdout)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/driver/*.cpp ${SOURCE_DIR}/driver/*.h
  ${SOURCE_DIR}/convert/*.cpp ${SOURCE_DIR}/convert/*.h
  ${SOURCE_DIR}/commit/*.cpp ${SOURCE_DIR}/commit/*.h)
set(found "")
foreach(source IN LISTS sources)
  file(READ ${SOURCE_DIR}/${source} text)
  string(REGEX MATCHALL "platform::[A-Z][A-Za-z0-9]*\\(" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^platform::([A-Za-z0-9]+)\\($" "\\1" name "${call}")
    if(name IN_LIST allowed)
      continue()
    endif()
    list(APPEND found "${source}: platform::${name}")
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "File calls past the Platform object (route them through support/platform_calls.h):\n  ${lines}")
endif()
