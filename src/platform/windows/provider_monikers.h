// Our providers' devices in the system device enumerator's video input
// category: the engine's CoCreateInstance of the system device enumerator
// reaches createInstance(), which wraps the system's enumerator in one whose
// video input category lists our devices' monikers first (each with a
// property bag holding "FriendlyName" and "DevicePath", or refusing the one
// its device cannot read), then the system's. Every other class, category
// and interface goes to the system untouched.
#pragma once

#include <objbase.h>
#include <windows.h>

namespace lumora::platform {

HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);

}  // namespace lumora::platform

// Function-like, so that `(CoCreateInstance)(...)` still reaches the system's own.
#define CoCreateInstance(clsid, outer, context, riid, ppv) \
  ::lumora::platform::createInstance(clsid, outer, context, riid, ppv)
