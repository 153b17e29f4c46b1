#pragma once

// Windows' own header, without the parts the process code never uses and without the min and
// max macros that would break std::min and std::max (the C++ library may have asked for that
// already).
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
