// Fault injection for the stand-in platform. Any platform call can be told to
// fail with a given result on its n-th call or on every call, and delivered
// samples can be damaged. Tests set this directly; a virtual-camera
// description sets the same switches. With nothing armed a check costs one
// relaxed atomic load.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace lumora::platform::faults {

// Every stand-in call that can be made to fail, in one list: the enum below,
// the names a virtual-camera description uses and the tests all expand it.
// X(name) per call; QueryInterface is the media source's, for the
// camera-control interfaces; StartStreaming is the device's stream start
// beneath the media source.
#define LUMORA_FAULT_CALLS(X)            \
  X(CoInitializeEx)                      \
  X(CoCreateInstance)                    \
  X(CreateClassEnumerator)               \
  X(EnumMonikerNext)                     \
  X(BindToStorage)                       \
  X(PropertyBagRead)                     \
  X(MFCreateAttributes)                  \
  X(SetGUID)                             \
  X(SetUINT32)                           \
  X(SetUINT64)                           \
  X(SetUnknown)                          \
  X(GetUINT64)                           \
  X(GetGUID)                             \
  X(GetAllocatedString)                  \
  X(MFEnumDeviceSources)                 \
  X(ActivateObject)                      \
  X(MFCreateMediaType)                   \
  X(MFCreateSourceReaderFromMediaSource) \
  X(ReadSample)                          \
  X(Flush)                               \
  X(GetCurrentMediaType)                 \
  X(GetNativeMediaType)                  \
  X(SetCurrentMediaType)                 \
  X(MediaSourceStop)                     \
  X(MediaSourceShutdown)                 \
  X(GetBufferByIndex)                    \
  X(BufferLock)                          \
  X(CreateEventW)                        \
  X(QueryInterface)                      \
  X(ControlGet)                          \
  X(ControlGetRange)                     \
  X(ControlSet)                          \
  X(StartStreaming)

// What a delivered sample can turn into, in one list like the calls':
// FailureStatus (OnReadSample gets a failure status and no sample),
// NullSample (success status, null sample), EmptySample (a sample whose
// buffer has length 0), LongerSample (a sample longer than the first of the
// streaming run).
#define LUMORA_SAMPLE_FAULTS(X) \
  X(FailureStatus)              \
  X(NullSample)                 \
  X(EmptySample)                \
  X(LongerSample)

#define LUMORA_FAULT_ENUMERATOR(name) name,

enum class Call : int { LUMORA_FAULT_CALLS(LUMORA_FAULT_ENUMERATOR) Count };

// None is no fault; the others come from the list.
enum class SampleFault : int { None, LUMORA_SAMPLE_FAULTS(LUMORA_FAULT_ENUMERATOR) };

#undef LUMORA_FAULT_ENUMERATOR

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

// Names used by the virtual-camera description ("MFCreateAttributes", ...):
// the enumerators' own names, from the lists above.
std::optional<Call> callFromName(std::string_view name);
std::optional<SampleFault> sampleFaultFromName(std::string_view name);
// The name of `call` (empty for Count); of `fault` ("None" for None).
std::string_view callName(Call call);
std::string_view sampleFaultName(SampleFault fault);

}  // namespace lumora::platform::faults
