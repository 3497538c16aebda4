# Part of the Windows tree: the test launcher that hands sercon.exe an
# inherited communication handle under Wine (tests/e2e/win32/wine_e2e.py).
add_executable(sercon_launcher ${CMAKE_CURRENT_LIST_DIR}/launcher.cpp)
target_link_options(sercon_launcher PRIVATE ${SERCON_WIN32_LINK_FLAGS})
set_target_properties(sercon_launcher PROPERTIES SUFFIX .exe)
