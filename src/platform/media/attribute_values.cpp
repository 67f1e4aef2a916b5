/*
 * Keeps typed values in a plain list of key and value pairs, searched from the front under one
 * mutex. Writers move an old value out of the list and let it die after unlocking. The read
 * functions at the end first ask a store for its private access and go straight to its values; a
 * store that refuses is read through its own COM methods.
 */
#include "platform/media/attribute_values.h"

#include <cwchar>

namespace lumora::platform {

void AttributeValues::put(REFGUID key, Value value) {
  // The replaced value leaves the lock first: releasing a held object may run
  // arbitrary code, which must not find the lock taken.
  Value replaced;
  {
    MutexLock lock(mutex_);
    for (auto& entry : entries_) {
      if (entry.first == key) {
        replaced = std::exchange(entry.second, std::move(value));
        return;
      }
    }
    // Reached only when no entry has the key, so keys stay unique and count() equals the number of
    // distinct keys.
    entries_.emplace_back(key, std::move(value));
  }
}

void AttributeValues::erase(REFGUID key) {
  // As in put: the value leaves the lock before it is destroyed.
  Value erased;
  // Declared after `erased` on purpose: locals are destroyed in reverse order, so the mutex is
  // released first.
  MutexLock lock(mutex_);
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->first == key) {
      erased = std::move(entry->second);
      entries_.erase(entry);
      return;
    }
  }
}

UINT32 AttributeValues::count() const {
  MutexLock lock(mutex_);
  return static_cast<UINT32>(entries_.size());
}

// The pointer leads into the vector and holds only while the caller keeps the mutex.
const AttributeValues::Value* AttributeValues::find(REFGUID key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

namespace {

ComPtr<IAttributeValuesAccess> accessOf(IMFAttributes* store) {
  ComPtr<IAttributeValuesAccess> access;
  if (FAILED(store->QueryInterface(IID_IAttributeValuesAccess, access.putVoid()))) return nullptr;
  return access;
}

}  // namespace

HRESULT readUINT64(IMFAttributes* store, REFGUID key, UINT64* value) {
  if (auto access = accessOf(store)) return access->values().getUINT64(key, value);
  return store->GetUINT64(key, value);
}

HRESULT readGUID(IMFAttributes* store, REFGUID key, GUID* value) {
  if (auto access = accessOf(store)) return access->values().getGUID(key, value);
  return store->GetGUID(key, value);
}

HRESULT readUnknown(IMFAttributes* store, REFGUID key, ComPtr<IUnknown>* value) {
  if (auto access = accessOf(store)) return access->values().getUnknown(key, value);
  return store->GetUnknown(key, IID_IUnknown, value->putVoid());
}

}  // namespace lumora::platform
