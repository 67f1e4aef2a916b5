// The wide-text helpers of the platform's C runtime, with its semantics, on
// top of the C library's conversions in the current locale.
#include <cerrno>
#include <cwchar>
#include <cwctype>

#include "platform/system/win32.h"

namespace {

// The runtime's result when _TRUNCATE cut the text.
constexpr errno_t kTruncated = 80;  // STRUNCATE

}  // namespace

errno_t mbstowcs_s(size_t* converted, wchar_t* dest, size_t destSize, const char* src,
                   size_t count) {
  if (converted != nullptr) *converted = 0;
  const bool destValid = dest == nullptr ? destSize == 0 : destSize > 0;
  if (!destValid || src == nullptr) {
    if (dest != nullptr && destSize > 0) dest[0] = L'\0';
    return EINVAL;
  }

  std::mbstate_t state{};
  const char* cursor = src;
  if (dest == nullptr) {
    // Size query: the whole text's length with its terminator; count is ignored.
    const size_t length = std::mbsrtowcs(nullptr, &cursor, 0, &state);
    if (length == static_cast<size_t>(-1)) return EILSEQ;
    if (converted != nullptr) *converted = length + 1;
    return 0;
  }

  const bool truncate = count == _TRUNCATE;
  const size_t room = destSize - 1;
  const size_t limit = truncate || count > room ? room : count;
  const size_t length = std::mbsrtowcs(dest, &cursor, limit, &state);
  if (length == static_cast<size_t>(-1)) {
    dest[0] = L'\0';
    return EILSEQ;
  }
  // The C library leaves `cursor` null once it converted the terminator.
  const bool moreText = cursor != nullptr && *cursor != '\0';
  if (moreText && !truncate && limit < count) {
    // The text wanted more characters than the destination holds.
    dest[0] = L'\0';
    return ERANGE;
  }
  dest[length] = L'\0';
  if (converted != nullptr) *converted = length + 1;
  return moreText && truncate ? kTruncated : 0;
}

wchar_t* _wcsupr(wchar_t* text) {
  if (text == nullptr) return nullptr;
  for (wchar_t* c = text; *c != L'\0'; ++c) *c = static_cast<wchar_t>(std::towupper(*c));
  return text;
}
