// The media platform's start and shutdown. Any thread.
#include <atomic>

#include "platform/media/media_foundation.h"

namespace {

std::atomic<int> startups{0};

}  // namespace

HRESULT MFStartup(ULONG version, DWORD /*flags*/) {
  if (version != MF_VERSION) return E_INVALIDARG;
  startups.fetch_add(1);
  return S_OK;
}

HRESULT MFShutdown() {
  // Like the real call: one shutdown per successful start.
  int count = startups.load();
  while (count > 0 && !startups.compare_exchange_weak(count, count - 1)) {
  }
  return S_OK;
}
