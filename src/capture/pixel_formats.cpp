#include "capture/pixel_formats.h"

const PixelFormatCode* findPixelFormatCode(const GUID& subtype) {
  for (const PixelFormatCode& code : kPixelFormatCodes) {
    if (code.subtype == subtype) return &code;
  }
  return nullptr;
}
