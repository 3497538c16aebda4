# The POSIX program for Debian's armhf (linux-cross.cmake).
set(SERCON_DEB_ARCH armhf)
set(SERCON_CROSS_TRIPLET arm-linux-gnueabihf)
set(SERCON_QEMU_ARCH arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
