// The name printer of the result codes.
#include "common/result.h"
#include "common/trace.h"

namespace {

struct ResultName {
  int32_t code;
  const char* text;
};

// Each text carries its own line feed because consoleTrace adds none. A Result member without a
// row here would print as unknown.
constexpr ResultName kResultNames[] = {
    {Ok, "Ok\n"},
    {NotInitialized, "NotInitialized\n"},
    {NotDeInitialized, "NotDeInitialized\n"},
    {InvalidFrameType, "InvalidFrameType\n"},
    {NoStreaming, "NoStreaming\n"},
    {AlreadyStreaming, "AlreadyStreaming\n"},
    {InvalidNode, "InvalidNode\n"},
    {CameraNotOpened, "CameraNotOpened\n"},
    {InvalidDeviceIndex, "InvalidDeviceIndex\n"},
    {NoDeviceConnected, "NoDeviceConnected\n"},
    {NoPropertyValueGet, "NoPropertyValueGet\n"},
    {NoPropertyValueSet, "NoPropertyValueSet\n"},
    {SysCallFail, "SysCallFail\n"},
    {InvalidValue, "InvalidValue\n"},
    {HidWriteFail, "HidWriteFail\n"},
    {HidReadFail, "HidReadFail\n"},
    {UVCOpenFail, "UVCOpenFail\n"},
    {TimeoutError, "TimeoutError\n"},
    {InvalidBuffer, "InvalidBuffer\n"},
    {InvalidHidHandle, "InvalidHidHandle\n"},
    {Others, "Others\n"},
};

constexpr char kUnknownName[] = "Unknown value\n";

}  // namespace

void printResultName(int32_t code) {
  // Searched by value, since the codes are negative and jump from -19 to -255: -7 stops at
  // "CameraNotOpened\n", while 0 matches no row and falls through.
  for (const ResultName& entry : kResultNames) {
    if (entry.code == code) {
      consoleTrace("%s", entry.text);
      return;
    }
  }
  // Reached only when no row matched, so one call writes one line at most, and none while console
  // tracing is off.
  consoleTrace("%s", kUnknownName);
}
