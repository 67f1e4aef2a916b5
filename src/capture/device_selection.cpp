// Opening a camera: find the media-framework source whose symbolic link
// starts like the device path the enumerator reported, and activate it.
#include <memory>
#include <string>

#include "capture/devices.h"
#include "common/trace.h"
#include "platform/com/activate_array.h"

namespace {

// Each platform-allocated text goes back to the platform's allocator.
struct TaskMemFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};
using TaskMemText = std::unique_ptr<wchar_t, TaskMemFree>;

// The text before the first '{', or the whole text when it has none.
std::wstring pathPrefix(const wchar_t* path) {
  // Without a brace, find returns npos, and substr(0, npos) is the whole text. "AB#{12}" gives
  // "AB#".
  std::wstring text(path);
  return text.substr(0, text.find(L'{'));
}

}  // namespace

bool Devices::CInit(DeviceInfo info) {
  if (m_videoSource) return false;

  // Sessions' events are unnamed: a named one would be the module camera's.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE,
                              role_ == CameraRole::Module ? L"FrameWaitEvent" : nullptr);
  if (HANDLE previous = engine_.frameWaitEvent.exchange(event)) CloseHandle(previous);
  if (event == nullptr) {
    trace(1, L"CInit::CreateEvent failed\r\n");
    return false;
  }

  if (FAILED(SelectVideoCaptureDevice(info, m_videoSource))) {
    trace(1, L"CInit::SelectVideoCaptureDevice failed\r\n");
    return false;
  }
  trace(0, L"SelectVideoCaptureDevice success\n");
  return static_cast<Zorvik_Devices*>(this)->initCapture(true);
}

HRESULT Devices::SelectVideoCaptureDevice(const DeviceInfo& info, ComPtr<IMFMediaSource>& source) {
  // A record from outside may lack its terminator; the conversion must stop
  // inside the field all the same.
  char devicePath[sizeof info.devicePath];
  std::memcpy(devicePath, info.devicePath, sizeof devicePath);
  devicePath[sizeof devicePath - 1] = '\0';

  size_t converted = 0;
  if (mbstowcs_s(&converted, engine_.devicePathW, kDevicePathWChars, devicePath, _TRUNCATE) == 0) {
    trace(0, L"\nmbstowcs_s success");
  }

  source = nullptr;
  HRESULT hr = S_OK;
  ActivateArray activates;
  int32_t selected = -1;
  ComPtr<IMFMediaSource> activated;
  do {
    ComPtr<IMFAttributes> attributes;
    hr = MFCreateAttributes(attributes.put(), 1);
    if (FAILED(hr)) {
      trace(1, L"SelectVideoCaptureDevice::MFCreateAttributes failed\r\n");
      break;
    }
    hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                             MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (FAILED(hr)) {
      trace(1, L"SelectVideoCaptureDevice::SetGUID failed\r\n");
      break;
    }
    hr = MFEnumDeviceSources(attributes.get(), &activates.devices, &activates.count);
    if (FAILED(hr)) {
      trace(1, L"SelectVideoCaptureDevice::MFEnumDeviceSources failed\r\n");
      break;
    }
    attributes.reset();

    // Prefixes are compared whole, however long: the part after '{' names
    // the device interface class, which differs between the two enumerations.
    const std::wstring requestedPrefix = pathPrefix(engine_.devicePathW);
    bool scanFailed = false;
    for (UINT32 i = 0; i < activates.count; ++i) {
      if (activates.devices[i] == nullptr) {
        scanFailed = true;
        break;
      }
      wchar_t* link = nullptr;
      hr = activates.devices[i]->GetAllocatedString(
          MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link, nullptr);
      if (FAILED(hr)) {
        trace(1, L"SelectVideoCaptureDevice::GetAllocatedString failed\r\n");
        scanFailed = true;
        break;
      }
      TaskMemText linkText(link);
      trace(0, L"lpDevicePath:%s\n", link);
      std::wstring linkPrefix = pathPrefix(link);
      trace(0, L"tzExtractPath:%s\n", linkPrefix.c_str());
      trace(0, L"tzDeviceExtractPath:%s\n", requestedPrefix.c_str());
      _wcsupr(&linkPrefix[0]);
      if (linkPrefix == requestedPrefix) {
        selected = static_cast<int32_t>(i);
        break;
      }
    }
    if (scanFailed) break;

    trace(0, L"iSelectedVidCaptureDev:%d\n", selected);
    if (activates.count == 0 || selected == -1) break;

    IMFActivate* chosen = activates.devices[selected];
    if (chosen == nullptr) break;
    wchar_t* link = nullptr;
    hr = chosen->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link,
                                    nullptr);
    if (FAILED(hr)) {
      trace(1, L"SelectVideoCaptureDevice::GetAllocatedString failed\r\n");
      break;
    }
    TaskMemText unusedLink(link);

    hr = chosen->ActivateObject(IID_IMFMediaSourceEx, activated.putVoid());
    if (FAILED(hr)) {
      trace(1, L"SelectVideoCaptureDevice::ActivateObject failed\r\n");
      break;
    }
    if (activated) {
      trace(0, L"ppVideoSource created\n");
      source = activated;
    }
  } while (false);

  trace(0, L"SelectVideoCaptureDevice finished\n");
  return hr;
}
