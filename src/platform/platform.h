// The one header through which the engine reaches its platform: the real one
// on Windows, our stand-in everywhere else. Nothing outside this file knows
// which one it got.
#pragma once

#ifdef _WIN32
#include "platform/windows/real_platform.h"
#else
#include "platform/com/com.h"
#include "platform/enumeration/direct_show.h"
#include "platform/media/media_foundation.h"
#include "platform/system/win32.h"
#endif
