// Shared reference counting for the stand-in's COM-style objects. An object
// derives from RefCounted<Interfaces...>, answers QueryInterface itself, and
// is created with makeCom<T>(...), which hands the one starting reference to
// a ComPtr. The count is atomic because references move between the
// interpreter's thread and the readers' workers.
#pragma once

#include <atomic>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"

namespace lumora::platform {

template <typename... Interfaces>
class RefCounted : public Interfaces... {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // acq_rel: every use of the object by other holders happens before its deletion.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // True when the caller holds the only reference. Nobody else can then take
  // one, and acquire ordering makes every use by former holders visible.
  bool isSoleReference() const { return refs_.load(std::memory_order_acquire) == 1; }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <typename T, typename... Args>
ComPtr<T> makeCom(Args&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace lumora::platform
