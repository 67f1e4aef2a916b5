// A control source for the UVC property tests: one object that answers
// QueryInterface for IAMVideoProcAmp and IAMCameraControl, holds a few
// controls per interface and records every call. It lives on the test's stack;
// its reference count only tells the test whether references were given back.
#pragma once

#include <map>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"

namespace uvc_test {

struct FakeControl {
  long cur = 0;
  long flags = VideoProcAmp_Flags_Manual;
  long min = 0;
  long max = 0;
  long step = 0;
  long defaultValue = 0;
  long capsFlags = VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual;
};

// What a driver answers for a property it does not offer.
constexpr HRESULT kNotOffered = static_cast<HRESULT>(0x80070490u);

struct SetCall {
  long property;
  long value;
  long flags;
  bool operator==(const SetCall& o) const {
    return property == o.property && value == o.value && flags == o.flags;
  }
};

// The controls of one interface. Properties it does not hold are refused.
template <typename Interface>
class FakeControlSet : public Interface {
 public:
  explicit FakeControlSet(IUnknown& owner) : owner_(owner) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return owner_.QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }

  HRESULT STDMETHODCALLTYPE Get(long property, long* value, long* flags) override {
    asked.push_back(property);
    if (throwOnCall) throw std::runtime_error("control failed");
    const FakeControl* control = find(property);
    if (control == nullptr) return kNotOffered;
    if (failGet) return E_INVALIDARG;
    *value = control->cur;
    *flags = control->flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRange(long property, long* min, long* max, long* step,
                                     long* defaultValue, long* capsFlags) override {
    ++rangeCalls;
    const FakeControl* control = find(property);
    if (control == nullptr) return kNotOffered;
    *min = control->min;
    *max = control->max;
    *step = control->step;
    *defaultValue = control->defaultValue;
    *capsFlags = control->capsFlags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Set(long property, long value, long flags) override {
    sets.push_back({property, value, flags});
    if (throwOnCall) throw std::runtime_error("control failed");
    auto found = controls.find(property);
    if (found == controls.end()) return kNotOffered;
    if (failSet) return E_INVALIDARG;
    found->second.cur = value;
    found->second.flags = flags;
    return S_OK;
  }

  std::map<long, FakeControl> controls;
  std::vector<long> asked;    // properties passed to Get
  std::vector<SetCall> sets;  // every Set, refused ones included
  size_t rangeCalls = 0;      // GetRange calls
  bool failGet = false;
  bool failSet = false;
  bool throwOnCall = false;

 private:
  const FakeControl* find(long property) const {
    auto found = controls.find(property);
    return found == controls.end() ? nullptr : &found->second;
  }

  IUnknown& owner_;
};

class FakeControlSource : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
    } else if (riid == IID_IAMVideoProcAmp && offersVideoProcAmp) {
      *ppv = static_cast<IAMVideoProcAmp*>(&videoProcAmp);
    } else if (riid == IID_IAMCameraControl && offersCameraControl) {
      *ppv = static_cast<IAMCameraControl*>(&cameraControl);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  FakeControlSet<IAMVideoProcAmp> videoProcAmp{*this};
  FakeControlSet<IAMCameraControl> cameraControl{*this};
  bool offersVideoProcAmp = true;
  bool offersCameraControl = true;
  ULONG references = 0;  // held by others than the test
};

}  // namespace uvc_test
