# The DOS program's tree (configured with dos/clang-dos.cmake): the core
# and the FOSSIL port layer on this folder's runtime as one 64 KB segment,
# linked by ld.lld into sercon_dos.elf (and its map, sercon_dos.map), which
# objcopy writes out by load address as sercon_dos.exe; then bound as the
# DOS stub of the Windows program SERCON_WIN32_EXE into sercon.exe.
enable_language(ASM)
set(SERCON_WIN32_EXE "" CACHE FILEPATH
  "The Windows program that the DOS program is bound into as its DOS stub")
if(NOT SERCON_WIN32_EXE)
  message(FATAL_ERROR "The DOS tree needs SERCON_WIN32_EXE, the Windows program "
    "that the DOS program is bound into")
endif()
find_program(SERCON_OBJCOPY NAMES objcopy llvm-objcopy REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# One segment holds code, data and stack, whatever the build type.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Os>)

set(dos ${PROJECT_SOURCE_DIR}/dos)
set(out ${PROJECT_BINARY_DIR})
include(${PROJECT_SOURCE_DIR}/port/fossil/fossil.cmake)
sercon_core(sercon_core_dos ${SERCON_FOSSIL_DIR})

# Named apart from sercon_dos.exe, which would otherwise stand for it.
add_executable(sercon_dos_elf
  ${dos}/start.S ${dos}/start.cpp ${dos}/dos_calls.cpp ${dos}/stdio.cpp
  ${dos}/format.cpp ${dos}/string.cpp
  ${PROJECT_SOURCE_DIR}/driver/main.cpp
  ${SERCON_FOSSIL_SOURCES}
  ${SERCON_FOSSIL_DIR}/dos_seam_dos.cpp)
target_compile_options(sercon_dos_elf PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${SERCON_CORE_FLAGS}>)
target_link_libraries(sercon_dos_elf PRIVATE sercon_core_dos)
target_link_options(sercon_dos_elf PRIVATE
  -T ${dos}/sercon_dos.ld --gc-sections -Map=${out}/sercon_dos.map)
set_target_properties(sercon_dos_elf PROPERTIES OUTPUT_NAME sercon_dos SUFFIX .elf
  LINK_DEPENDS ${dos}/sercon_dos.ld)

# lld lays out the ELF image; objcopy writes it by load address, which
# puts the MZ header in front of the code that runs at offset 0.
add_custom_command(OUTPUT ${out}/sercon_dos.exe
  COMMAND ${SERCON_OBJCOPY} -O binary $<TARGET_FILE:sercon_dos_elf> ${out}/sercon_dos.exe
  DEPENDS sercon_dos_elf
  COMMENT "Writing the DOS program sercon_dos.exe"
  VERBATIM)
add_custom_command(OUTPUT ${out}/sercon.exe
  COMMAND ${Python3_EXECUTABLE} ${dos}/bind_stub.py ${out}/sercon_dos.exe
          ${SERCON_WIN32_EXE} ${out}/sercon.exe
  DEPENDS ${out}/sercon_dos.exe ${dos}/bind_stub.py ${SERCON_WIN32_EXE}
  COMMENT "Binding the DOS program into ${SERCON_WIN32_EXE} as sercon.exe"
  VERBATIM)
add_custom_target(sercon_one_file ALL DEPENDS ${out}/sercon_dos.exe ${out}/sercon.exe)
