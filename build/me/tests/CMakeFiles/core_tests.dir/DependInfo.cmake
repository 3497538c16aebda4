
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/driver/build_posix.cpp" "tests/CMakeFiles/core_tests.dir/__/driver/build_posix.cpp.o" "gcc" "tests/CMakeFiles/core_tests.dir/__/driver/build_posix.cpp.o.d"
  "/work/main/driver/hosted.cpp" "tests/CMakeFiles/core_tests.dir/__/driver/hosted.cpp.o" "gcc" "tests/CMakeFiles/core_tests.dir/__/driver/hosted.cpp.o.d"
  "/work/main/tests/driver/sercon_test.cpp" "tests/CMakeFiles/core_tests.dir/driver/sercon_test.cpp.o" "gcc" "tests/CMakeFiles/core_tests.dir/driver/sercon_test.cpp.o.d"
  "/work/main/tests/driver/settings_test.cpp" "tests/CMakeFiles/core_tests.dir/driver/settings_test.cpp.o" "gcc" "tests/CMakeFiles/core_tests.dir/driver/settings_test.cpp.o.d"
  "/work/main/tests/line/line_ends_test.cpp" "tests/CMakeFiles/core_tests.dir/line/line_ends_test.cpp.o" "gcc" "tests/CMakeFiles/core_tests.dir/line/line_ends_test.cpp.o.d"
  "/work/main/tests/line/receive_response_test.cpp" "tests/CMakeFiles/core_tests.dir/line/receive_response_test.cpp.o" "gcc" "tests/CMakeFiles/core_tests.dir/line/receive_response_test.cpp.o.d"
  "/work/main/tests/line/send_line_test.cpp" "tests/CMakeFiles/core_tests.dir/line/send_line_test.cpp.o" "gcc" "tests/CMakeFiles/core_tests.dir/line/send_line_test.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/me/tests/CMakeFiles/fake_port.dir/DependInfo.cmake"
  "/work/main/build/me/tests/CMakeFiles/sercon_core_fake.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
