// The COM core (HRESULT, the result codes) that the provider seam speaks in:
// the platform's own on Windows, where the providers build beside the real
// headers, our stand-in's everywhere else.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // the providers use std::min and std::max
#endif
#include <windows.h>
#else
#include "platform/com/com.h"
#endif
