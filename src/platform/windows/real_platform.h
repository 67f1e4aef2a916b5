// The real Windows platform, as the engine sees it: the Win32, COM, Media
// Foundation and DirectShow headers of the toolchain, in the order they
// depend on each other, plus the C-runtime headers that declare the text
// helpers the engine calls (_vsnwprintf, mbstowcs_s, _wcsupr). Reached only
// through platform/platform.h.
#pragma once

// The engine and the standard library use std::min and std::max.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// dshow.h brings in strsafe.h, which would turn the C runtime's _vsnwprintf
// (the debugger channel's formatter, with the cut it relies on) into an error.
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mferror.h>
#include <dshow.h>
#include <strmif.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/windows/device_sources.h"
#include "platform/windows/process_events.h"
#include "platform/windows/provider_monikers.h"
#include "platform/windows/sample_attributes.h"
