// Storage for a process-wide object that is built on first use and never
// destroyed. Platform calls (closing an event, checking a fault) can come from
// other objects' destructors during process teardown, after ordinary statics
// of this layer would already be gone; an immortal object is still there.
// Safe as a function-local static: construction is then thread-safe.
#pragma once

#include <new>
#include <utility>

namespace lumora::platform {

template <typename T>
class Immortal {
 public:
  template <typename... Args>
  explicit Immortal(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;
  // Deliberately trivial: the object outlives every other static.
  ~Immortal() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  // Builds a fresh object over the old one without destroying it (whatever
  // the old one holds is leaked). For a fork()ed child, where the old object
  // may be locked by a thread that exists only in the parent.
  template <typename... Args>
  void rebuildInChild(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace lumora::platform
