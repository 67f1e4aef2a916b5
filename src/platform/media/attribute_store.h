// The IMFAttributes face shared by every attribute-bearing object of the
// stand-in: attribute stores, media types and activation objects derive from
// AttributeStore<their interface> and add only what is theirs. Created on any
// thread, owned by its references; the values are safe to use from any thread.
#pragma once

#include "platform/com/ref_counted.h"
#include "platform/media/attribute_values.h"
#include "platform/system/faults.h"

namespace lumora::platform {

// Runs the fault check of `call`, then `action`.
template <typename Action>
HRESULT checked(faults::Call call, Action&& action) {
  const HRESULT fault = faults::check(call);
  return FAILED(fault) ? fault : action();
}

template <typename Iface>
class AttributeStore : public RefCounted<Iface, IAttributeValuesAccess> {
 public:
  // Answers IUnknown, IMFAttributes, `ownIid` (the interface Iface itself)
  // and the layer's private access; derived classes add nothing else.
  explicit AttributeStore(REFIID ownIid) : ownIid_(ownIid) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == ownIid_) {
      Iface* face = this;
      face->AddRef();
      *ppv = face;
      return S_OK;
    }
    if (riid == IID_IAttributeValuesAccess) {
      IAttributeValuesAccess* face = this;
      face->AddRef();
      *ppv = face;
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  AttributeValues& values() override { return values_; }

  STDMETHODIMP GetUINT32(REFGUID key, UINT32* value) override {
    if (value == nullptr) return E_POINTER;
    return values_.getUINT32(key, value);
  }
  STDMETHODIMP GetUINT64(REFGUID key, UINT64* value) override {
    if (value == nullptr) return E_POINTER;
    return checked(faults::Call::GetUINT64, [&] { return values_.getUINT64(key, value); });
  }
  STDMETHODIMP GetGUID(REFGUID key, GUID* value) override {
    if (value == nullptr) return E_POINTER;
    return checked(faults::Call::GetGUID, [&] { return values_.getGUID(key, value); });
  }
  STDMETHODIMP GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override;
  STDMETHODIMP GetUnknown(REFGUID key, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> held;
    const HRESULT hr = values_.getUnknown(key, &held);
    if (FAILED(hr)) return hr;
    return held->QueryInterface(riid, ppv);
  }
  STDMETHODIMP SetUINT32(REFGUID key, UINT32 value) override {
    return checked(faults::Call::SetUINT32, [&] { return put(key, value); });
  }
  STDMETHODIMP SetUINT64(REFGUID key, UINT64 value) override {
    return checked(faults::Call::SetUINT64, [&] { return put(key, value); });
  }
  STDMETHODIMP SetGUID(REFGUID key, REFGUID value) override {
    return checked(faults::Call::SetGUID, [&] { return put(key, GUID(value)); });
  }
  STDMETHODIMP SetString(REFGUID key, LPCWSTR value) override {
    if (value == nullptr) return E_POINTER;
    return put(key, std::wstring(value));
  }
  STDMETHODIMP SetUnknown(REFGUID key, IUnknown* value) override {
    if (value == nullptr) return E_POINTER;
    return checked(faults::Call::SetUnknown, [&] { return put(key, ComPtr<IUnknown>(value)); });
  }
  STDMETHODIMP GetCount(UINT32* items) override {
    if (items == nullptr) return E_POINTER;
    *items = values_.count();
    return S_OK;
  }

 private:
  HRESULT put(REFGUID key, AttributeValues::Value value) {
    values_.put(key, std::move(value));
    return S_OK;
  }

  const IID ownIid_;
  AttributeValues values_;
};

// Copies a stored text into task memory, as GetAllocatedString hands it out.
HRESULT allocateString(const std::wstring& text, LPWSTR* value, UINT32* length);

template <typename Iface>
HRESULT AttributeStore<Iface>::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  return checked(faults::Call::GetAllocatedString, [&] {
    std::wstring text;
    const HRESULT hr = values_.getString(key, &text);
    return FAILED(hr) ? hr : allocateString(text, value, length);
  });
}

}  // namespace lumora::platform
