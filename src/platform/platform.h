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

// Whether releasing a source reader shuts its media source down. Media
// Foundation's reader does (unless created to leave that to the source's
// owner), so a reader replaced by a format change must live until the
// camera's source has been shut down; the stand-in's reader leaves the
// source alone, and is released at once.
#ifdef _WIN32
constexpr bool kReaderReleaseShutsSourceDown = true;
#else
constexpr bool kReaderReleaseShutsSourceDown = false;
#endif

// Whether the camera-control interfaces carry the system's own controls
// (ids from kInterfaceControlCount, such as exposure_time): the stand-in's
// hand them to its provider; Windows' own define only the 21 controls, and
// their later property numbers mean other things there (scan mode, privacy).
#ifdef _WIN32
constexpr bool kInterfacesCarryOwnControls = false;
#else
constexpr bool kInterfacesCarryOwnControls = true;
#endif
