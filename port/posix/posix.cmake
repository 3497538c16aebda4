# The POSIX program: the core with the termios port layer.
sercon_core(sercon_core_posix ${PROJECT_SOURCE_DIR}/port/posix)

add_executable(sercon
  ${PROJECT_SOURCE_DIR}/driver/main.cpp
  ${PROJECT_SOURCE_DIR}/driver/platform_posix.cpp
  ${PROJECT_SOURCE_DIR}/driver/hosted.cpp
  ${PROJECT_SOURCE_DIR}/port/posix/port_posix.cpp)
target_compile_options(sercon PRIVATE ${SERCON_CORE_FLAGS})
target_link_libraries(sercon PRIVATE sercon_core_posix)

add_custom_command(TARGET sercon POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SERCON_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sercon> ${SERCON_DIST_DIR}/sercon)

include(GNUInstallDirs)
install(TARGETS sercon)
install(FILES ${PROJECT_SOURCE_DIR}/docs/sercon.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
