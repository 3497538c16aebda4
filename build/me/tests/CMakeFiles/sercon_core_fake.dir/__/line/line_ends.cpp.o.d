tests/CMakeFiles/sercon_core_fake.dir/__/line/line_ends.cpp.o: \
 /work/main/line/line_ends.cpp /usr/include/stdc-predef.h \
 /work/main/line/line_ends.h \
 /usr/lib/gcc/x86_64-linux-gnu/12/include/stddef.h
