// How providers name their devices for the two enumerations: the device path
// that device enumeration shows and the symbolic link that the media
// framework shows are the same text up to the first '{', which is all that
// device selection compares; after it comes each enumeration's interface
// class. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::platform {

// Device interface classes, as the text after the '{': video input devices
// under device enumeration, and capture sources under the media framework.
constexpr std::string_view kVideoInputClass = "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
constexpr std::string_view kCaptureSourceClass = "{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";

// The symbolic link of the device with `devicePath`: the path's text up to
// its first '{' followed by the capture-source class, or the path itself when
// it has no '{'.
std::string symbolicLinkFor(std::string_view devicePath);

}  // namespace lumora::platform
