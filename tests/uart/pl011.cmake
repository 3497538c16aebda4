# sercon on a real arm64 kernel: Debian's arm64 kernel in qemu-system-aarch64
# (-M virt, TCG), the program on the machine's PL011 (test_pl011.py says
# how).  Included by the arm64 cross tree, whose other tests run under
# QEMU's user mode and so never meet the kernel's termios2, TIOCSBRK or
# TIOCGEXCL.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(SERCON_QEMU_AARCH64 qemu-system-aarch64)
if(NOT SERCON_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-system-aarch64 not found: scripts/install-deps.sh "
    "installs it (qemu-system-arm)")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/sercon_static.cmake)

set(arm64_dir ${CMAKE_CURRENT_BINARY_DIR}/arm64)
add_test(NAME pl011_kernel
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fetch_arm64.sh ${arm64_dir})
set_tests_properties(pl011_kernel PROPERTIES FIXTURES_SETUP pl011_kernel
  TIMEOUT 600)
add_test(NAME pl011_lines
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_pl011.py
    qemu=${SERCON_QEMU_AARCH64} kernel=${arm64_dir}/kernel
    busybox=${arm64_dir}/busybox sercon=$<TARGET_FILE:sercon_static>)
set_tests_properties(pl011_lines PROPERTIES FIXTURES_REQUIRED pl011_kernel
  TIMEOUT 900 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;SERCON_VERSION=${PROJECT_VERSION}")
