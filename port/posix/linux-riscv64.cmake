# The POSIX program for Debian's riscv64 (linux-cross.cmake).
set(SERCON_DEB_ARCH riscv64)
set(SERCON_CROSS_TRIPLET riscv64-linux-gnu)
set(SERCON_QEMU_ARCH riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
