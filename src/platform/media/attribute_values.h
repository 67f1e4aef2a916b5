// Typed values stored under GUID keys: the state behind every attribute store
// of the stand-in (attribute stores, media types, activation objects).
// Any thread may read and write; one mutex guards the entries, and values are
// destroyed (references released) outside it.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/mutex.h"
#include "platform/com/com_ptr.h"
#include "platform/media/media_foundation.h"

namespace lumora::platform {

class AttributeValues {
 public:
  using Value = std::variant<UINT32, UINT64, GUID, std::wstring, ComPtr<IUnknown>>;

  // Stores `value` under `key`, replacing what was there.
  void put(REFGUID key, Value value);
  // Removes what is stored under `key`, if anything.
  void erase(REFGUID key);

  HRESULT getUINT32(REFGUID key, UINT32* value) const { return getAs(key, value); }
  HRESULT getUINT64(REFGUID key, UINT64* value) const { return getAs(key, value); }
  HRESULT getGUID(REFGUID key, GUID* value) const { return getAs(key, value); }
  HRESULT getString(REFGUID key, std::wstring* value) const { return getAs(key, value); }
  HRESULT getUnknown(REFGUID key, ComPtr<IUnknown>* value) const { return getAs(key, value); }
  UINT32 count() const;

 private:
  template <typename T>
  HRESULT getAs(REFGUID key, T* out) const {
    MutexLock lock(mutex_);
    const Value* value = find(key);
    if (value == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    const T* typed = std::get_if<T>(value);
    if (typed == nullptr) return MF_E_INVALIDTYPE;
    *out = *typed;
    return S_OK;
  }
  const Value* find(REFGUID key) const REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::vector<std::pair<GUID, Value>> entries_ GUARDED_BY(mutex_);
};

// Reaches the values of a store made by this layer without going through its
// COM methods, so that the layer's own reads and writes never trip a fault
// armed for the engine's calls. Private to the stand-in.
struct IAttributeValuesAccess : IUnknown {
  virtual AttributeValues& values() = 0;
};
constexpr IID IID_IAttributeValuesAccess = StandInGuid(0x4c550001, 1);

// The layer's own reads from a caller's store: direct when the store is one of
// ours, through its methods otherwise.
HRESULT readUINT64(IMFAttributes* store, REFGUID key, UINT64* value);
HRESULT readGUID(IMFAttributes* store, REFGUID key, GUID* value);
HRESULT readUnknown(IMFAttributes* store, REFGUID key, ComPtr<IUnknown>* value);

}  // namespace lumora::platform
