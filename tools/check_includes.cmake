# Fails when a program source other than the platform layer includes an
# operating-system header: only the platform layer's sources
# (support/platform_*.cpp) and its walk make system calls. The C++ standard library's headers (no extension) and the
# compiler's instruction-set header are not the system's, nor are the
# headers of the libraries the build takes.
#   cmake -DSOURCE_DIR=<root> -P tools/check_includes.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(platform_sources support/platform_entries.cpp support/platform_files.cpp support/platform_owners.cpp
  support/platform_process.cpp support/platform_processes.cpp support/platform_walk.cpp)
set(compiler_headers immintrin.h)
# Libraries of Debian's that the build takes (header-only): no system calls.
set(library_headers nlohmann/json.hpp)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/driver/*.cpp ${SOURCE_DIR}/driver/*.h
  ${SOURCE_DIR}/convert/*.cpp ${SOURCE_DIR}/convert/*.h
  ${SOURCE_DIR}/commit/*.cpp ${SOURCE_DIR}/commit/*.h
  ${SOURCE_DIR}/records/*.cpp ${SOURCE_DIR}/records/*.h
  ${SOURCE_DIR}/support/*.cpp ${SOURCE_DIR}/support/*.h)
set(found "")
foreach(source IN LISTS sources)
  if(source IN_LIST platform_sources)
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" header "${line}")
    if(header MATCHES "^[a-z_]+$" OR header IN_LIST compiler_headers OR header IN_LIST library_headers)
      continue()
    endif()
    list(APPEND found "${source}: <${header}>")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "Operating-system headers outside the platform layer:\n  ${lines}")
endif()
