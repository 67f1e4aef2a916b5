// Fault injection for the stand-in platform. Any platform call can be told to
// fail with a given result on its n-th call or on every call, and delivered
// samples can be damaged. Tests set this directly; a virtual-camera
// description sets the same switches. With nothing armed a check costs one
// relaxed atomic load.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/com/com.h"

namespace lumora::platform::faults {

// Every stand-in call that can be made to fail.
enum class Call : int {
  CoInitializeEx,
  CoCreateInstance,
  CreateClassEnumerator,
  EnumMonikerNext,
  BindToStorage,
  PropertyBagRead,
  MFCreateAttributes,
  SetGUID,
  SetUINT32,
  SetUINT64,
  SetUnknown,
  GetUINT64,
  GetGUID,
  GetAllocatedString,
  MFEnumDeviceSources,
  ActivateObject,
  MFCreateMediaType,
  MFCreateSourceReaderFromMediaSource,
  ReadSample,
  Flush,
  GetCurrentMediaType,
  GetNativeMediaType,
  SetCurrentMediaType,
  MediaSourceStop,
  MediaSourceShutdown,
  GetBufferByIndex,
  BufferLock,
  CreateEventW,
  QueryInterface,  // of media sources for the camera-control interfaces
  ControlGet,
  ControlGetRange,
  ControlSet,
  StartStreaming,  // the device's stream start beneath the media source
  Count
};

// What a delivered sample turns into.
enum class SampleFault : int {
  None,
  FailureStatus,  // OnReadSample gets a failure status and no sample
  NullSample,     // success status, null sample
  EmptySample,    // a sample whose buffer has length 0
  LongerSample,   // a sample longer than the first of the streaming run
};

// Arms `call` to fail with `result`: on the `nth` call from now (1 = the
// next one), or on every call from now when `nth` is 0.
void arm(Call call, HRESULT result, uint32_t nth = 1);
// Arms the `nth` delivered sample from now (0 = every sample).
void armSample(SampleFault fault, uint32_t nth = 1);
// Disarms everything and resets the counters.
void clearAll();

// Called by the stand-in at each call: S_OK, or the armed failure.
HRESULT check(Call call);
// Called by the reader for each delivered sample.
SampleFault checkSample();

// Names used by the virtual-camera description ("MFCreateAttributes", ...).
std::optional<Call> callFromName(std::string_view name);
std::optional<SampleFault> sampleFaultFromName(std::string_view name);

}  // namespace lumora::platform::faults
