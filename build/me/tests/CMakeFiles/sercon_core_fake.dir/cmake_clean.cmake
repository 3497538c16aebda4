file(REMOVE_RECURSE
  "CMakeFiles/sercon_core_fake.dir/__/driver/sercon.cpp.o"
  "CMakeFiles/sercon_core_fake.dir/__/driver/sercon.cpp.o.d"
  "CMakeFiles/sercon_core_fake.dir/__/driver/settings.cpp.o"
  "CMakeFiles/sercon_core_fake.dir/__/driver/settings.cpp.o.d"
  "CMakeFiles/sercon_core_fake.dir/__/line/line_ends.cpp.o"
  "CMakeFiles/sercon_core_fake.dir/__/line/line_ends.cpp.o.d"
  "CMakeFiles/sercon_core_fake.dir/__/line/receive_response.cpp.o"
  "CMakeFiles/sercon_core_fake.dir/__/line/receive_response.cpp.o.d"
  "CMakeFiles/sercon_core_fake.dir/__/line/send_line.cpp.o"
  "CMakeFiles/sercon_core_fake.dir/__/line/send_line.cpp.o.d"
  "libsercon_core_fake.a"
  "libsercon_core_fake.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/sercon_core_fake.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
