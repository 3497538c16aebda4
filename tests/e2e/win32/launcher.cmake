# What the Windows tree builds of the tests: the launcher that hands
# sercon.exe an inherited communication handle under Wine (wine_e2e.py
# beside it), put beside sercon.exe, where the Wine tests look for it.
add_executable(sercon_launcher ${CMAKE_CURRENT_LIST_DIR}/launcher.cpp)
target_link_options(sercon_launcher PRIVATE ${SERCON_WIN32_LINK_FLAGS})
set_target_properties(sercon_launcher PROPERTIES SUFFIX .exe
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
