#include "discovery/device_enumerator.h"

#include <cwchar>

#include "discovery/narrow_text.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"

namespace {

// Longest device path kept, in characters; the wide buffer has one more
// position for the terminator.
constexpr size_t kDevicePathChars = 259;
// A USB vendor or product id: the characters after its marker.
constexpr size_t kUsbIdChars = 4;

constexpr wchar_t kDevicePathProperty[] = L"DevicePath";
constexpr wchar_t kFriendlyNameProperty[] = L"FriendlyName";
constexpr wchar_t kVidMarker[] = L"VID_";
constexpr wchar_t kPidMarker[] = L"PID_";

using UsbIdText = wchar_t[kUsbIdChars + 1];

// One text property of a device, read into a VARIANT set up for text and
// cleared (its text freed) on every path out.
class TextProperty {
 public:
  TextProperty() {
    VariantInit(&value_);
    value_.vt = VT_BSTR;
    value_.bstrVal = nullptr;
  }
  ~TextProperty() { VariantClear(&value_); }
  TextProperty(const TextProperty&) = delete;
  TextProperty& operator=(const TextProperty&) = delete;

  HRESULT read(IPropertyBag* bag, LPCOLESTR name) { return bag->Read(name, &value_, nullptr); }
  // A null platform string is the empty text.
  const wchar_t* text() const { return value_.bstrVal ? value_.bstrVal : L""; }

 private:
  VARIANT value_;
};

// The system device enumerator's monikers of the video input category, or
// null when the enumerator cannot be created or the category cannot be
// opened. An empty category (S_FALSE) counts as one that cannot be opened.
ComPtr<IEnumMoniker> openVideoInputCategory() {
  ComPtr<ICreateDevEnum> devEnum;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, devEnum.putVoid()))) {
    return {};
  }
  ComPtr<IEnumMoniker> monikers;
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK) {
    return {};
  }
  return monikers;
}

// Takes the next moniker, one per call; false at the end of the category.
bool nextMoniker(IEnumMoniker* monikers, ComPtr<IMoniker>* moniker) {
  ULONG fetched = 0;
  return monikers->Next(1, moniker->put(), &fetched) == S_OK && *moniker;
}

HRESULT bindPropertyBag(IMoniker* moniker, ComPtr<IPropertyBag>* bag) {
  return moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag->putVoid());
}

// Copies the (up to) four characters after the first `marker` in `path`.
// Leaves `id` as it is when the marker is absent.
void copyUsbId(UsbIdText& id, const wchar_t* path, const wchar_t* marker) {
  const wchar_t* found = std::wcsstr(path, marker);
  if (found == nullptr) return;
  found += std::wcslen(marker);
  size_t length = 0;
  while (length < kUsbIdChars && found[length] != L'\0') {
    id[length] = found[length];
    ++length;
  }
  id[length] = L'\0';
}

// The walk both the scan and the record take, so that positions match:
// every device of the video input category whose path reads, in order, as
// visit(bag, devicePath, position). False when the category cannot be
// opened or a device's properties cannot be bound (the walk stops there).
template <typename Visit>
bool walkDevices(Visit visit) {
  ComPtr<IEnumMoniker> monikers = openVideoInputCategory();
  if (!monikers) return false;
  monikers->Reset();
  uint32_t counted = 0;
  ComPtr<IMoniker> moniker;
  while (nextMoniker(monikers.get(), &moniker)) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(bindPropertyBag(moniker.get(), &bag))) return false;
    // A device without a readable path is not counted.
    TextProperty devicePath;
    if (FAILED(devicePath.read(bag.get(), kDevicePathProperty))) continue;
    visit(bag.get(), devicePath, counted);
    ++counted;
  }
  return true;
}

}  // namespace

uint32_t countDevNodes(uint32_t devNodeMask) {
  uint32_t count = 0;
  for (; devNodeMask != 0; devNodeMask &= devNodeMask - 1) ++count;
  return count;
}

bool DeviceEnumerator::scanDevNodes() {
  // A single-threaded apartment on this thread. Its result does not matter:
  // an apartment that already exists serves as well.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  devNodeMask = 0;
  return walkDevices([this](IPropertyBag*, const TextProperty&, uint32_t position) {
    // Past the 32nd device the bits are already set.
    devNodeMask |= uint32_t{1} << (position % kMaxDevNodes);
  });
}

bool DeviceEnumerator::isValidIndex(uint32_t deviceIndex) {
  scanDevNodes();
  return devNodeMask != 0 && deviceIndex < countDevNodes(devNodeMask);
}

void DeviceEnumerator::getDevNodeNumber(uint32_t* cDeviceNum) const {
  uint32_t setBitNumber = 0;
  for (uint32_t bit = 0; bit < kDevNodeNumberBits; ++bit) {
    if ((devNodeMask & (uint32_t{1} << bit)) == 0) continue;
    if (setBitNumber == *cDeviceNum) {
      *cDeviceNum = bit;
      return;
    }
    ++setBitNumber;
  }
}

bool DeviceEnumerator::getDeviceInfo(uint32_t deviceIndex, DeviceInfo* info) {
  if (info == nullptr) return false;
  scanDevNodes();
  if (devNodeMask == 0 || deviceIndex >= countDevNodes(devNodeMask)) return false;
  uint32_t devNodeNumber = deviceIndex;
  getDevNodeNumber(&devNodeNumber);
  return walkDevices([&](IPropertyBag* bag, const TextProperty& devicePath, uint32_t position) {
    // Every device's path is cut, upper-cased and searched for its USB ids,
    // the one at the index's bit as well as the ones before it.
    wchar_t path[kDevicePathChars + 1];
    std::wcsncpy(path, devicePath.text(), kDevicePathChars);
    path[kDevicePathChars] = L'\0';
    _wcsupr(path);
    // Fresh for each device: a path without a marker must not show the id of
    // an earlier device.
    UsbIdText vid = {};
    UsbIdText pid = {};
    copyUsbId(vid, path, kVidMarker);
    copyUsbId(pid, path, kPidMarker);
    // Only the device at the index's bit is written, and only when its
    // friendly name reads.
    if (position != devNodeNumber) return;
    TextProperty friendlyName;
    if (SUCCEEDED(friendlyName.read(bag, kFriendlyNameProperty))) {
      storeNarrowText(info->vid, vid);
      storeNarrowText(info->pid, pid);
      storeNarrowText(info->friendlyName, friendlyName.text());
      storeNarrowText(info->devicePath, path);
    }
  });
}
