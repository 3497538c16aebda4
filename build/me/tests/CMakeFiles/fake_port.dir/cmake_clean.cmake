file(REMOVE_RECURSE
  "CMakeFiles/fake_port.dir/support/fake_port.cpp.o"
  "CMakeFiles/fake_port.dir/support/fake_port.cpp.o.d"
  "libfake_port.a"
  "libfake_port.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/fake_port.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
