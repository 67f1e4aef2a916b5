#include "avi_file.h"

#include <filesystem>
#include <fstream>

namespace lumora::test {
namespace {

// Bits per pixel of packed 4:2:2 video.
constexpr uint16_t kBitsPerPixel = 16;
constexpr uint32_t kMicrosecondsPerSecond = 1000000;
// avih flag: the file ends with an idx1 index.
constexpr uint32_t kHasIndex = 0x10;
// idx1 flag: every uncompressed frame is a key frame.
constexpr uint32_t kKeyFrame = 0x10;
// Size of the bitmap header that describes the frames.
constexpr uint32_t kBitmapHeaderBytes = 40;

// Little-endian bytes of a RIFF file, with list and chunk sizes filled in
// when they close.
class RiffBuilder {
 public:
  void u16(uint16_t value) {
    for (int shift = 0; shift < 16; shift += 8)
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
  }
  void u32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
  }
  void tag(const char (&text)[5]) { u32(fourCC(text)); }
  void data(const std::vector<uint8_t>& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) bytes_.push_back(0);  // chunks are word-aligned
  }

  // Opens a chunk or list and returns where its size goes.
  size_t open(const char (&id)[5]) {
    tag(id);
    const size_t sizeAt = bytes_.size();
    u32(0);
    return sizeAt;
  }
  void close(size_t sizeAt) {
    const uint32_t size = static_cast<uint32_t>(bytes_.size() - sizeAt - sizeof(uint32_t));
    for (int i = 0; i < 4; ++i) bytes_[sizeAt + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  size_t position() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

bool writeAvi(const std::wstring& path, const AviVideo& video) {
  const uint32_t frameBytes = video.width * video.height * kBitsPerPixel / 8;
  const uint32_t frameCount = static_cast<uint32_t>(video.frames.size());
  RiffBuilder riff;

  const size_t file = riff.open("RIFF");
  riff.tag("AVI ");
  const size_t headers = riff.open("LIST");
  riff.tag("hdrl");

  const size_t mainHeader = riff.open("avih");
  riff.u32(kMicrosecondsPerSecond / video.framesPerSecond);
  riff.u32(frameBytes * video.framesPerSecond);  // max bytes per second
  riff.u32(0);                                   // padding granularity
  riff.u32(kHasIndex);
  riff.u32(frameCount);
  riff.u32(0);  // initial frames
  riff.u32(1);  // streams
  riff.u32(frameBytes);
  riff.u32(video.width);
  riff.u32(video.height);
  for (int i = 0; i < 4; ++i) riff.u32(0);  // reserved
  riff.close(mainHeader);

  const size_t streamList = riff.open("LIST");
  riff.tag("strl");
  const size_t streamHeader = riff.open("strh");
  riff.tag("vids");
  riff.u32(video.fourcc);  // handler
  riff.u32(0);             // flags
  riff.u16(0);             // priority
  riff.u16(0);             // language
  riff.u32(0);             // initial frames
  riff.u32(1);             // scale: rate / scale is frames per second
  riff.u32(video.framesPerSecond);
  riff.u32(0);  // start
  riff.u32(frameCount);
  riff.u32(frameBytes);  // suggested buffer size
  riff.u32(0xFFFFFFFF);  // quality: default
  riff.u32(frameBytes);  // sample size
  riff.u16(0);           // frame rectangle: left, top, right, bottom
  riff.u16(0);
  riff.u16(static_cast<uint16_t>(video.width));
  riff.u16(static_cast<uint16_t>(video.height));
  riff.close(streamHeader);

  const size_t format = riff.open("strf");
  riff.u32(kBitmapHeaderBytes);
  riff.u32(video.width);
  riff.u32(video.height);
  riff.u16(1);  // planes
  riff.u16(kBitsPerPixel);
  riff.u32(video.fourcc);
  riff.u32(frameBytes);
  for (int i = 0; i < 4; ++i) riff.u32(0);  // resolution and palette
  riff.close(format);
  riff.close(streamList);
  riff.close(headers);

  const size_t movie = riff.open("LIST");
  const size_t movieTag = riff.position();
  riff.tag("movi");
  std::vector<uint32_t> offsets;
  for (const std::vector<uint8_t>& frame : video.frames) {
    offsets.push_back(static_cast<uint32_t>(riff.position() - movieTag));
    const size_t chunk = riff.open("00dc");
    riff.data(frame);
    riff.close(chunk);
  }
  riff.close(movie);

  const size_t index = riff.open("idx1");
  for (size_t i = 0; i < video.frames.size(); ++i) {
    riff.tag("00dc");
    riff.u32(kKeyFrame);
    riff.u32(offsets[i]);
    riff.u32(static_cast<uint32_t>(video.frames[i].size()));
  }
  riff.close(index);
  riff.close(file);

  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  const std::vector<uint8_t>& bytes = riff.bytes();
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace lumora::test
