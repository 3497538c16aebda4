# The Windows console program, sercon.exe.

# One place for the link flags: a static runtime, so that sercon.exe needs
# no DLL beyond the system's.  Whoever puts the DOS build in as the DOS
# stub adds its options here.
set(SERCON_WIN32_LINK_FLAGS -static -static-libgcc -static-libstdc++ -s)
# The first section starts at the section alignment; 32 KB leaves room in
# front of it for the DOS build (dos/bind_stub.py, some 18 KB) and the PE
# headers, with room for the DOS build to grow.
list(APPEND SERCON_WIN32_LINK_FLAGS -Wl,--section-alignment,0x8000)

set(SERCON_WIN32_DIR ${PROJECT_SOURCE_DIR}/port/win32)

sercon_core(sercon_core_win32 ${SERCON_WIN32_DIR})
target_include_directories(sercon_core_win32 PUBLIC ${SERCON_WIN32_DIR}/system)

add_executable(sercon
  ${PROJECT_SOURCE_DIR}/driver/main.cpp
  ${PROJECT_SOURCE_DIR}/driver/port_taking_hosted.cpp
  ${PROJECT_SOURCE_DIR}/driver/platform_win32.cpp
  ${PROJECT_SOURCE_DIR}/driver/platform_unwatched.cpp
  ${SERCON_WIN32_DIR}/port_win32.cpp
  ${SERCON_WIN32_DIR}/port_failures.cpp)
target_compile_options(sercon PRIVATE ${SERCON_CORE_FLAGS})
target_link_libraries(sercon PRIVATE sercon_core_win32 user32 kernel32 advapi32)
target_link_options(sercon PRIVATE ${SERCON_WIN32_LINK_FLAGS})
set_target_properties(sercon PROPERTIES SUFFIX .exe)
