# The DOS program and the one file that carries it and the Windows program,
# as a part of a POSIX tree's build: dos/compile.sh makes both into
# SERCON_DOS_DIR, binding the DOS program into SERCON_WIN32_EXE, whenever a
# source it compiles, its list (core.txt), the version or the Windows
# program has changed.
set(SERCON_DOS_DIR "" CACHE PATH
  "Folder for the DOS build: sercon_dos.exe, and sercon.exe that carries both builds")
if(NOT SERCON_DOS_DIR)
  return()
endif()
if(NOT SERCON_WIN32_EXE)
  message(FATAL_ERROR "SERCON_DOS_DIR needs SERCON_WIN32_EXE, the Windows build "
    "that dos/compile.sh binds the DOS build into")
endif()

# Every file the DOS build may read, so that a new header counts too.
file(GLOB_RECURSE dos_inputs CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/dos/*.cpp ${PROJECT_SOURCE_DIR}/dos/*.h
  ${PROJECT_SOURCE_DIR}/dos/*.S ${PROJECT_SOURCE_DIR}/dos/*.ld
  ${PROJECT_SOURCE_DIR}/dos/*.py ${PROJECT_SOURCE_DIR}/dos/*.sh
  ${PROJECT_SOURCE_DIR}/driver/* ${PROJECT_SOURCE_DIR}/line/*
  ${PROJECT_SOURCE_DIR}/output/*
  ${PROJECT_SOURCE_DIR}/port/fossil/*)
file(GLOB port_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/port/*.h)

set(dos_programs ${SERCON_DOS_DIR}/sercon_dos.exe ${SERCON_DOS_DIR}/sercon.exe)
add_custom_command(OUTPUT ${dos_programs}
  COMMAND ${CMAKE_COMMAND} -E env "SERCON_CONTACT=${SERCON_CONTACT}"
          sh ${PROJECT_SOURCE_DIR}/dos/compile.sh ${SERCON_DOS_DIR} ${SERCON_WIN32_EXE}
  DEPENDS ${dos_inputs} ${port_headers} ${PROJECT_SOURCE_DIR}/core.txt
          ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${SERCON_WIN32_EXE}
  COMMENT "Building the DOS program and the one file into ${SERCON_DOS_DIR}"
  VERBATIM)
add_custom_target(sercon_dos ALL DEPENDS ${dos_programs})
if(TARGET sercon_win32)
  add_dependencies(sercon_dos sercon_win32)
endif()
