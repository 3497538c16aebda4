# The POSIX program for Debian's arm64 (linux-cross.cmake).
set(SERCON_DEB_ARCH arm64)
set(SERCON_CROSS_TRIPLET aarch64-linux-gnu)
set(SERCON_QEMU_ARCH aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
