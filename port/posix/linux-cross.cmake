# Cross-builds the POSIX program for Linux on another processor with
# Debian's cross compilers (g++-<triplet>), included by the toolchain file
# of each architecture, which sets SERCON_CROSS_TRIPLET, SERCON_DEB_ARCH
# and CMAKE_SYSTEM_PROCESSOR first.  Programs built here run under QEMU's
# user mode with the cross libraries as their root, for the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${SERCON_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SERCON_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SERCON_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR
  qemu-${SERCON_QEMU_ARCH}-static -L /usr/${SERCON_CROSS_TRIPLET})
# The package's Architecture, the name Debian gives the processor.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SERCON_DEB_ARCH})
