// The COM runtime calls of the stand-in: apartment bookkeeping, task memory,
// platform strings and variants. Object creation lives with the objects it
// creates (device_enumeration.cpp).
#include <cstdlib>
#include <cwchar>

#include "platform/com/com.h"
#include "platform/system/faults.h"

namespace {
// How often the current thread initialised COM without uninitialising it.
thread_local unsigned comInitCount = 0;
}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD /*coInit*/) {
  const HRESULT fault =
      lumora::platform::faults::check(lumora::platform::faults::Call::CoInitializeEx);
  if (FAILED(fault)) return fault;
  // Like the real runtime: the first call on a thread initialises, later ones
  // only count and report S_FALSE. The apartment model is not modelled.
  return comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (comInitCount > 0) --comInitCount;
}

void* CoTaskMemAlloc(size_t bytes) {
  return std::malloc(bytes);
}

void CoTaskMemFree(void* pv) {
  std::free(pv);
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const size_t chars = std::wcslen(text) + 1;
  auto* copy = static_cast<BSTR>(std::malloc(chars * sizeof(OLECHAR)));
  if (copy != nullptr) std::wmemcpy(copy, text, chars);
  return copy;
}

void SysFreeString(BSTR text) {
  std::free(text);
}

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  v->vt = VT_EMPTY;
  v->bstrVal = nullptr;
  return S_OK;
}
