// Writes small uncompressed video files in the AVI (RIFF) layout: one video
// stream of packed 4:2:2 frames (UYVY or YUY2), a frame list and its index.
// The file source of the platform reads them back frame by frame, with each
// frame's bytes exactly as written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::test {

struct AviVideo {
  uint32_t fourcc;  // the frames' packed 4:2:2 layout, e.g. 'UYVY' as its four bytes
  uint32_t width;
  uint32_t height;
  uint32_t framesPerSecond;
  std::vector<std::vector<uint8_t>> frames;  // each width * height * 2 bytes
};

// The code of a four-character text, first character in the lowest byte.
constexpr uint32_t fourCC(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Writes `video` to `path`, replacing the file. False when it cannot be written.
bool writeAvi(const std::wstring& path, const AviVideo& video);

}  // namespace lumora::test
