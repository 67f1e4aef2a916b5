// The camera's format: store and apply a requested one, read the current one
// back, describe the native ones by index.
#include <cstring>
#include <string>

#include "capture/devices.h"
#include "capture/pixel_formats.h"
#include "common/trace.h"

namespace {

uint32_t highHalf(UINT64 value) {
  return static_cast<uint32_t>(value >> 32);
}
uint32_t lowHalf(UINT64 value) {
  return static_cast<uint32_t>(value & 0xFFFFFFFFu);
}

}  // namespace

bool Devices::setFormat(int32_t newWidth, int32_t newHeight, const wchar_t* pixelFormat) {
  trace(1, L"setFormat ++\r\n");
  width = newWidth;
  height = newHeight;
  // No text keeps the subtype, like a text the camera does not know.
  if (pixelFormat != nullptr) {
    if (const GUID* named = settableSubtype(pixelFormat)) subtype = *named;
  }
  static_cast<Zorvik_Devices*>(this)->deinitCapture();
  return static_cast<Zorvik_Devices*>(this)->initCapture(false);
}

bool Devices::getFormat(int32_t* outWidth, int32_t* outHeight, wchar_t* pixelFormat) {
  IMFSourceReader* reader = engine_.m_videoSourceReader.get();
  if (reader == nullptr) return false;
  ComPtr<IMFMediaType> type;
  if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.put()))) {
    return false;
  }

  UINT64 frameSize = 0;
  UINT64 frameRate = 0;
  bool readable = SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &frameSize));
  if (readable) {
    width = static_cast<int32_t>(highHalf(frameSize));
    height = static_cast<int32_t>(lowHalf(frameSize));
    readable = SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &frameRate));
  }
  if (readable) {
    uNum = highHalf(frameRate);
    uDeno = lowHalf(frameRate);
    readable = SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype));
  }
  if (!readable) {
    trace(1, L"CGetCurrentFormat::MFGetAttributeSize failed\r\n");
    return false;
  }

  *outWidth = width;
  *outHeight = height;
  trace(1, L"width is %d\r\nHeight is %d\r\n", width, height);
  trace(1, L"uNum is %d\r\n uDeno is %d\r\n", static_cast<int>(uNum), static_cast<int>(uDeno));
  if (const char* text = settableFormatText(subtype)) {
    size_t i = 0;
    do {
      pixelFormat[i] = static_cast<wchar_t>(text[i]);
    } while (text[i++] != '\0');
    trace(1, L"PixFormat is %ls\r\n", pixelFormat);
  } else {
    trace(1, L"PixFormat Not set\r\n");
  }
  return true;
}

int32_t Devices::getSupportedFormat(uint32_t index, SupportedFormat* supported) {
  try {
    IMFSourceReader* reader = engine_.m_videoSourceReader.get();
    if (reader == nullptr) return 0;
    ComPtr<IMFMediaType> type;
    if (FAILED(reader->GetNativeMediaType(0, index, type.put()))) return 0;

    UINT64 frameSize = 0;
    UINT64 frameRate = 0;
    GUID nativeSubtype = {};
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &frameSize)) ||
        FAILED(type->GetUINT64(MF_MT_FRAME_RATE, &frameRate)) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &nativeSubtype))) {
      return 0;
    }
    // A type outside the table is listed under its four characters, so that
    // a listing by index goes on past it to the types after it.
    const std::string text = subtypeText(nativeSubtype);
    std::memcpy(supported->pixelFormat, text.c_str(), text.size() + 1);
    supported->width = static_cast<int32_t>(highHalf(frameSize));
    supported->height = static_cast<int32_t>(lowHalf(frameSize));
    // A rate with no denominator is reported as 0 frames per second.
    const uint32_t denominator = lowHalf(frameRate);
    supported->fps = denominator == 0 ? 0 : static_cast<int32_t>(highHalf(frameRate) / denominator);

    trace(1, L" Supported Formats index %d %d %d x %d %d %c \n", static_cast<int>(index), 1,
          supported->width, supported->height, supported->fps, static_cast<int>(text[0]));
    trace(1, L" supportedFormats > 0 Supported Formats %d\n", 1);
    return 1;
  } catch (...) {
    return -1;
  }
}
