// The two device enumerations of the platform stand-in: the system device
// enumerator (monikers and property bags) and the media framework's device
// sources. Both list the same devices in the same order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_provider.h"
#include "listed_devices.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"

namespace lumora::test {
namespace {

// Lists one set of devices through the monikers and through the media framework, and compares both
// with the entries that went in. Each test first creates a ListedDevices provider and keeps it in
// scope while it enumerates. This helper makes the moniker enumerator for the video category and
// checks the result the caller expects; with no devices that is S_FALSE and a null pointer. The
// property tests then read each moniker's bag, while the device-source test reads symbolic links
// and releases what the returned array holds.
ComPtr<IEnumMoniker> videoInputs(HRESULT expected = S_OK) {
  ComPtr<ICreateDevEnum> devEnum;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICreateDevEnum, devEnum.putVoid()),
            S_OK);
  ComPtr<IEnumMoniker> monikers;
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0),
            expected);
  return monikers;
}

// What one property read gave: the result, and the text on success.
struct Read {
  HRESULT result;
  std::wstring text;
};

Read readProperty(IPropertyBag* bag, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  // On entry the type tells Read which type the caller wants, here text.
  value.vt = VT_BSTR;
  Read read{bag->Read(name, &value, nullptr), {}};
  // Copied before VariantClear frees the string. After a failed read the text stays empty and
  // bstrVal is not touched.
  if (SUCCEEDED(read.result)) read.text = value.bstrVal;
  VariantClear(&value);
  return read;
}

class EnumerationTest : public ::testing::Test {
 protected:
  // Three entries: one fully readable, one whose path cannot be read and one whose name cannot, so
  // each failure is seen while the other property still works. The camera's initialiser has run
  // before this body uses it.
  EnumerationTest() {
    auto hidden = camera->entry(L"Hidden Path", L"\\\\?\\usb#vid_0002&pid_0002#{x}");
    hidden.devicePathReadable = false;
    auto nameless = camera->entry(L"", L"\\\\?\\usb#vid_0003&pid_0003#{x}");
    nameless.friendlyNameReadable = false;
    entries = {camera->entry(L"First", L"\\\\?\\usb#vid_0001&pid_0001#{x}"), hidden, nameless};
  }

  std::shared_ptr<fake::FakeCamera> camera = std::make_shared<fake::FakeCamera>();
  std::vector<platform::DeviceEntry> entries;
};

TEST_F(EnumerationTest, MonikersListEveryDeviceWithItsProperties) {
  test::ListedDevices provider(entries);
  ComPtr<IEnumMoniker> monikers = videoInputs();
  ASSERT_TRUE(monikers);
  ASSERT_EQ(monikers->Reset(), S_OK);
  for (const auto& entry : entries) {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    // Fatal, since the moniker is used right after. A new pointer each round releases the previous
    // moniker.
    ASSERT_EQ(monikers->Next(1, moniker.put(), &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);

    const Read path = readProperty(bag.get(), L"DevicePath");
    const Read name = readProperty(bag.get(), L"FriendlyName");
    EXPECT_EQ(path.result, entry.devicePathReadable ? S_OK : E_FAIL);
    EXPECT_EQ(name.result, entry.friendlyNameReadable ? S_OK : E_FAIL);
    if (entry.devicePathReadable) {
      EXPECT_EQ(path.text, entry.devicePath);
    }
    if (entry.friendlyNameReadable) {
      EXPECT_EQ(name.text, entry.friendlyName);
    }
    // A property the bag does not know gives E_INVALIDARG, unlike the E_FAIL of a known one that
    // cannot be read.
    EXPECT_EQ(readProperty(bag.get(), L"Description").result, E_INVALIDARG);
  }
  ComPtr<IMoniker> past;
  // Starts at 1 so that the zero below must have been written by Next.
  ULONG fetched = 1;
  EXPECT_EQ(monikers->Next(1, past.put(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_FALSE(past);

  ASSERT_EQ(monikers->Reset(), S_OK);
  ComPtr<IMoniker> again;
  // The fetched count may be null when a single moniker is asked for.
  EXPECT_EQ(monikers->Next(1, again.put(), nullptr), S_OK) << "Reset starts over";
}

TEST_F(EnumerationTest, DeviceSourcesCarryTheSameDevicesInTheSameOrder) {
  test::ListedDevices provider(entries);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  // The store is still empty here, so a missing source type is refused rather than taken as video.
  EXPECT_EQ(MFEnumDeviceSources(attributes.get(), &activates, &count), E_INVALIDARG)
      << "the source type must be video capture";
  ASSERT_EQ(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID),
            S_OK);
  ASSERT_EQ(MFEnumDeviceSources(attributes.get(), &activates, &count), S_OK);
  // Fatal, because the loop uses the same index for the array and for entries.
  ASSERT_EQ(count, entries.size());
  for (UINT32 i = 0; i < count; ++i) {
    LPWSTR link = nullptr;
    ASSERT_EQ(activates[i]->GetAllocatedString(
                  MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link, nullptr),
              S_OK);
    // The link is expected for every entry, including the one whose DevicePath cannot be read
    // through a bag.
    EXPECT_EQ(std::wstring(link), entries[i].symbolicLink);
    CoTaskMemFree(link);
    // Ownership has three layers: each link string, each activation object and the array itself.
    // The objects must be released before the array that holds their pointers is freed.
    EXPECT_EQ(activates[i]->Release(), 0u) << "the array held the only reference";
  }
  CoTaskMemFree(activates);
  EXPECT_EQ(camera->devicesOpen(), 0) << "listing opens nothing";
}

TEST_F(EnumerationTest, NoDevicesMeansAnEmptyCategory) {
  test::ListedDevices provider;
  // S_FALSE passes SUCCEEDED, so a caller has to test the pointer before using the enumerator.
  EXPECT_FALSE(videoInputs(S_FALSE));

  ComPtr<ICreateDevEnum> devEnum;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICreateDevEnum, devEnum.putVoid()),
            S_OK);
  ComPtr<IEnumMoniker> other;
  // A category other than video input looks just like an empty one: S_FALSE and no enumerator, not
  // an error.
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_SystemDeviceEnum, other.put(), 0), S_FALSE);
  EXPECT_FALSE(other);

  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** activates = nullptr;
  // Starts at 1 to prove that the call writes the zero. Unlike the moniker side, an empty list
  // here is a plain S_OK.
  UINT32 count = 1;
  EXPECT_EQ(MFEnumDeviceSources(attributes.get(), &activates, &count), S_OK);
  EXPECT_EQ(count, 0u);
  CoTaskMemFree(activates);
}

}  // namespace
}  // namespace lumora::test
