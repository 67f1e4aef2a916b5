// DeviceManager.deviceIdentities: the names a device keeps across replugs.
// On Linux the providers read them (sysfs, udev's links, the virtual-camera
// description); on Windows Media Foundation gives the symbolic link, which
// holds the serial number for a device that has one and is not composite.
#include <string>
#include <vector>

#include "ops/operations.h"
#include "ops/operations_lock.h"

#if defined(_WIN32)
#include <memory>

#include "platform/com/activate_array.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"
#else
#include "platform/provider/provider.h"
#include "platform/provider/utf8.h"
#endif

namespace lumora::ops {

namespace {

constexpr char kSegmentMark = '#';
constexpr char kGeneratedInstanceMark = '&';
// In lower case, because it is looked for in a lowered copy of the segment.
constexpr const char* kInterfaceMark = "&mi_";

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

#if defined(_WIN32)

// Converts in two passes: the first only measures, the second writes. The length -1 makes both
// count the terminating zero, so 0 bytes means failure and 1 an empty text; both give an empty
// string, as null does.
std::string utf8Of(const wchar_t* text) {
  if (text == nullptr) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
  // Drops the terminator the second pass wrote: a text of three ASCII letters measures 4 bytes and
  // ends as 3.
  narrow.resize(static_cast<size_t>(bytes - 1));
  return narrow;
}

struct TaskMemFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

std::vector<DeviceNames> listNames() {
  std::vector<DeviceNames> all;
  ComPtr<IMFAttributes> attributes;
  if (FAILED(MFCreateAttributes(attributes.put(), 1)) ||
      FAILED(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                 MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID))) {
    return all;
  }
  ActivateArray activates;
  if (FAILED(MFEnumDeviceSources(attributes.get(), &activates.devices, &activates.count))) {
    return all;
  }
  for (UINT32 i = 0; i < activates.count; ++i) {
    wchar_t* link = nullptr;
    UINT32 length = 0;
    if (FAILED(activates.devices[i]->GetAllocatedString(
            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link, &length))) {
      continue;
    }
    // GetAllocatedString hands over memory the caller must free; owning it before the conversions
    // frees it at the end of the iteration even if one of them throws.
    const std::unique_ptr<wchar_t, TaskMemFree> owned(link);
    DeviceNames names;
    names.symbolicLink = utf8Of(link);
    names.devicePath = names.symbolicLink;
    names.serial = serialInSymbolicLink(names.symbolicLink);
    all.push_back(std::move(names));
  }
  return all;
}

#else

std::vector<DeviceNames> listNames() {
  std::vector<DeviceNames> all;
  for (const platform::DeviceEntry& entry : platform::listAllDevices()) {
    DeviceNames names;
    names.devicePath = platform::narrowUtf8(entry.devicePath);
    names.symbolicLink = platform::narrowUtf8(entry.symbolicLink);
    names.node = entry.identity.node;
    names.byId = entry.identity.byId;
    names.byPath = entry.identity.byPath;
    names.serial = entry.identity.serial;
    names.port = entry.identity.port;
    all.push_back(std::move(names));
  }
  return all;
}

#endif

}  // namespace

std::vector<DeviceNames> deviceIdentities() {
  OperationScope operation;
  return listNames();
}

std::string serialInSymbolicLink(const std::string& link) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (size_t mark = link.find(kSegmentMark); mark != std::string::npos;
       mark = link.find(kSegmentMark, start)) {
    segments.push_back(link.substr(start, mark - start));
    start = mark + 1;
  }
  // \\?\usb, vid_xxxx&pid_xxxx, the instance, then the interface class.
  constexpr size_t kInstance = 2;
  // The size test comes first, as it makes the indexing here and below valid. Text after the last
  // mark is never stored, so an instance counts only when a mark follows it.
  if (segments.size() <= kInstance || lowered(segments[0]).find("usb") == std::string::npos) {
    return {};
  }
  if (lowered(segments[1]).find(kInterfaceMark) != std::string::npos) return {};
  const std::string& instance = segments[kInstance];
  if (instance.empty() || instance.find(kGeneratedInstanceMark) != std::string::npos) return {};
  return instance;
}

}  // namespace lumora::ops
