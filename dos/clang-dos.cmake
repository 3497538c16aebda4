# Toolchain of the DOS program's tree (dos/dos_program.cmake): clang in
# 16-bit mode (-m16: 32-bit code that runs in real mode on a 386 or
# later, by operand and address size prefixes), with no library but the
# project's own runtime in dos/, linked by ld.lld with dos/sercon_dos.ld.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(SERCON_DOS ON)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET i386-unknown-none)
endforeach()
# There is no C library to link a trial program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Freestanding code on our runtime's headers (dos/include); stdint.h,
# stddef.h and stdarg.h are clang's own.  No position-independent code,
# unwind tables or stack protector, none of which the runtime has; each
# function and object in a section of its own, so that the linker drops
# what nothing calls.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
  OUTPUT_VARIABLE sercon_clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE)
set(sercon_dos_flags "-m16 -march=i386 -ffreestanding -nostdinc \
-isystem ${CMAKE_CURRENT_LIST_DIR}/include -isystem ${sercon_clang_resources}/include \
-fno-pic -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables \
-fno-stack-protector -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${sercon_dos_flags}")
set(CMAKE_CXX_FLAGS_INIT "${sercon_dos_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")

# ld.lld links the objects alone, by the project's linker script.
find_program(SERCON_LLD ld.lld REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE
  "${SERCON_LLD} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
