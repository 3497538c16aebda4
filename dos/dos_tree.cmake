# The DOS program and the one file that carries it and the Windows program,
# as a part of a POSIX tree's build.  SERCON_DOS_DIR names the DOS tree
# (configured with dos/clang-dos.cmake, as scripts/build.sh does), which
# makes sercon_dos.exe and binds it into the Windows program as sercon.exe.
# This tree builds it after the Windows tree, so that a change in the core
# reaches both programs with one build here.
set(SERCON_DOS_DIR "" CACHE PATH
  "The DOS tree: sercon_dos.exe, and sercon.exe that carries both builds")
if(NOT SERCON_DOS_DIR)
  return()
endif()
if(NOT EXISTS "${SERCON_DOS_DIR}/CMakeCache.txt")
  if(NOT EXISTS "${SERCON_DOS_DIR}/sercon.exe")
    message(FATAL_ERROR "SERCON_DOS_DIR: no sercon.exe and no CMake tree in "
      "${SERCON_DOS_DIR} (configure the DOS tree first, with the toolchain "
      "file dos/clang-dos.cmake)")
  endif()
  return()  # programs built elsewhere: taken as they are
endif()

sercon_other_tree(sercon_dos ${SERCON_DOS_DIR}
  ${SERCON_DOS_DIR}/sercon_dos.exe ${SERCON_DOS_DIR}/sercon.exe)
if(TARGET sercon_win32)
  add_dependencies(sercon_dos sercon_win32)
endif()
