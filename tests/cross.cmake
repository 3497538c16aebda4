# GoogleTest for the target of a cross tree, built from Debian's sources
# (googletest: /usr/src/googletest), whose own build gives its targets the
# names that find_package gives a native tree (GTest::gtest_main ...).  The tests run under CMAKE_CROSSCOMPILING_EMULATOR
# (QEMU's user mode), which ctest and gtest_discover_tests put before each
# program of this tree.
set(SERCON_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest's sources, built for the target of a cross tree")
if(NOT EXISTS ${SERCON_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${SERCON_GOOGLETEST_SOURCE} "
    "(Debian's googletest package; scripts/install-deps.sh installs it)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SERCON_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
  EXCLUDE_FROM_ALL)
# Its own code is no business of -Werror.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()
