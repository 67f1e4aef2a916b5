// Owning reference to a reference-counted platform object. Header-only and
// platform-neutral: it needs nothing but AddRef and Release, so the engine
// uses it on the real platform and on the stand-in alike.
#pragma once

#include <utility>

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.ptr_) {}
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already owns (no AddRef).
  static ComPtr adopt(T* p) {
    ComPtr result;
    result.ptr_ = p;
    return result;
  }

  void reset() {
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }
  // Gives up ownership without releasing.
  T* detach() { return std::exchange(ptr_, nullptr); }
  // Releases what is held and returns the slot for an out-parameter.
  T** put() {
    reset();
    return &ptr_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};
