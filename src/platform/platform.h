// The one header through which the engine reaches its platform: the real one
// on Windows, our stand-in everywhere else. Nothing outside this file knows
// which one it got.
#pragma once

#ifdef _WIN32
#include "platform/windows/real_platform.h"
#else
#include "platform/com.h"
#include "platform/direct_show.h"
#include "platform/media_foundation.h"
#include "platform/win32.h"
#endif
