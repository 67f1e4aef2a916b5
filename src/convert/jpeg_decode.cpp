// MJPG through TurboJPEG: the header gives the picture's size, the decode
// goes straight into the destination (libjpeg-turbo's own SIMD colour
// conversion, scaled in the IDCT when asked). Grey decodes the luminance
// component alone: libjpeg skips the chroma's inverse transform and
// upsampling when the output has no colour.
#include <turbojpeg.h>

#include <cctype>
#include <string>

#include "convert/converters.h"
#include "convert/turbojpeg_handle.h"

namespace lumora::convert {
namespace {

constexpr unsigned char kMarkerByte = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
// A hostile progressive JPEG may not make the decoder loop over thousands of
// scans.
constexpr int kDecodeFlags = TJFLAG_LIMITSCANS;

// libjpeg says so when the data runs out before the picture does (its
// warnings JWRN_JPEG_EOF and JWRN_HIT_MARKER, and a header cut short).
bool soundsTruncated(const std::string& message) {
  std::string lower;
  for (const char c : message)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("premature end") != std::string::npos ||
         lower.find("no image") != std::string::npos;
}

ConvertStatus jpegFailure(tjhandle handle, const char* stage) {
  const std::string message = tjGetErrorStr2(handle);
  discardThreadDecompressor();
  if (soundsTruncated(message)) {
    return ConvertStatus{Failure::kTruncatedJpeg,
                         "the MJPG frame is a truncated JPEG (" + message + ")"};
  }
  return ConvertStatus{Failure::kCorruptJpeg,
                       std::string("the MJPG frame is a corrupt JPEG: ") + stage + ": " + message};
}

constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kEndOfImage = 0xD9;
// A marker and its two length bytes.
constexpr size_t kSegmentHead = 4;

// True when the bytes end inside the JPEG's header: a marker segment runs
// past the end, or the end comes before the first scan does. libjpeg then
// reports whatever it finds in the missing part's place, not that it is
// missing.
bool headerEndsEarly(const uint8_t* data, size_t size) {
  size_t at = 2;
  while (at + kSegmentHead <= size) {
    if (data[at] != kMarkerByte) return false;  // not a marker: corrupt, not short
    const unsigned char marker = data[at + 1];
    if (marker == kMarkerByte) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == kEndOfImage) return false;
    const size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
    if (at + 2 + length > size) return true;
    if (marker == kStartOfScan) return false;
    at += 2 + length;
  }
  return true;
}

int pixelFormatOf(Target target) {
  switch (target) {
    case Target::kRGB:
      return TJPF_RGB;
    case Target::kBGR:
      return TJPF_BGR;
    case Target::kGrey:
      return TJPF_GRAY;
  }
  return TJPF_RGB;
}

}  // namespace

ConvertStatus readJpegSize(const Source& source, PictureSize* size) {
  if (source.size < 2 || source.data[0] != kMarkerByte || source.data[1] != kStartOfImage) {
    return ConvertStatus{Failure::kNotJpeg,
                         "the MJPG frame is not a JPEG: it does not begin with the start-of-image "
                         "marker FF D8"};
  }
  tjhandle handle = threadDecompressor();
  if (handle == nullptr) {
    return ConvertStatus{Failure::kOutOfMemory, "out of memory for a JPEG decoder"};
  }
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle, source.data, static_cast<unsigned long>(source.size),
                          &size->width, &size->height, &subsampling, &colourspace) != 0) {
    if (headerEndsEarly(source.data, source.size)) {
      discardThreadDecompressor();
      return ConvertStatus{Failure::kTruncatedJpeg,
                           "the MJPG frame is a truncated JPEG (it ends inside its header)"};
    }
    return jpegFailure(handle, "header");
  }
  if (size->width < 1 || size->height < 1) {
    // Tables alone, or an end of image before any frame header.
    discardThreadDecompressor();
    return ConvertStatus{Failure::kCorruptJpeg,
                         "the MJPG frame is a corrupt JPEG: it holds no picture"};
  }
  return {};
}

ConvertStatus decodeJpeg(const Source& source, Target target, int scale,
                         const Destination& destination) {
  tjhandle handle = threadDecompressor();
  if (handle == nullptr) {
    return ConvertStatus{Failure::kOutOfMemory, "out of memory for a JPEG decoder"};
  }
  const PictureSize picture = scaledSize(source.width, source.height, scale);
  if (tjDecompress2(handle, source.data, static_cast<unsigned long>(source.size), destination.data,
                    picture.width, static_cast<int>(destination.stride), picture.height,
                    pixelFormatOf(target), kDecodeFlags) != 0) {
    // Many webcams' JPEGs draw a warning (stray bytes before a marker) and
    // decode whole, as every viewer shows them; a frame whose data ran out
    // decodes padded with grey and is refused.
    if (tjGetErrorCode(handle) == TJERR_WARNING && !soundsTruncated(tjGetErrorStr2(handle))) {
      return {};
    }
    return jpegFailure(handle, "data");
  }
  return {};
}

}  // namespace lumora::convert
