// Four-character codes as providers and the media types carry them, and the
// system's code table: the one list of the pixel formats the engine knows, in
// the order callers see native formats listed. Pure, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumora::platform {

// The code of a text of up to four characters, padded with spaces ("Y8" is
// "Y8  "), first character in the lowest byte.
constexpr uint32_t fourcc(std::string_view text) {
  constexpr size_t kChars = 4;
  uint32_t code = 0;
  for (size_t i = 0; i < kChars; ++i) {
    const auto c = static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
    code |= static_cast<uint32_t>(c) << (8 * i);
  }
  return code;
}

constexpr std::array<uint32_t, 7> kSystemCodeTable = {
    fourcc("MJPG"), fourcc("UYVY"), fourcc("YVYU"), fourcc("YUY2"),
    fourcc("Y8"),   fourcc("Y16"),  fourcc("H264"),
};

// The position of `code` in the system's code table; the table's size for a
// code outside it, so that such codes sort after every known one.
constexpr size_t codeTablePosition(uint32_t code) {
  size_t i = 0;
  while (i < kSystemCodeTable.size() && kSystemCodeTable[i] != code) ++i;
  return i;
}

}  // namespace lumora::platform
