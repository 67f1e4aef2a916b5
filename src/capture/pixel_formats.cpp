#include "capture/pixel_formats.h"

const PixelFormatCode* findPixelFormatCode(const GUID& subtype) {
  for (const PixelFormatCode& code : kPixelFormatCodes) {
    if (code.subtype == subtype) return &code;
  }
  return nullptr;
}

const GUID* settableSubtype(const wchar_t* text) {
  for (const SettableFormat& format : kSettableFormats) {
    const char* named = format.text;
    const wchar_t* given = text;
    while (*named != '\0' && static_cast<wchar_t>(*named) == *given) {
      ++named;
      ++given;
    }
    if (*named == '\0' && *given == L'\0') return &format.subtype;
  }
  return nullptr;
}

const char* settableFormatText(const GUID& subtype) {
  for (const SettableFormat& format : kSettableFormats) {
    if (format.subtype == subtype) return format.text;
  }
  return nullptr;
}
