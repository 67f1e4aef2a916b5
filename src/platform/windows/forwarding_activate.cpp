#include "platform/windows/forwarding_activate.h"

namespace lumora::platform {

STDMETHODIMP ForwardingActivate::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == IID_IMFActivate) {
    *ppv = static_cast<IMFActivate*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ForwardingActivate::AddRef() {
  return ++refCount_;
}

STDMETHODIMP_(ULONG) ForwardingActivate::Release() {
  const ULONG count = --refCount_;
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP ForwardingActivate::GetItem(REFGUID key, PROPVARIANT* value) {
  return store_->GetItem(key, value);
}
STDMETHODIMP ForwardingActivate::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  return store_->GetItemType(key, type);
}
STDMETHODIMP ForwardingActivate::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
  return store_->CompareItem(key, value, result);
}
STDMETHODIMP ForwardingActivate::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                                         BOOL* result) {
  return store_->Compare(theirs, matchType, result);
}
STDMETHODIMP ForwardingActivate::GetUINT32(REFGUID key, UINT32* value) {
  return store_->GetUINT32(key, value);
}
STDMETHODIMP ForwardingActivate::GetUINT64(REFGUID key, UINT64* value) {
  return store_->GetUINT64(key, value);
}
STDMETHODIMP ForwardingActivate::GetDouble(REFGUID key, double* value) {
  return store_->GetDouble(key, value);
}
STDMETHODIMP ForwardingActivate::GetGUID(REFGUID key, GUID* value) {
  return store_->GetGUID(key, value);
}
STDMETHODIMP ForwardingActivate::GetStringLength(REFGUID key, UINT32* length) {
  return store_->GetStringLength(key, length);
}
STDMETHODIMP ForwardingActivate::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) {
  return store_->GetString(key, value, size, length);
}
STDMETHODIMP ForwardingActivate::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
  return store_->GetAllocatedString(key, value, length);
}
STDMETHODIMP ForwardingActivate::GetBlobSize(REFGUID key, UINT32* size) {
  return store_->GetBlobSize(key, size);
}
STDMETHODIMP ForwardingActivate::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize,
                                         UINT32* size) {
  return store_->GetBlob(key, buffer, bufferSize, size);
}
STDMETHODIMP ForwardingActivate::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
  return store_->GetAllocatedBlob(key, buffer, size);
}
STDMETHODIMP ForwardingActivate::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) {
  return store_->GetUnknown(key, riid, ppv);
}
STDMETHODIMP ForwardingActivate::SetItem(REFGUID key, REFPROPVARIANT value) {
  return store_->SetItem(key, value);
}
STDMETHODIMP ForwardingActivate::DeleteItem(REFGUID key) {
  return store_->DeleteItem(key);
}
STDMETHODIMP ForwardingActivate::DeleteAllItems() {
  return store_->DeleteAllItems();
}
STDMETHODIMP ForwardingActivate::SetUINT32(REFGUID key, UINT32 value) {
  return store_->SetUINT32(key, value);
}
STDMETHODIMP ForwardingActivate::SetUINT64(REFGUID key, UINT64 value) {
  return store_->SetUINT64(key, value);
}
STDMETHODIMP ForwardingActivate::SetDouble(REFGUID key, double value) {
  return store_->SetDouble(key, value);
}
STDMETHODIMP ForwardingActivate::SetGUID(REFGUID key, REFGUID value) {
  return store_->SetGUID(key, value);
}
STDMETHODIMP ForwardingActivate::SetString(REFGUID key, LPCWSTR value) {
  return store_->SetString(key, value);
}
STDMETHODIMP ForwardingActivate::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  return store_->SetBlob(key, buffer, size);
}
STDMETHODIMP ForwardingActivate::SetUnknown(REFGUID key, IUnknown* value) {
  return store_->SetUnknown(key, value);
}
STDMETHODIMP ForwardingActivate::LockStore() {
  return store_->LockStore();
}
STDMETHODIMP ForwardingActivate::UnlockStore() {
  return store_->UnlockStore();
}
STDMETHODIMP ForwardingActivate::GetCount(UINT32* count) {
  return store_->GetCount(count);
}
STDMETHODIMP ForwardingActivate::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  return store_->GetItemByIndex(index, key, value);
}
STDMETHODIMP ForwardingActivate::CopyAllItems(IMFAttributes* destination) {
  return store_->CopyAllItems(destination);
}

}  // namespace lumora::platform
