// The camera object's lifetime and its face towards the platform: the
// callback identity's reference counting and interface queries.
#include <cstdarg>

#include "capture/devices.h"
#include "common/trace.h"

// The count starts at 1 for the creator, and the Release that brings it to 0 deletes the object;
// the trace helpers stay silent for a session camera.
Devices::Devices(EngineState& engine, CameraRole role) : engine_(engine), role_(role) {}

Devices::~Devices() = default;

void Devices::trace(int enable, const wchar_t* format, ...) const {
  if (role_ != CameraRole::Module || enable == 0) return;
  va_list args;
  va_start(args, format);
  debugTraceV(enable, format, args);
  va_end(args);
}

void Devices::traceText(const wchar_t* text) const {
  if (role_ == CameraRole::Module) debugWrite(text);
}

// Tells open, not streaming: deinitCapture leaves the source set, so a stopped camera still
// answers true.
bool Devices::isOpened() {
  traceText(L"isOpened ++\n");
  return static_cast<bool>(m_videoSource);
}

STDMETHODIMP Devices::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFSourceReaderCallback) {
    *ppv = static_cast<IMFSourceReaderCallback*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) Devices::AddRef() {
  return static_cast<ULONG>(refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

STDMETHODIMP_(ULONG) Devices::Release() {
  // The count before the drop comes back, so 1 gives 0 here; kept in a local because the object
  // may be gone at the return.
  const int32_t count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP Devices::OnFlush(DWORD) {
  return S_OK;
}

// Events are ignored; a lost device is noticed through OnReadSample's status.
STDMETHODIMP Devices::OnEvent(DWORD, IMFMediaEvent*) {
  return S_OK;
}
