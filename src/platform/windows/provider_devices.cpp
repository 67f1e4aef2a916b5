#include "platform/windows/provider_devices.h"

#include <mfapi.h>
#include <mferror.h>

#include <mutex>
#include <new>
#include <utility>

#include "platform/windows/device_media_source.h"
#include "platform/windows/forwarding_activate.h"

namespace lumora::platform {
namespace {

class ProviderActivate final : public ForwardingActivate {
 public:
  ProviderActivate(IMFAttributes* store,
                   std::function<HRESULT(std::unique_ptr<CaptureDevice>&)> open)
      : ForwardingActivate(store), open_(std::move(open)) {}

  STDMETHODIMP ActivateObject(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!source_) {
      std::unique_ptr<CaptureDevice> device;
      HRESULT hr = open_ ? open_(device) : E_UNEXPECTED;
      if (SUCCEEDED(hr)) hr = DeviceMediaSource::create(std::move(device), source_.put());
      if (FAILED(hr)) return hr;
    }
    return source_->QueryInterface(riid, ppv);
  }
  STDMETHODIMP ShutdownObject() override {
    ComPtr<IMFMediaSourceEx> source;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      source = std::move(source_);
    }
    if (source) source->Shutdown();
    return S_OK;
  }
  STDMETHODIMP DetachObject() override {
    std::lock_guard<std::mutex> lock(mutex_);
    source_.reset();
    return S_OK;
  }

 private:
  ~ProviderActivate() override = default;

  const std::function<HRESULT(std::unique_ptr<CaptureDevice>&)> open_;
  std::mutex mutex_;
  ComPtr<IMFMediaSourceEx> source_;
};

}  // namespace

std::vector<DeviceEntry> listProviderDevices() {
  return listAllDevices();
}

HRESULT makeProviderActivate(const DeviceEntry& entry, IMFActivate** activate) {
  if (activate == nullptr) return E_POINTER;
  *activate = nullptr;
  ComPtr<IMFAttributes> store;
  HRESULT hr = MFCreateAttributes(store.put(), 3);
  if (SUCCEEDED(hr)) {
    hr = store->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                        MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  }
  if (SUCCEEDED(hr)) {
    hr = store->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                          entry.symbolicLink.c_str());
  }
  if (SUCCEEDED(hr) && entry.friendlyNameReadable) {
    hr = store->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, entry.friendlyName.c_str());
  }
  if (FAILED(hr)) return hr;
  *activate = new (std::nothrow) ProviderActivate(store.get(), entry.open);
  return *activate != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace lumora::platform
