/*
 * Converts text one code point at a time in both directions, keeping no state between calls.
 * Decoding reads a lead byte, gathers its continuation bytes, checks the result and writes one or
 * two wide units; encoding joins surrogate pairs first, then picks the byte count from the value.
 * Both replace what they cannot represent instead of failing, so callers get no error signal.
 */
#include "platform/provider/utf8.h"

#include <cstdint>

namespace lumora::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kFirstAstral = 0x10000;
// Windows' wide texts are UTF-16: a code point past the first plane takes
// two units there, a surrogate pair; Linux's hold any code point in one.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

}  // namespace

std::wstring widenUtf8(std::string_view utf8) {
  std::wstring out;
  // Enough for the whole result: no sequence yields more wide units than it has bytes.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    size_t extra = 0;
    char32_t cp = 0;
    // Smallest value that needs this sequence length; anything lower is overlong. C0 80 decodes to
    // 0, below 0x80, and so gives two replacements, one per byte.
    char32_t minimum = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      cp = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      cp = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      cp = lead & 0x07;
      minimum = 0x10000;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    // Checks that the last byte exists before any is read: E2 82 at the end of the text fails
    // here.
    bool valid = i + extra < utf8.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    valid = valid && cp >= minimum && cp <= kMaxCodePoint &&
            !(cp >= kSurrogateFirst && cp <= kSurrogateLast);
    if (!valid) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    // U+1F600 leaves offset 0xF600, whose upper bits give D83D and lower ten bits DE00.
    if (kWideIsUtf16 && cp >= kFirstAstral) {
      const char32_t offset = cp - kFirstAstral;
      out.push_back(static_cast<wchar_t>(kSurrogateFirst + (offset >> 10)));
      out.push_back(static_cast<wchar_t>(kLowSurrogateFirst + (offset & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

std::string narrowUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = static_cast<char32_t>(wide[i]);
    // A high surrogate without a low one after it consumes only itself, so the next unit is still
    // examined.
    if (kWideIsUtf16 && cp >= kSurrogateFirst && cp < kLowSurrogateFirst && i + 1 < wide.size()) {
      const auto low = static_cast<char32_t>(wide[i + 1]);
      if (low >= kLowSurrogateFirst && low <= kSurrogateLast) {
        cp = kFirstAstral + ((cp - kSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
        ++i;
      }
    }
    // Must precede the length choice, so that the replacement gets its own three bytes. A negative
    // wchar_t converts to a huge value and is caught here too.
    if (cp > kMaxCodePoint || (cp >= kSurrogateFirst && cp <= kSurrogateLast)) cp = kReplacement;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace lumora::platform
