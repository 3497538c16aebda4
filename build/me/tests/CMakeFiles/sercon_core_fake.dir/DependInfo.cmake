
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/driver/sercon.cpp" "tests/CMakeFiles/sercon_core_fake.dir/__/driver/sercon.cpp.o" "gcc" "tests/CMakeFiles/sercon_core_fake.dir/__/driver/sercon.cpp.o.d"
  "/work/main/driver/settings.cpp" "tests/CMakeFiles/sercon_core_fake.dir/__/driver/settings.cpp.o" "gcc" "tests/CMakeFiles/sercon_core_fake.dir/__/driver/settings.cpp.o.d"
  "/work/main/line/line_ends.cpp" "tests/CMakeFiles/sercon_core_fake.dir/__/line/line_ends.cpp.o" "gcc" "tests/CMakeFiles/sercon_core_fake.dir/__/line/line_ends.cpp.o.d"
  "/work/main/line/receive_response.cpp" "tests/CMakeFiles/sercon_core_fake.dir/__/line/receive_response.cpp.o" "gcc" "tests/CMakeFiles/sercon_core_fake.dir/__/line/receive_response.cpp.o.d"
  "/work/main/line/send_line.cpp" "tests/CMakeFiles/sercon_core_fake.dir/__/line/send_line.cpp.o" "gcc" "tests/CMakeFiles/sercon_core_fake.dir/__/line/send_line.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
