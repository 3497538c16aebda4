file(REMOVE_RECURSE
  "CMakeFiles/core_tests.dir/__/driver/build_posix.cpp.o"
  "CMakeFiles/core_tests.dir/__/driver/build_posix.cpp.o.d"
  "CMakeFiles/core_tests.dir/__/driver/hosted.cpp.o"
  "CMakeFiles/core_tests.dir/__/driver/hosted.cpp.o.d"
  "CMakeFiles/core_tests.dir/driver/sercon_test.cpp.o"
  "CMakeFiles/core_tests.dir/driver/sercon_test.cpp.o.d"
  "CMakeFiles/core_tests.dir/driver/settings_test.cpp.o"
  "CMakeFiles/core_tests.dir/driver/settings_test.cpp.o.d"
  "CMakeFiles/core_tests.dir/line/line_ends_test.cpp.o"
  "CMakeFiles/core_tests.dir/line/line_ends_test.cpp.o.d"
  "CMakeFiles/core_tests.dir/line/receive_response_test.cpp.o"
  "CMakeFiles/core_tests.dir/line/receive_response_test.cpp.o.d"
  "CMakeFiles/core_tests.dir/line/send_line_test.cpp.o"
  "CMakeFiles/core_tests.dir/line/send_line_test.cpp.o.d"
  "core_tests"
  "core_tests.pdb"
  "core_tests[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/core_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
