// COM runtime and attribute stores of the platform stand-in.
#include <gtest/gtest.h>

#include <cwchar>

#include "fake_provider.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"
#include "platform_test_support.h"

namespace lumora::test {
namespace {

// Checks the COM runtime calls first, then how an attribute store keeps, replaces and gives back
// values. Initialisation is counted: the second call returns S_FALSE but still needs its own
// CoUninitialize, and only after both does S_OK come again. The store tests start from the fresh,
// empty store their fixture makes and work on the single key kKey, so each set replaces the value
// before it. Reference counts read from the fake show who owns an object at each step.
TEST(PlatformComTest, CoInitializeExCountsPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "fully uninitialised";
  CoUninitialize();
}

TEST(PlatformComTest, CoCreateInstanceKnowsOnlyTheSystemDeviceEnumerator) {
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(CLSID_VideoInputDeviceCategory, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICreateDevEnum, object.putVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  // The class is known here but the interface is not, which gives a different error from the
  // unknown class above. Neither failure leaves a pointer behind.
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMFAttributes, object.putVoid()),
            E_NOINTERFACE);
  EXPECT_FALSE(object);
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICreateDevEnum, object.putVoid()),
            S_OK);
  // The caller holds the only reference: putVoid takes over the one that creation handed out.
  EXPECT_EQ(fake::refCount(object.get()), 1u);
}

TEST(PlatformComTest, VariantClearFreesItsText) {
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);
  value.vt = VT_BSTR;
  // The variant owns this text from here on, so the test never frees it itself.
  value.bstrVal = SysAllocString(L"text");
  ASSERT_NE(value.bstrVal, nullptr);
  EXPECT_STREQ(value.bstrVal, L"text");
  EXPECT_EQ(VariantClear(&value), S_OK);  // the leak checker sees it freed
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(value.bstrVal, nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

class AttributeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MFCreateAttributes(store.put(), 1), S_OK); }
  ComPtr<IMFAttributes> store;
};

const GUID kKey = StandInGuid(0x7e570000, 1);

TEST_F(AttributeStoreTest, EachGetterFindsOnlyItsOwnType) {
  UINT32 u32 = 0;
  UINT64 u64 = 0;
  GUID guid{};
  // A missing key and a key of another type are separate errors; the same getter returns
  // MF_E_INVALIDTYPE below once a 64-bit value is stored.
  EXPECT_EQ(store->GetUINT32(kKey, &u32), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(store->GetGUID(kKey, &guid), MF_E_ATTRIBUTENOTFOUND);

  ASSERT_EQ(store->SetUINT64(kKey, 0x1234567890ull), S_OK);
  EXPECT_EQ(store->GetUINT64(kKey, &u64), S_OK);
  EXPECT_EQ(u64, 0x1234567890ull);
  EXPECT_EQ(store->GetUINT32(kKey, &u32), MF_E_INVALIDTYPE);
  EXPECT_EQ(store->GetGUID(kKey, &guid), MF_E_INVALIDTYPE);
  LPWSTR text = nullptr;
  EXPECT_EQ(store->GetAllocatedString(kKey, &text, nullptr), MF_E_INVALIDTYPE);
  EXPECT_EQ(text, nullptr);

  // Setting again replaces the value and its type.
  ASSERT_EQ(store->SetGUID(kKey, MFMediaType_Video), S_OK);
  EXPECT_EQ(store->GetGUID(kKey, &guid), S_OK);
  EXPECT_EQ(guid, MFMediaType_Video);
  EXPECT_EQ(store->GetUINT64(kKey, &u64), MF_E_INVALIDTYPE);
  UINT32 count = 0;
  EXPECT_EQ(store->GetCount(&count), S_OK);
  // Two sets under one key leave one entry, so the second replaced the first instead of adding to
  // it.
  EXPECT_EQ(count, 1u);
}

TEST_F(AttributeStoreTest, AllocatedStringIsTheCallersCopy) {
  ASSERT_EQ(store->SetString(kKey, L"\\\\?\\usb#vid_046d"), S_OK);
  LPWSTR text = nullptr;
  UINT32 length = 0;
  ASSERT_EQ(store->GetAllocatedString(kKey, &text, &length), S_OK);
  EXPECT_STREQ(text, L"\\\\?\\usb#vid_046d");
  // The length leaves out the terminating null.
  EXPECT_EQ(length, std::wcslen(text));
  text[0] = L'X';  // the copy is the caller's; the store keeps its own
  // Each successful get allocates a new string, so this one must be freed before the pointer is
  // reused for the next.
  CoTaskMemFree(text);
  ASSERT_EQ(store->GetAllocatedString(kKey, &text, nullptr), S_OK);
  EXPECT_EQ(text[0], L'\\');
  CoTaskMemFree(text);
}

TEST_F(AttributeStoreTest, HeldObjectKeepsOneReferenceUntilTheStoreGoes) {
  ComPtr<IMFMediaType> held;
  ASSERT_EQ(MFCreateMediaType(held.put()), S_OK);
  ASSERT_EQ(store->SetUnknown(kKey, held.get()), S_OK);
  // One reference is the test's own, the other belongs to the store.
  EXPECT_EQ(fake::refCount(held.get()), 2u);

  ComPtr<IMFMediaType> asType;
  ASSERT_EQ(store->GetUnknown(kKey, IID_IMFMediaType, asType.putVoid()), S_OK);
  EXPECT_EQ(asType.get(), held.get());
  // GetUnknown handed out a further reference; it must go before the count below can fall to 1.
  asType.reset();
  ComPtr<IUnknown> wrong;
  EXPECT_EQ(store->GetUnknown(kKey, IID_IMFSourceReader, wrong.putVoid()), E_NOINTERFACE);

  // Replacing the value lets the object go, as does releasing the store.
  ASSERT_EQ(store->SetUINT32(kKey, 1), S_OK);
  EXPECT_EQ(fake::refCount(held.get()), 1u);
  ASSERT_EQ(store->SetUnknown(kKey, held.get()), S_OK);
  store.reset();
  EXPECT_EQ(fake::refCount(held.get()), 1u);
}

}  // namespace
}  // namespace lumora::test
