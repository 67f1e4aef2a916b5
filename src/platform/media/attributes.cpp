// Attribute stores and media types: the plain attribute-bearing objects.
#include <cwchar>

#include "platform/media/attribute_store.h"
#include "platform/media/media_types.h"

namespace lumora::platform {
namespace {

// The store has no interface of its own beyond IMFAttributes, so that identifier also serves as
// its own one.
class Attributes final : public AttributeStore<IMFAttributes> {
 public:
  Attributes() : AttributeStore(IID_IMFAttributes) {}
};

class MediaType final : public AttributeStore<IMFMediaType> {
 public:
  MediaType() : AttributeStore(IID_IMFMediaType) {}
};

}  // namespace

HRESULT allocateString(const std::wstring& text, LPWSTR* value, UINT32* length) {
  // One extra character for the terminator: a text of 3 characters takes 4 * sizeof(wchar_t)
  // bytes, while the reported length stays 3. The caller frees the block with CoTaskMemFree.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  *value = copy;
  if (length != nullptr) *length = static_cast<UINT32>(text.size());
  return S_OK;
}

ComPtr<IMFMediaType> makeMediaType(const VideoFormat& format) {
  auto type = makeCom<MediaType>();
  // Writing to the values directly skips the fault checks in SetGUID and SetUINT64, so an armed
  // fault is not met while the type is filled.
  AttributeValues& values = type->values();
  values.put(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  values.put(MF_MT_SUBTYPE, MFVideoFormatFromFourCC(format.fourcc));
  values.put(MF_MT_FRAME_SIZE, packHalves(format.width, format.height));
  values.put(MF_MT_FRAME_RATE, packHalves(format.rateNumerator, format.rateDenominator));
  return ComPtr<IMFMediaType>(type.get());
}

// Rebuilds the full GUID from Data1 and compares, so that a foreign subtype is not taken for a
// FourCC. MFVideoFormat_MJPG gives 0x47504A4D; the same Data1 with a different tail gives 0.
uint32_t fourCCOf(REFGUID subtype) {
  GUID onBase = MFVideoFormatFromFourCC(subtype.Data1);
  return onBase == subtype ? subtype.Data1 : 0;
}

}  // namespace lumora::platform

using lumora::platform::checked;
using lumora::platform::faults::Call;

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 /*initialSize*/) {
  if (attributes == nullptr) return E_POINTER;
  *attributes = nullptr;
  return checked(Call::MFCreateAttributes, [&] {
    *attributes = lumora::platform::makeCom<lumora::platform::Attributes>().detach();
    return S_OK;
  });
}

HRESULT MFCreateMediaType(IMFMediaType** mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  *mediaType = nullptr;
  return checked(Call::MFCreateMediaType, [&] {
    *mediaType = lumora::platform::makeCom<lumora::platform::MediaType>().detach();
    return S_OK;
  });
}
