# The Windows program as a part of a POSIX tree's build.  SERCON_WIN32_EXE
# names the cross-built sercon.exe that the Wine tests run and the DOS build
# is bound into.  Where it lies in a tree of its own (the mingw-w64 tree
# that scripts/build.sh configures), this tree builds that tree first, so
# that a change in the core reaches sercon.exe with one build here.
set(SERCON_WIN32_EXE "" CACHE FILEPATH
  "The cross-built sercon.exe, for the Wine tests and the one file")
if(NOT SERCON_WIN32_EXE)
  return()
endif()

get_filename_component(SERCON_WIN32_TREE "${SERCON_WIN32_EXE}" DIRECTORY)
if(NOT EXISTS "${SERCON_WIN32_TREE}/CMakeCache.txt")
  if(NOT EXISTS "${SERCON_WIN32_EXE}")
    message(FATAL_ERROR "SERCON_WIN32_EXE: no file ${SERCON_WIN32_EXE} and no CMake "
      "tree in ${SERCON_WIN32_TREE} (configure the Windows tree first)")
  endif()
  return()  # a program built elsewhere: taken as it is
endif()

sercon_other_tree(sercon_win32 ${SERCON_WIN32_TREE} ${SERCON_WIN32_EXE})
