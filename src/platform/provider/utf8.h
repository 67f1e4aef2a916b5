// UTF-8 to and from the platform's wide text (UTF-32 in wchar_t on Linux, UTF-16 on
// Windows, where a code point past U+FFFF is a surrogate pair), for the
// names, paths and messages providers hand up. Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::platform {

// One policy for malformed input: a byte that does not start a complete,
// well-formed sequence (cut short, overlong, a surrogate, past U+10FFFF)
// becomes one U+FFFD and decoding resumes at the next byte, so a stray
// continuation byte becomes one U+FFFD of its own. Text in another encoding
// still reads as text, and nothing malformed turns into a valid character.
std::wstring widenUtf8(std::string_view utf8);

// The way back, for texts that came from widenUtf8 or the system: a
// surrogate (outside a pair, on Windows) or a value past U+10FFFF becomes U+FFFD.
std::string narrowUtf8(std::wstring_view wide);

}  // namespace lumora::platform
