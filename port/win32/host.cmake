# The Windows layer and the Windows build's driver pieces, built on the host
# against the scripted Win32 of fake_win32.cpp, for the unit tests in
# tests/port/win32.

set(SERCON_WIN32_DIR ${PROJECT_SOURCE_DIR}/port/win32)

sercon_core(sercon_core_win32_host ${SERCON_WIN32_DIR})
target_include_directories(sercon_core_win32_host PUBLIC ${SERCON_WIN32_DIR}/host)

add_library(fake_win32 STATIC ${SERCON_WIN32_DIR}/fake_win32.cpp)
target_include_directories(fake_win32 PUBLIC ${SERCON_WIN32_DIR} ${SERCON_WIN32_DIR}/host)

add_library(sercon_win32_host STATIC
  ${SERCON_WIN32_DIR}/port_win32.cpp
  ${PROJECT_SOURCE_DIR}/driver/build_win32.cpp
  ${PROJECT_SOURCE_DIR}/driver/hosted.cpp)
target_compile_options(sercon_win32_host PRIVATE ${SERCON_CORE_FLAGS})
target_link_libraries(sercon_win32_host PUBLIC sercon_core_win32_host fake_win32)
