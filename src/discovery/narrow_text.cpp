#include "discovery/narrow_text.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"

namespace {

// Stands in for a character the current locale has no narrow form for.
constexpr char kUnconvertible = '?';
constexpr size_t kConversionFailed = static_cast<size_t>(-1);

}  // namespace

#if defined(_WIN32)
// The module reads these fields as UTF-8. On Linux the locale's narrow text
// is UTF-8 where names are; on Windows the C runtime's locale is "C", which
// has no narrow form for any letter past ASCII ("Caf\u00e9" would lose its
// letter), so the text is UTF-8 there whatever the locale. A character
// past U+FFFF is a surrogate pair, converted whole.
size_t narrowCharacter(const wchar_t*& next, char* converted, std::mbstate_t*) {
  const bool pair = next[0] >= 0xD800 && next[0] < 0xDC00 && next[1] >= 0xDC00 && next[1] <= 0xDFFF;
  const int units = pair ? 2 : 1;
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, next, units, converted,
                                         MB_LEN_MAX, nullptr, nullptr);
  next += units - 1;
  return length > 0 ? static_cast<size_t>(length) : kConversionFailed;
}
#else
size_t narrowCharacter(const wchar_t*& next, char* converted, std::mbstate_t* state) {
  return std::wcrtomb(converted, *next, state);
}
#endif

// One character at a time, as wcstombs converts, so that a cut can fall only
// between characters and an unconvertible one costs only itself.
void storeNarrowText(char* field, size_t fieldBytes, const wchar_t* text) {
  if (field == nullptr || fieldBytes == 0) return;
  const size_t capacity = fieldBytes - 1;  // the terminator always fits
  size_t used = 0;
  std::mbstate_t state{};
  char converted[MB_LEN_MAX];
  for (const wchar_t* next = text ? text : L""; *next != L'\0'; ++next) {
    size_t length = narrowCharacter(next, converted, &state);
    if (length == kConversionFailed) {
      state = std::mbstate_t{};
      converted[0] = kUnconvertible;
      length = 1;
    }
    if (length > capacity - used) break;
    std::memcpy(field + used, converted, length);
    used += length;
  }
  field[used] = '\0';
}
