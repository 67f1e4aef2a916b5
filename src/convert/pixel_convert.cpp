/*
 * Turns one camera frame into RGB, BGR or grey pixels in the caller's buffer, at full size or
 * shrunk by 2, 4 or 8. convertFrame checks the scale, the source and the destination in that order
 * and returns the first failure as a status. MJPG then goes to the JPEG decoder, which scales
 * while decoding; other formats go to convertYuv, by way of shrinkInto when reduced. The
 * pixel-format table, filtered by familyOf, decides what counts as convertible for the checks, the
 * conversion and the message texts alike.
 */
#include "convert/pixel_convert.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <new>
#include <optional>
#include <string_view>

#include "convert/converters.h"

namespace lumora::convert {
namespace {

// The most pixels a JPEG's compressed byte is taken to hold. Huffman coding
// spends at least a bit on each 8x8 block of each component (two in a
// sequential JPEG), so no such JPEG reaches half of this. A header that
// claims a picture its bytes cannot hold is refused before memory for that
// picture is taken.
constexpr uint64_t kMaxJpegPixelsPerByte = 1024;

// The one compressed stream the converters decode.
constexpr uint32_t kMJPG = fourcc('M', 'J', 'P', 'G');

// Empty means the table knows the format but no converter takes it, which findFormatRule reports
// the same way as a format the table lacks.
std::optional<Family> familyOf(const PixelFormatInfo& row) {
  switch (row.layout) {
    case PixelLayout::Packed422:
      return Family::kPacked422;
    case PixelLayout::SemiPlanar420:
      return Family::kSemiPlanar420;
    case PixelLayout::Planar420:
      return Family::kPlanar420;
    case PixelLayout::Grey8:
      return Family::kGrey8;
    case PixelLayout::Grey16:
      return Family::kGrey16;
    case PixelLayout::Packed888:
      return Family::kPacked888;
    case PixelLayout::Compressed:
      // The layout only says that a stream is compressed, so the subtype has to single out MJPG;
      // another codec must not reach the JPEG decoder.
      if (row.subtype == kMJPG) return Family::kJpeg;
      return std::nullopt;
    case PixelLayout::Packed444A:
      return std::nullopt;
  }
  return std::nullopt;
}

// Position of component `c` in the row's order; past the end when absent.
size_t positionIn(const char* order, char c) {
  // An absent component gives npos, the largest size_t, so it compares as later than one that is
  // present.
  return std::string_view(order).find(c);
}

ConvertStatus fail(Failure failure, std::string reason) {
  return ConvertStatus{failure, std::move(reason)};
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

ConvertStatus checkDestination(const PictureSize& picture, Target target,
                               const Destination& destination) {
  // Callers pass a picture at least one pixel high, otherwise height - 1 would wrap around. The
  // last row needs only its pixels, not the full stride: 640x480 RGB with a stride of 2048 needs
  // 2048 * 479 + 1920 = 982912 bytes.
  const size_t rowBytes = static_cast<size_t>(picture.width) * channelsOf(target);
  const size_t needed = destination.stride * (static_cast<size_t>(picture.height) - 1) + rowBytes;
  if (destination.data == nullptr || destination.stride < rowBytes || destination.size < needed) {
    return fail(Failure::kBadDestination,
                "the destination holds " + std::to_string(destination.size) + " bytes in rows of " +
                    std::to_string(destination.stride) + ", a " +
                    sizeText(picture.width, picture.height) + " picture needs " +
                    std::to_string(needed) + " in rows of at least " + std::to_string(rowBytes));
  }
  return {};
}

// Uncompressed formats at a reduced scale: the full picture, then a box
// filter down to the destination, channel by channel (libyuv's packed RGB
// scaler samples instead of averaging when it shrinks by more than two).
void shrinkInto(const FormatRule& rule, const Source& source, Target target,
                const PictureSize& picture, const Destination& destination) {
  const int channels = channelsOf(target);
  const size_t fullStride = static_cast<size_t>(source.width) * channels;
  // This buffer is still being read while the planes below are written, so the two use different
  // scratch numbers; sharing one would overwrite the picture during the split.
  uint8_t* full = threadScratch(fullStride * source.height, kWholePictureScratch);
  convertYuv(rule, source, target, Destination{full, fullStride, fullStride * source.height});
  const int srcStride = static_cast<int>(fullStride);
  const int dstStride = static_cast<int>(destination.stride);
  // Grey is already a single plane, so it scales straight into the destination without the split
  // and merge.
  if (channels == 1) {
    libyuv::ScalePlane(full, srcStride, source.width, source.height, destination.data, dstStride,
                       picture.width, picture.height, libyuv::kFilterBox);
    return;
  }
  const size_t plane = static_cast<size_t>(source.width) * source.height;
  const size_t smallPlane = static_cast<size_t>(picture.width) * picture.height;
  // One block holds three full-size planes followed by three reduced ones. For 640x480 at scale 2
  // that is 3 * 307200 + 3 * 76800 = 1152000 bytes, with the reduced planes starting at 921600.
  uint8_t* planes = threadScratch(3 * plane + 3 * smallPlane, kScalingScratch);
  uint8_t* small = planes + 3 * plane;
  // The split and the merge use the same channel order, so it does not matter here whether the
  // target is RGB or BGR: each byte returns to its own position.
  libyuv::SplitRGBPlane(full, srcStride, planes, source.width, planes + plane, source.width,
                        planes + 2 * plane, source.width, source.width, source.height);
  for (int c = 0; c < 3; ++c) {
    libyuv::ScalePlane(planes + c * plane, source.width, source.width, source.height,
                       small + c * smallPlane, picture.width, picture.width, picture.height,
                       libyuv::kFilterBox);
  }
  libyuv::MergeRGBPlane(small, picture.width, small + smallPlane, picture.width,
                        small + 2 * smallPlane, picture.width, destination.data, dstStride,
                        picture.width, picture.height);
}

}  // namespace

std::optional<FormatRule> findFormatRule(uint32_t code) {
  const PixelFormatInfo* row = pixelFormatBySubtype(code);
  if (row == nullptr) return std::nullopt;
  const std::optional<Family> family = familyOf(*row);
  if (!family) return std::nullopt;
  FormatRule rule;
  rule.row = row;
  rule.family = *family;
  // Also true for a packed RGB row that starts with B or R; the flag has meaning only for packed
  // 4:2:2.
  rule.chromaFirst = row->order[0] != '\0' && row->order[0] != 'Y';
  // With the order YVYU, V is at 1 and U at 3, giving true; with UYVY, U is at 0 and V at 2,
  // giving false. When both are absent the positions are equal and the result is false.
  rule.vBeforeU = positionIn(row->order, 'V') < positionIn(row->order, 'U');
  rule.blueFirst = row->order[0] == 'B';
  return rule;
}

// The sizes must already be known to be positive, because the casts would turn a negative one into
// a huge unsigned value.
uint64_t neededBytes(const FormatRule& rule, int width, int height) {
  return uncompressedFrameBytes(*rule.row, static_cast<uint32_t>(width),
                                static_cast<uint32_t>(height));
}

bool isScale(int scale) {
  return scale == 1 || scale == 2 || scale == 4 || scale == 8;
}

PictureSize scaledSize(int width, int height, int scale) {
  // Keeps the division below from meeting a zero or negative divisor. Rounding up means a side
  // never shrinks to nothing: 641x481 at scale 2 gives 321x241, and one pixel at scale 8 stays one
  // pixel.
  if (scale < 1) scale = 1;
  return PictureSize{(width + scale - 1) / scale, (height + scale - 1) / scale};
}

std::string fourccText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(code >> (8 * i));
    // Bytes outside printable ASCII become question marks, so an arbitrary code can be put into a
    // message.
    text += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string convertibleFormats() {
  std::string text;
  for (const PixelFormatInfo& row : kPixelFormats) {
    // The same test findFormatRule applies, so formats without a converter stay out of the list.
    if (!familyOf(row)) continue;
    if (!text.empty()) text += ", ";
    text += row.text;
  }
  return text;
}

ConvertStatus checkSource(const Source& source) {
  const std::optional<FormatRule> rule = findFormatRule(source.fourcc);
  const std::string name = fourccText(source.fourcc);
  if (!rule) {
    return fail(Failure::kUnknownFormat,
                "cannot convert '" + name + "' frames; known: " + convertibleFormats());
  }
  // Has to come before neededBytes, which casts the sizes to unsigned.
  if (source.width < 1 || source.height < 1 || source.width > kMaxPictureSide ||
      source.height > kMaxPictureSide) {
    return fail(Failure::kBadSize, "a " + name + " frame of " +
                                       sizeText(source.width, source.height) +
                                       " is not a picture size (1 to " +
                                       std::to_string(kMaxPictureSide) + " pixels a side)");
  }
  // Two neighbouring pixels share one U and one V in this layout, so an odd width would leave half
  // a pair.
  if (rule->family == Family::kPacked422 && source.width % 2 != 0) {
    return fail(Failure::kBadSize,
                "a " + name + " frame has an even width, not " + std::to_string(source.width));
  }
  // A null pointer with size 0 passes here and is refused further down, as not a JPEG or as too
  // short.
  if (source.data == nullptr && source.size != 0) {
    return fail(Failure::kShortFrame, "the " + name + " frame has no bytes");
  }
  if (rule->family == Family::kJpeg) {
    PictureSize jpeg;
    ConvertStatus status = readJpegSize(source, &jpeg);
    if (!status) return status;
    // The decoder's output size is worked out from the frame's stated size, so the JPEG's own
    // header has to agree with it.
    if (jpeg.width != source.width || jpeg.height != source.height) {
      return fail(Failure::kJpegSizeMismatch,
                  "the MJPG frame holds a " + sizeText(jpeg.width, jpeg.height) +
                      " JPEG, its format says " + sizeText(source.width, source.height));
    }
    const uint64_t pixels = static_cast<uint64_t>(jpeg.width) * static_cast<uint64_t>(jpeg.height);
    // A 1920x1080 picture has 2073600 pixels, so 2025 bytes just pass and 2024 are refused.
    if (pixels > static_cast<uint64_t>(source.size) * kMaxJpegPixelsPerByte) {
      return fail(Failure::kTruncatedJpeg,
                  "the MJPG frame is a truncated JPEG: its " + std::to_string(source.size) +
                      " bytes cannot hold the " + sizeText(jpeg.width, jpeg.height) +
                      " picture its header claims");
    }
    return {};
  }
  const uint64_t needed = neededBytes(*rule, source.width, source.height);
  // Extra bytes after the picture are accepted; only a shortage is a failure.
  if (source.size < needed) {
    return fail(Failure::kShortFrame, "the " + name + " frame is " + std::to_string(source.size) +
                                          " bytes, a " + sizeText(source.width, source.height) +
                                          " " + name + " frame needs " + std::to_string(needed));
  }
  return {};
}

ConvertStatus convertFrame(const Source& source, Target target, int scale,
                           const Destination& destination) {
  if (!isScale(scale)) {
    return fail(Failure::kBadOption, "scale is 1, 2, 4 or 8, not " + std::to_string(scale));
  }
  ConvertStatus status = checkSource(source);
  if (!status) return status;
  // The destination is measured against the reduced picture, not the source frame.
  const PictureSize picture = scaledSize(source.width, source.height, scale);
  status = checkDestination(picture, target, destination);
  if (!status) return status;
  // The dereference relies on checkSource having succeeded, which it does only when this same
  // lookup finds a rule.
  const FormatRule rule = *findFormatRule(source.fourcc);
  if (rule.family == Family::kJpeg) return decodeJpeg(source, target, scale, destination);
  try {
    if (scale == 1) {
      convertYuv(rule, source, target, destination);
    } else {
      shrinkInto(rule, source, target, picture, destination);
    }
  } catch (const std::bad_alloc&) {
    // Turns a failed allocation during conversion or shrinking into a status, so the caller sees
    // it like the other failures.
    return fail(Failure::kOutOfMemory, "out of memory converting a " + fourccText(source.fourcc) +
                                           " frame of " + sizeText(source.width, source.height));
  }
  return {};
}

}  // namespace lumora::convert
