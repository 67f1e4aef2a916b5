// The frame is converted (at its scale) into the thread's scratch, then
// compressed by TurboJPEG into a buffer sized for the worst case, so the
// compressor never reallocates.
#include "convert/jpeg_encode.h"

#include <turbojpeg.h>

#include <new>
#include <string>

#include "convert/converters.h"
#include "convert/turbojpeg_handle.h"

namespace lumora::convert {
namespace {

constexpr int kLowestQuality = 1;
constexpr int kBestQuality = 100;
// The output buffer belongs to a std::vector, so the compressor must write into it as given: a
// reallocation would leave the vector pointing at freed memory.
constexpr int kEncodeFlags = TJFLAG_NOREALLOC;

// False for MJPG and for unknown codes, so a scaled MJPG frame is recompressed from RGB, even if
// its own JPEG is grey.
bool isGreyFormat(uint32_t code) {
  const std::optional<FormatRule> rule = findFormatRule(code);
  return rule && (rule->family == Family::kGrey8 || rule->family == Family::kGrey16);
}

}  // namespace

ConvertStatus encodeJpeg(const Source& source, const JpegOptions& options,
                         std::vector<uint8_t>* jpeg) {
  if (options.quality < kLowestQuality || options.quality > kBestQuality) {
    return ConvertStatus{Failure::kBadOption,
                         "quality is 1 to 100, not " + std::to_string(options.quality)};
  }
  if (!isScale(options.scale)) {
    return ConvertStatus{Failure::kBadOption,
                         "scale is 1, 2, 4 or 8, not " + std::to_string(options.scale)};
  }
  // Needed ahead of the copy below, which would otherwise hand on bytes whose header nobody looked
  // at.
  ConvertStatus status = checkSource(source);
  if (!status) return status;
  try {
    if (source.fourcc == fourcc('M', 'J', 'P', 'G') && options.scale == 1) {
      jpeg->assign(source.data, source.data + source.size);
      return {};
    }
    const bool grey = isGreyFormat(source.fourcc);
    const Target target = grey ? Target::kGrey : Target::kRGB;
    // A 1921-pixel-wide frame at scale 2 gives (1921 + 1) / 2 = 961 pixels, so an RGB stride of
    // 2883 bytes.
    const PictureSize picture = scaledSize(source.width, source.height, options.scale);
    const size_t stride = static_cast<size_t>(picture.width) * channelsOf(target);
    const size_t bytes = stride * picture.height;
    // A slot of its own, because these pixels must outlive convertFrame, which uses other slots of
    // the same thread while it shrinks.
    uint8_t* pixels = threadScratch(bytes, kEncodeScratch);
    status = convertFrame(source, target, options.scale, Destination{pixels, stride, bytes});
    if (!status) return status;
    tjhandle handle = threadCompressor();
    if (handle == nullptr) {
      return ConvertStatus{Failure::kOutOfMemory, "out of memory for a JPEG encoder"};
    }
    const int subsampling = grey                                 ? TJSAMP_GRAY
                            : options.chroma == JpegChroma::k422 ? TJSAMP_422
                                                                 : TJSAMP_420;
    jpeg->resize(tjBufSize(picture.width, picture.height, subsampling));
    // `length` goes in as the buffer's capacity and comes back as the number of bytes written.
    unsigned char* out = jpeg->data();
    unsigned long length = static_cast<unsigned long>(jpeg->size());
    if (tjCompress2(handle, pixels, picture.width, static_cast<int>(stride), picture.height,
                    grey ? TJPF_GRAY : TJPF_RGB, &out, &length, subsampling, options.quality,
                    kEncodeFlags) != 0) {
      // `jpeg` still has its worst-case length here, so its content means nothing unless the
      // status is good.
      return ConvertStatus{
          Failure::kCorruptJpeg,
          std::string("libjpeg-turbo could not encode the picture: ") + tjGetErrorStr2(handle)};
    }
    // Cuts the worst-case length to the real one; the vector keeps its capacity, so passing it
    // again can spare an allocation.
    jpeg->resize(length);
  } catch (const std::bad_alloc&) {
    // Growing `jpeg` can throw, in the MJPG copy as well as here.
    return ConvertStatus{Failure::kOutOfMemory, "out of memory encoding a JPEG"};
  }
  return {};
}

}  // namespace lumora::convert
