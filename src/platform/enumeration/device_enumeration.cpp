// The system device enumerator of the stand-in: a category enumerator over
// the listed devices, one moniker per device, and a property bag with its
// "FriendlyName" and "DevicePath". Objects are created and used on the
// caller's thread, one walk at a time; the device list is taken once per
// category enumerator and shared by its monikers.
#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include "platform/com/ref_counted.h"
#include "platform/enumeration/direct_show.h"
#include "platform/provider/provider.h"
#include "platform/system/faults.h"

namespace lumora::platform {
namespace {

using DeviceList = std::shared_ptr<const std::vector<DeviceEntry>>;

// CLASS_E_NOAGGREGATION: these objects cannot be part of an aggregate.
constexpr HRESULT kNoAggregation = MakeHresult(0x80040110u);

// Shared body of the QueryInterface overrides here: an object answers to IUnknown and to its one
// own interface, both with the same pointer, so comparing pointers tells whether two references
// name one object. The result is cleared before the id is checked, which leaves null behind
// E_NOINTERFACE.
template <typename Self, typename Iface>
HRESULT answer(Self* self, REFIID ownIid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != ownIid) return E_NOINTERFACE;
  // Converting to Iface first matters: a void pointer made straight from Self could differ from
  // the interface address the caller casts it back to.
  Iface* face = self;
  face->AddRef();
  *ppv = face;
  return S_OK;
}

class PropertyBag final : public RefCounted<IPropertyBag> {
 public:
  PropertyBag(DeviceList devices, size_t index) : devices_(std::move(devices)), index_(index) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return answer<PropertyBag, IPropertyBag>(this, IID_IPropertyBag, riid, ppv);
  }

  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog* /*errorLog*/) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    const HRESULT fault = faults::check(faults::Call::PropertyBagRead);
    if (FAILED(fault)) return fault;
    // The index stays in range: Next makes monikers only for positions below the list's size, and
    // the shared list is const.
    const DeviceEntry& entry = (*devices_)[index_];
    const std::wstring* text = nullptr;
    bool readable = false;
    if (std::wcscmp(name, L"FriendlyName") == 0) {
      text = &entry.friendlyName;
      readable = entry.friendlyNameReadable;
    } else if (std::wcscmp(name, L"DevicePath") == 0) {
      text = &entry.devicePath;
      readable = entry.devicePathReadable;
    } else {
      return E_INVALIDARG;
    }
    // Checked after the name, so a known but unreadable property gives E_FAIL and an unknown name
    // E_INVALIDARG.
    if (!readable) return E_FAIL;
    // Both properties are texts; a caller may leave the type open.
    if (value->vt != VT_BSTR && value->vt != VT_EMPTY) return E_INVALIDARG;
    BSTR copy = SysAllocString(text->c_str());
    if (copy == nullptr) return E_OUTOFMEMORY;
    // Written only once the copy exists, so a failed read leaves the variant as it came. The
    // caller owns the text and frees it with VariantClear.
    value->vt = VT_BSTR;
    value->bstrVal = copy;
    return S_OK;
  }

 private:
  const DeviceList devices_;
  const size_t index_;
};

class DeviceMoniker final : public RefCounted<IMoniker> {
 public:
  DeviceMoniker(DeviceList devices, size_t index) : devices_(std::move(devices)), index_(index) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return answer<DeviceMoniker, IMoniker>(this, IID_IMoniker, riid, ppv);
  }

  // Each call makes a new bag on the same shared list; detach passes its starting reference to the
  // caller, who must release it.
  STDMETHODIMP BindToStorage(IBindCtx* /*bindContext*/, IMoniker* /*left*/, REFIID riid,
                             void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const HRESULT fault = faults::check(faults::Call::BindToStorage);
    if (FAILED(fault)) return fault;
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyBag*>(makeCom<PropertyBag>(devices_, index_).detach());
    return S_OK;
  }

 private:
  const DeviceList devices_;
  const size_t index_;
};

class MonikerEnumerator final : public RefCounted<IEnumMoniker> {
 public:
  explicit MonikerEnumerator(DeviceList devices) : devices_(std::move(devices)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return answer<MonikerEnumerator, IEnumMoniker>(this, IID_IEnumMoniker, riid, ppv);
  }

  STDMETHODIMP Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    // Without fetched, the result code must tell how many came, which works only for a count of
    // one.
    if (monikers == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    const HRESULT fault = faults::check(faults::Call::EnumMonikerNext);
    if (FAILED(fault)) return fault;
    ULONG given = 0;
    // With three devices, Next(2) gives two and S_OK, the following Next(2) gives one and S_FALSE,
    // and later calls give none and S_FALSE. Slots past the given ones are not written.
    while (given < count && next_ < devices_->size()) {
      monikers[given++] = makeCom<DeviceMoniker>(devices_, next_++).detach();
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }

  STDMETHODIMP Reset() override {
    // Rewinds over the same list; a device that appears later needs a new category enumerator.
    next_ = 0;
    return S_OK;
  }

 private:
  const DeviceList devices_;
  size_t next_ = 0;
};

class SystemDeviceEnum final : public RefCounted<ICreateDevEnum> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return answer<SystemDeviceEnum, ICreateDevEnum>(this, IID_ICreateDevEnum, riid, ppv);
  }

  STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator,
                                     DWORD /*flags*/) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    refreshProviders();
    const HRESULT fault = faults::check(faults::Call::CreateClassEnumerator);
    if (FAILED(fault)) return fault;
    // Video input is the only category this layer has devices in.
    if (category != CLSID_VideoInputDeviceCategory) return S_FALSE;
    auto devices = std::make_shared<const std::vector<DeviceEntry>>(listAllDevices());
    // An empty list passes SUCCEEDED too, so callers must test the enumerator for null, not the
    // result alone.
    if (devices->empty()) return S_FALSE;
    *enumerator = makeCom<MonikerEnumerator>(std::move(devices)).detach();
    return S_OK;
  }
};

}  // namespace
}  // namespace lumora::platform

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD /*clsContext*/, REFIID riid,
                         void** ppv) {
  using namespace lumora::platform;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  refreshProviders();
  const HRESULT fault = faults::check(faults::Call::CoCreateInstance);
  if (FAILED(fault)) return fault;
  if (rclsid != CLSID_SystemDeviceEnum) return CLASS_E_CLASSNOTAVAILABLE;
  if (outer != nullptr) return kNoAggregation;
  // The temporary ComPtr holds the starting reference and QueryInterface adds the caller's. When
  // the temporary goes, one reference remains, or, if riid was refused, none and the object is
  // deleted.
  return makeCom<SystemDeviceEnum>()->QueryInterface(riid, ppv);
}
