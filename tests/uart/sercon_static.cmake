# sercon linked statically, for a guest that has no C library of its own:
# the same sources as the shipped program.
get_target_property(sercon_sources sercon SOURCES)
add_executable(sercon_static ${sercon_sources})
target_include_directories(sercon_static PRIVATE ${SERCON_POSIX_PORT_INCLUDES})
target_compile_options(sercon_static PRIVATE ${SERCON_CORE_FLAGS})
target_link_libraries(sercon_static PRIVATE sercon_posix_platform)
target_link_options(sercon_static PRIVATE -static)
