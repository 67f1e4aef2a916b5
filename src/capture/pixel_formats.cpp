/*
 * Translates between subtype GUIDs and format texts. A GUID reaches the shared table, keyed by
 * Data1, only when its other fields equal the FourCC base. The setFormat lookups, by text and by
 * GUID, scan a smaller list built at compile time instead.
 */
#include "capture/pixel_formats.h"

namespace {

constexpr GUID kFourccBase = SubtypeFromFourCC(0);

bool onFourccBase(const GUID& subtype) {
  GUID base = subtype;
  base.Data1 = 0;
  return base == kFourccBase;
}

// The subtypes the original setFormat accepts, built once from the table.
struct Settable {
  const char* text = nullptr;
  GUID subtype = {};
};
constexpr size_t settableCount() {
  size_t count = 0;
  for (const lumora::PixelFormatInfo& row : lumora::kPixelFormats) count += row.originalSetFormat;
  return count;
}
struct SettableList {
  Settable rows[settableCount()];
};
// Filters by the same flag as settableCount(), which sized the array: a row fewer would leave a
// null text for settableSubtype() to dereference.
constexpr SettableList settableList() {
  SettableList list{};
  size_t i = 0;
  for (const lumora::PixelFormatInfo& row : lumora::kPixelFormats) {
    if (row.originalSetFormat) list.rows[i++] = Settable{row.text, SubtypeFromFourCC(row.subtype)};
  }
  return list;
}
constexpr SettableList kSettable = settableList();

}  // namespace

const lumora::PixelFormatInfo* findPixelFormatCode(const GUID& subtype) {
  if (!onFourccBase(subtype)) return nullptr;
  return lumora::pixelFormatBySubtype(subtype.Data1);
}

std::string subtypeText(const GUID& subtype) {
  if (const lumora::PixelFormatInfo* row = findPixelFormatCode(subtype)) return row->text;
  constexpr size_t kChars = 4;
  constexpr char kFirstPrintable = ' ';
  constexpr char kLastPrintable = '~';
  std::string text;
  for (size_t i = 0; i < kChars; ++i) {
    // Low byte first: 0x20303159 reads as Y, 1, 0, space and ends as "Y10" when the table has no
    // row for it.
    const char c = static_cast<char>((subtype.Data1 >> (8 * i)) & 0xFF);
    if (c < kFirstPrintable || c > kLastPrintable) return "????";
    text.push_back(c);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "????" : text;
}

const GUID* settableSubtype(const wchar_t* text) {
  for (const Settable& format : kSettable.rows) {
    const char* named = format.text;
    const wchar_t* given = text;
    // The given text's terminator equals no named character, so a shorter input stops the walk
    // before either text is overrun.
    while (*named != '\0' && static_cast<wchar_t>(*named) == *given) {
      ++named;
      ++given;
    }
    if (*named == '\0' && *given == L'\0') return &format.subtype;
  }
  return nullptr;
}

const char* settableFormatText(const GUID& subtype) {
  for (const Settable& format : kSettable.rows) {
    if (format.subtype == subtype) return format.text;
  }
  return nullptr;
}
