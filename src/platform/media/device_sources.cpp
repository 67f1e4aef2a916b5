// Device sources of the media framework: one activation object per listed
// device, carrying its symbolic link, that opens the device on activation.
// Activation objects are created and used on the caller's thread.
#include <utility>

#include "platform/media/attribute_store.h"
#include "platform/media/media_source.h"

namespace lumora::platform {
namespace {

class DeviceActivate final : public AttributeStore<IMFActivate> {
 public:
  explicit DeviceActivate(DeviceEntry entry)
      : AttributeStore(IID_IMFActivate), entry_(std::move(entry)) {
    values().put(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                 MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    values().put(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, entry_.symbolicLink);
  }

  // Opens the device on the first call; later calls hand out the same
  // source until ShutdownObject or DetachObject lets it go.
  STDMETHODIMP ActivateObject(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const HRESULT fault = faults::check(faults::Call::ActivateObject);
    if (FAILED(fault)) return fault;
    if (riid != IID_IUnknown && riid != IID_IMFMediaSource && riid != IID_IMFMediaSourceEx) {
      return E_NOINTERFACE;
    }
    if (!source_) {
      if (!entry_.open) return E_FAIL;
      std::unique_ptr<CaptureDevice> device;
      const HRESULT hr = entry_.open(device);
      if (FAILED(hr)) return hr;
      if (!device) return E_FAIL;
      source_ = makeCom<MediaSource>(std::move(device));
    }
    return source_->QueryInterface(riid, ppv);
  }

  STDMETHODIMP ShutdownObject() override {
    if (source_) source_->Shutdown();
    source_.reset();
    return S_OK;
  }

  STDMETHODIMP DetachObject() override {
    source_.reset();
    return S_OK;
  }

 private:
  DeviceEntry entry_;
  ComPtr<MediaSource> source_;
};

}  // namespace
}  // namespace lumora::platform

HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count) {
  using namespace lumora::platform;
  if (sources == nullptr || count == nullptr) return E_POINTER;
  *sources = nullptr;
  *count = 0;
  const HRESULT fault = faults::check(faults::Call::MFEnumDeviceSources);
  if (FAILED(fault)) return fault;
  GUID sourceType{};
  if (attributes == nullptr ||
      FAILED(readGUID(attributes, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &sourceType)) ||
      sourceType != MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) {
    return E_INVALIDARG;
  }

  std::vector<DeviceEntry> entries = listAllDevices();
  if (entries.empty()) return S_OK;
  auto* array = static_cast<IMFActivate**>(CoTaskMemAlloc(entries.size() * sizeof(IMFActivate*)));
  if (array == nullptr) return E_OUTOFMEMORY;
  for (size_t i = 0; i < entries.size(); ++i) {
    array[i] = makeCom<DeviceActivate>(std::move(entries[i])).detach();
  }
  *sources = array;
  *count = static_cast<UINT32>(entries.size());
  return S_OK;
}
