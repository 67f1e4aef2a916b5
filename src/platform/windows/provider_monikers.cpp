#include "platform/windows/provider_monikers.h"

// clang-format off
#include <dshow.h>
#include <oleauto.h>
#include <strmif.h>
// clang-format on

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/windows/provider_devices.h"

namespace lumora::platform {
namespace {

// What a property bag answers for a property it does not hold.
constexpr HRESULT kNoSuchProperty = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The reference counting every object here shares; freed by its last Release.
template <typename Interface>
class Counted : public Interface {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;
  HRESULT answer(REFIID riid, void** ppv, std::initializer_list<const IID*> ids) {
    if (ppv == nullptr) return E_POINTER;
    for (const IID* id : ids) {
      if (riid == *id) {
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> refCount_{1};
};

struct DeviceTexts {
  std::wstring friendlyName;
  bool friendlyNameReadable = true;
  std::wstring devicePath;
  bool devicePathReadable = true;
};

class PropertyBag final : public Counted<IPropertyBag> {
 public:
  explicit PropertyBag(DeviceTexts texts) : texts_(std::move(texts)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return answer(riid, ppv, {&IID_IUnknown, &IID_IPropertyBag});
  }
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    const std::wstring* text = nullptr;
    bool readable = false;
    if (std::wcscmp(name, L"FriendlyName") == 0) {
      text = &texts_.friendlyName;
      readable = texts_.friendlyNameReadable;
    } else if (std::wcscmp(name, L"DevicePath") == 0) {
      text = &texts_.devicePath;
      readable = texts_.devicePathReadable;
    }
    if (text == nullptr) return kNoSuchProperty;
    if (!readable) return E_FAIL;
    if (value->vt != VT_EMPTY && value->vt != VT_BSTR) return E_INVALIDARG;
    BSTR copy = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    if (copy == nullptr) return E_OUTOFMEMORY;
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = copy;
    return S_OK;
  }
  STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  const DeviceTexts texts_;
};

// A device's moniker: it binds to its property bag and to nothing else.
class DeviceMoniker final : public Counted<IMoniker> {
 public:
  explicit DeviceMoniker(DeviceTexts texts) : texts_(std::move(texts)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return answer(riid, ppv, {&IID_IUnknown, &IID_IPersist, &IID_IPersistStream, &IID_IMoniker});
  }
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOTIMPL;  // the engine opens devices through Media Foundation
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    auto* bag = new (std::nothrow) PropertyBag(texts_);
    if (bag == nullptr) return E_OUTOFMEMORY;
    *ppv = static_cast<IPropertyBag*>(bag);
    return S_OK;
  }
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP Enum(BOOL, IEnumMoniker** monikers) override {
    if (monikers != nullptr) *monikers = nullptr;
    return S_OK;  // no parts
  }
  STDMETHODIMP IsEqual(IMoniker* other) override {
    return other == static_cast<IMoniker*>(this) ? S_OK : S_FALSE;
  }
  STDMETHODIMP Hash(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override { return E_NOTIMPL; }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP IsSystemMoniker(DWORD* kind) override {
    if (kind != nullptr) *kind = MKSYS_NONE;
    return S_FALSE;
  }

 private:
  const DeviceTexts texts_;
};

// Our monikers first, then those of the system's enumerator (when it had
// any). One caller at a time, as an enumerator is used.
class DeviceMonikers final : public Counted<IEnumMoniker> {
 public:
  DeviceMonikers(std::vector<ComPtr<IMoniker>> ours, ComPtr<IEnumMoniker> system)
      : ours_(std::move(ours)), system_(std::move(system)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return answer(riid, ppv, {&IID_IUnknown, &IID_IEnumMoniker});
  }
  STDMETHODIMP Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (monikers == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    ULONG given = 0;
    while (given < count && next_ < ours_.size()) {
      monikers[given++] = ComPtr<IMoniker>(ours_[next_++]).detach();
    }
    if (given < count && system_) {
      ULONG more = 0;
      const HRESULT hr = system_->Next(count - given, monikers + given, &more);
      if (FAILED(hr) && given == 0) return hr;
      given += more;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    while (count > 0 && next_ < ours_.size()) {
      ++next_;
      --count;
    }
    if (count == 0) return S_OK;
    return system_ ? system_->Skip(count) : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = 0;
    return system_ ? system_->Reset() : S_OK;
  }
  STDMETHODIMP Clone(IEnumMoniker** clone) override {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::mutex mutex_;
  const std::vector<ComPtr<IMoniker>> ours_;
  size_t next_ = 0;
  const ComPtr<IEnumMoniker> system_;
};

class DeviceEnumerator final : public Counted<ICreateDevEnum> {
 public:
  explicit DeviceEnumerator(ComPtr<ICreateDevEnum> system) : system_(std::move(system)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return answer(riid, ppv, {&IID_IUnknown, &IID_ICreateDevEnum});
  }
  STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator,
                                     DWORD flags) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    if (category != CLSID_VideoInputDeviceCategory) {
      return system_ ? system_->CreateClassEnumerator(category, enumerator, flags) : S_FALSE;
    }
    ComPtr<IEnumMoniker> system;
    if (system_ && system_->CreateClassEnumerator(category, system.put(), flags) != S_OK) {
      system.reset();
    }
    std::vector<ComPtr<IMoniker>> ours;
    for (const DeviceEntry& entry : listProviderDevices()) {
      DeviceTexts texts{entry.friendlyName, entry.friendlyNameReadable, entry.devicePath,
                        entry.devicePathReadable};
      auto moniker = ComPtr<IMoniker>::adopt(new (std::nothrow) DeviceMoniker(std::move(texts)));
      if (!moniker) return E_OUTOFMEMORY;
      ours.push_back(std::move(moniker));
    }
    // An empty category, as the system answers it.
    if (ours.empty() && !system) return S_FALSE;
    auto* made = new (std::nothrow) DeviceMonikers(std::move(ours), std::move(system));
    if (made == nullptr) return E_OUTOFMEMORY;
    *enumerator = made;
    return S_OK;
  }

 private:
  const ComPtr<ICreateDevEnum> system_;
};

}  // namespace

HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (clsid != CLSID_SystemDeviceEnum || riid != IID_ICreateDevEnum || outer != nullptr) {
    return (CoCreateInstance)(clsid, outer, context, riid, ppv);
  }
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Our devices are listed even where the system has no enumerator.
  ComPtr<ICreateDevEnum> system;
  if (FAILED((CoCreateInstance)(clsid, outer, context, riid, system.putVoid()))) system.reset();
  auto* made = new (std::nothrow) DeviceEnumerator(std::move(system));
  if (made == nullptr) return E_OUTOFMEMORY;
  *ppv = static_cast<ICreateDevEnum*>(made);
  return S_OK;
}

}  // namespace lumora::platform
