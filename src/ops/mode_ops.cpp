// Cam.nativeFormats, Cam.currentFormat and Cam.selectFormat: the camera's
// native types whole, the one it delivers, and the choice of one by index.
// Failures come back as an outcome and a sentence naming the platform call
// and its result, for the module to raise.
#include <cstdio>
#include <string>
#include <vector>

#include "capture/devices.h"
#include "capture/pixel_formats.h"
#include "ops/camera_calls.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "ops/operations_lock.h"

namespace lumora::ops {

namespace {

// What the platform's results mean to a caller, for the ones a format
// change meets.
struct ResultMeaning {
  // Unsigned, since HRESULT is signed and the failure codes have the top bit set; lookups cast the
  // result to match.
  uint32_t code;
  const char* meaning;
};
constexpr ResultMeaning kResultMeanings[] = {
    {0xC00D36B4u, "the camera does not accept this media type"},
    {0xC00D36D0u, "the driver does not run this format and size at this frame rate"},
    {0xC00D3EA2u, "the camera is gone (unplugged)"},
    {0xC00D3E85u, "the camera was shut down"},
    {0xC00D3704u, "the camera could not start streaming"},
    {0x800700AAu, "the device is busy (another program may be using it)"},
    {0x800705AAu, "the USB controller has no bandwidth left for this mode"},
    {0x80070005u, "access denied"},
    {0x8007000Eu, "out of memory"},
    {0x80070057u, "the driver refused the value"},
    {0x80004001u, "the driver does not support this"},
    {0x80004005u, "unspecified failure"},
};

// sizeof counts the literal's terminator, so the buffer is 11 chars: 0x, eight digits and the
// zero. The cast gives %X the unsigned value it expects.
std::string hex(HRESULT hr) {
  constexpr size_t kChars = sizeof "0x12345678";
  char text[kChars];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Joins the call's name, the code and, for a listed code, its meaning: 0x80070005 ends the text
// with "failed with 0x80070005 (access denied)", an unlisted code with the number alone. The
// call's name must not be null, as it is made into a std::string.
std::string reasonOf(const Devices::ModeResult& result) {
  std::string reason = std::string(result.call) + " failed with " + hex(result.hr);
  for (const ResultMeaning& known : kResultMeanings) {
    if (static_cast<uint32_t>(result.hr) == known.code) {
      reason += std::string(" (") + known.meaning + ")";
      break;
    }
  }
  return reason;
}

NativeMode modeOf(const Devices::NativeType& type) {
  NativeMode mode;
  mode.pixelFormat = subtypeText(type.subtype);
  mode.width = type.width;
  mode.height = type.height;
  mode.rateNumerator = type.rateNumerator;
  mode.rateDenominator = type.rateDenominator;
  return mode;
}

}  // namespace

ModeOutcome modeOutcomeOf(Devices::ModeOutcome outcome) {
  using Engine = Devices::ModeOutcome;
  switch (outcome) {
    case Engine::Done:
      return ModeOutcome::Done;
    case Engine::NotOpen:
      return ModeOutcome::NotOpen;
    case Engine::NoReader:
      return ModeOutcome::NoReader;
    case Engine::NoSuchType:
      return ModeOutcome::NoSuchType;
    case Engine::Failed:
      return ModeOutcome::Failed;
    case Engine::FailedAndStopped:
      return ModeOutcome::FailedAndStopped;
  }
  // Reached only by a value outside the enumerators; it counts as a failure, so it is never taken
  // for success.
  return ModeOutcome::Failed;
}

namespace {

bool gone(const Devices::ModeResult& result) {
  return static_cast<uint32_t>(result.hr) == 0xC00D3EA2u;
}

// Serves the three result types, which share outcome, unplugged and reason by name. The reason is
// built for the two failures only and otherwise stays as it was, empty in a fresh result.
template <typename Outcome>
void fill(Outcome* out, const Devices::ModeResult& result) {
  out->outcome = modeOutcomeOf(result.outcome);
  out->unplugged = gone(result);
  if (out->outcome == ModeOutcome::Failed || out->outcome == ModeOutcome::FailedAndStopped) {
    out->reason = reasonOf(result);
  }
}

}  // namespace

std::string describeMode(const NativeMode& mode) {
  std::string text = mode.pixelFormat + " " + std::to_string(mode.width) + "x" +
                     std::to_string(mode.height) + " at ";
  if (mode.rateNumerator == 0 || mode.rateDenominator == 0) return text + "an unknown rate";
  return text + std::to_string(mode.rateNumerator) + "/" + std::to_string(mode.rateDenominator) +
         " fps";
}

NativeModesResult nativeFormats() {
  OperationScope operation;
  return nativeFormatsOf(moduleState().camera());
}

CurrentModeResult currentFormat() {
  OperationScope operation;
  return currentFormatOf(moduleState().camera());
}

// One scope covers both the listing and the selection, so no other bound operation can come
// between the index check and its use.
SelectResult selectFormat(uint32_t index) {
  OperationScope operation;
  return selectFormatOf(moduleState().camera(), index);
}

NativeModesResult nativeFormatsOf(Devices& camera) {
  std::vector<Devices::NativeType> types;
  const Devices::ModeResult result = camera.nativeTypes(&types);
  NativeModesResult modes;
  fill(&modes, result);
  for (const Devices::NativeType& type : types) modes.modes.push_back(modeOf(type));
  return modes;
}

CurrentModeResult currentFormatOf(Devices& camera) {
  Devices::NativeType type;
  const Devices::ModeResult result = camera.currentType(&type);
  CurrentModeResult current;
  fill(&current, result);
  if (result.outcome == Devices::ModeOutcome::Done) current.mode = modeOf(type);
  return current;
}

// Lists the types anew to check the index, then selects. The caller holds the operations lock,
// since nothing here takes it.
SelectResult selectFormatOf(Devices& camera, uint32_t index) {
  std::vector<Devices::NativeType> types;
  Devices::ModeResult result = camera.nativeTypes(&types);
  SelectResult selection;
  selection.available = static_cast<uint32_t>(types.size());
  // The index is judged only against a successful listing; after a failed one the list may be
  // empty, and the platform's failure is what the caller must see. With 3 types, index 2 is the
  // last accepted and 3 gives NoSuchType.
  if (result.outcome == Devices::ModeOutcome::Done && index >= types.size()) {
    selection.outcome = ModeOutcome::NoSuchType;
    // Returns before fill, which would overwrite NoSuchType with the listing's Done.
    return selection;
  }
  if (result.outcome == Devices::ModeOutcome::Done) {
    // Recorded before the attempt, so a failed selection still names the mode asked for.
    selection.mode = modeOf(types[index]);
    result = camera.selectType(index);
  }
  // Reports the selection, or the listing when that already failed.
  fill(&selection, result);
  return selection;
}

}  // namespace lumora::ops
