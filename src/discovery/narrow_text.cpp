#include "discovery/narrow_text.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace {

// Stands in for a character the current locale has no narrow form for.
constexpr char kUnconvertible = '?';
constexpr size_t kConversionFailed = static_cast<size_t>(-1);

}  // namespace

// One character at a time, as wcstombs converts, so that a cut can fall only
// between characters and an unconvertible one costs only itself.
void storeNarrowText(char* field, size_t fieldBytes, const wchar_t* text) {
  if (field == nullptr || fieldBytes == 0) return;
  const size_t capacity = fieldBytes - 1;  // the terminator always fits
  size_t used = 0;
  std::mbstate_t state{};
  char converted[MB_LEN_MAX];
  for (const wchar_t* next = text ? text : L""; *next != L'\0'; ++next) {
    size_t length = std::wcrtomb(converted, *next, &state);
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
