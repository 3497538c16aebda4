// The Windows build calls the system itself.
#ifndef SERCON_WIN32_API_H
#define SERCON_WIN32_API_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#endif
