// UTF-8 to the platform's wide text (UTF-32 in wchar_t on Linux). Pure.
#pragma once

#include <string>
#include <string_view>

namespace lumora::platform::vcam {

// Ill-formed sequences become U+FFFD, so a path in another encoding still
// reads as text.
std::wstring widen(std::string_view utf8);

}  // namespace lumora::platform::vcam
