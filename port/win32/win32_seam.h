// The Win32 functions, types and constants that the Windows build calls,
// under their own names.  The build puts one of two folders on the include
// path: port/win32/system, whose win32_api.h is the system's <windows.h>,
// or, for the tests, tests/support/win32, whose win32_api.h declares just
// what this build uses so that the layer compiles on Linux against
// fake_win32.cpp.
#ifndef SERCON_WIN32_SEAM_H
#define SERCON_WIN32_SEAM_H

#include "win32_api.h"

#endif
