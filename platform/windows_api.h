// windows.h as the whole build takes it: W (UTF-16) functions, no min/max macros, the lean set. The
// one place where the launcher, the update client and their test programs include it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
