# The POSIX program: the core with the termios port layer.  The core and
# the driver's POSIX pieces are built once, for the program and for the
# tests that run them over the fake port.

# 64-bit file offsets and inode numbers on 32-bit systems too (armhf): a
# directory whose entries have large inode numbers (a big file system)
# otherwise reads as empty, readdir() failing with EOVERFLOW.
add_compile_definitions(_FILE_OFFSET_BITS=64)
sercon_core(sercon_core_posix ${PROJECT_SOURCE_DIR}/port/posix)

set(SERCON_POSIX_DRIVER_SOURCES
  ${PROJECT_SOURCE_DIR}/driver/platform_posix.cpp
  ${PROJECT_SOURCE_DIR}/driver/keyboard_posix.cpp
  ${PROJECT_SOURCE_DIR}/driver/console_posix.cpp
  ${PROJECT_SOURCE_DIR}/driver/port_taking_hosted.cpp)
add_library(sercon_posix_platform OBJECT ${SERCON_POSIX_DRIVER_SOURCES})
target_compile_options(sercon_posix_platform PRIVATE ${SERCON_CORE_FLAGS})
target_link_libraries(sercon_posix_platform PUBLIC sercon_core_posix)

# The port layer; the kernel's own termios record where the system has it,
# before the classic one.
set(posix_dir ${PROJECT_SOURCE_DIR}/port/posix)
set(network_dir ${PROJECT_SOURCE_DIR}/port/network)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(line_forms_source ${posix_dir}/line_state_linux.cpp)
else()
  set(line_forms_source ${posix_dir}/line_state_other.cpp)
endif()
set(SERCON_POSIX_PORT_SOURCES
  ${posix_dir}/port_kinds.cpp
  ${posix_dir}/port_open.cpp
  ${posix_dir}/port_send.cpp
  ${posix_dir}/port_read.cpp
  ${posix_dir}/line_settings.cpp
  ${posix_dir}/line_state.cpp
  ${posix_dir}/line_state_termios.cpp
  ${line_forms_source}
  ${posix_dir}/posix_waits.cpp
  ${posix_dir}/port_failures.cpp
  ${network_dir}/network_connect.cpp
  ${network_dir}/network_requests.cpp
  ${network_dir}/port_network.cpp
  ${network_dir}/telnet_protocol.cpp
  ${network_dir}/com_port_option.cpp)
# The port layer's own headers: its tty files and its room for the ports
# on the network.
set(SERCON_POSIX_PORT_INCLUDES ${posix_dir} ${network_dir})

add_executable(sercon
  ${PROJECT_SOURCE_DIR}/driver/main.cpp
  ${SERCON_POSIX_PORT_SOURCES}
  ${posix_dir}/port_list.cpp)
target_include_directories(sercon PRIVATE ${SERCON_POSIX_PORT_INCLUDES})
target_compile_options(sercon PRIVATE ${SERCON_CORE_FLAGS})
target_link_libraries(sercon PRIVATE sercon_posix_platform)

configure_file(${PROJECT_SOURCE_DIR}/docs/sercon.1.in docs/sercon.1 @ONLY)

include(GNUInstallDirs)
install(TARGETS sercon)
# Its man page, documents and completion, and the Debian package.
include(${PROJECT_SOURCE_DIR}/packaging/package.cmake)
