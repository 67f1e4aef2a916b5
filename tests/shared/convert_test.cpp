// The converters on bad input: every format with every short length, JPEGs
// cut at every length, flipped and random bytes. Each source sits in a heap
// block of exactly its size, so a read past it is an AddressSanitizer error
// in the sanitizer build; every call must answer with a status, never crash.
// Plus what the fuzzing relies on: a sound frame converts, a destination too
// small is refused, and the conversion pool survives threads and fork().
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "base/pixel_format_table.h"
#include "convert/jpeg_encode.h"
#include "convert/pixel_convert.h"

namespace lumora::convert {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr Target kTargets[] = {Target::kRGB, Target::kBGR, Target::kGrey};
constexpr int kScales[] = {1, 2, 8};

struct FormatCase {
  uint32_t code;
  size_t bytes;  // of a kWidth x kHeight frame
};
// Every uncompressed format the converters take, read from the pixel-format
// table as the converters read it.
std::vector<FormatCase> uncompressedFormats() {
  std::vector<FormatCase> formats;
  for (const PixelFormatInfo& row : kPixelFormats) {
    const uint64_t bytes = uncompressedFrameBytes(row, kWidth, kHeight);
    if (bytes == 0) continue;
    const std::vector<uint8_t> probe(bytes);
    const Source source{probe.data(), probe.size(), kWidth, kHeight, row.subtype};
    if (checkSource(source).failure == Failure::kUnknownFormat) continue;
    formats.push_back(FormatCase{row.subtype, static_cast<size_t>(bytes)});
  }
  return formats;
}
const std::vector<FormatCase> kUncompressed = uncompressedFormats();

// A copy of `bytes` in a block of exactly its length.
std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* bytes, size_t length) {
  auto copy = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
  if (length != 0) std::memcpy(copy.get(), bytes, length);
  return copy;
}

// Converts `length` bytes to every target at every scale; returns the
// failures seen (kNone when all converted).
std::vector<Failure> convertEveryWay(const uint8_t* bytes, size_t length, uint32_t code,
                                     int width = kWidth, int height = kHeight) {
  const auto source = exactCopy(bytes, length);
  std::vector<Failure> failures;
  for (const Target target : kTargets) {
    for (const int scale : kScales) {
      const PictureSize picture = scaledSize(width, height, scale);
      const size_t stride = static_cast<size_t>(picture.width) * channelsOf(target);
      std::vector<uint8_t> out(stride * picture.height);
      failures.push_back(convertFrame(Source{source.get(), length, width, height, code}, target,
                                      scale, Destination{out.data(), stride, out.size()})
                             .failure);
    }
  }
  return failures;
}

std::vector<uint8_t> randomBytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<uint8_t> soundJpeg(int width = kWidth, int height = kHeight) {
  const std::vector<uint8_t> yuy2 = randomBytes(static_cast<size_t>(width) * height * 2, 7);
  std::vector<uint8_t> jpeg;
  const ConvertStatus status =
      encodeJpeg(Source{yuy2.data(), yuy2.size(), width, height, fourcc('Y', 'U', 'Y', '2')},
                 JpegOptions{90, 1, JpegChroma::k422}, &jpeg);
  EXPECT_TRUE(status) << status.reason;
  return jpeg;
}

// The JPEG with its frame header (SOF0) rewritten to claim width x height.
std::vector<uint8_t> claiming(std::vector<uint8_t> jpeg, int width, int height) {
  for (size_t at = 2; at + 9 <= jpeg.size(); ++at) {
    if (jpeg[at] != 0xFF || jpeg[at + 1] != 0xC0) continue;
    jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
    jpeg[at + 6] = static_cast<uint8_t>(height);
    jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
    jpeg[at + 8] = static_cast<uint8_t>(width);
    return jpeg;
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A header that claims more picture than the JPEG's bytes can hold is
// refused by the check that runs before memory for the picture is taken; so
// is a size past the largest side, whatever the bytes.
TEST(ConvertTest, AJpegClaimingAPictureItsBytesCannotHoldIsRefusedByTheCheck) {
  const std::vector<uint8_t> small = soundJpeg(16, 16);
  struct Claim {
    int width;
    int height;
    Failure failure;
  };
  const Claim claims[] = {
      {16384, 16384, Failure::kTruncatedJpeg},
      {4096, 2160, Failure::kTruncatedJpeg},
      {60000, 40000, Failure::kBadSize},
      {16385, 16, Failure::kBadSize},
  };
  for (const Claim& claim : claims) {
    const std::vector<uint8_t> jpeg = claiming(small, claim.width, claim.height);
    const Source source{jpeg.data(), jpeg.size(), claim.width, claim.height,
                        fourcc('M', 'J', 'P', 'G')};
    EXPECT_EQ(checkSource(source).failure, claim.failure) << claim.width << "x" << claim.height;
    std::vector<uint8_t> encoded;
    EXPECT_EQ(encodeJpeg(source, JpegOptions{90, 2, JpegChroma::k420}, &encoded).failure,
              claim.failure);
  }
  // The picture it does hold, claimed as itself, passes.
  const std::vector<uint8_t> same = claiming(small, 16, 16);
  EXPECT_TRUE(checkSource(Source{same.data(), same.size(), 16, 16, fourcc('M', 'J', 'P', 'G')}));
}

// A flat picture compresses the most (a bit or two for each 8x8 block), and
// still passes the check.
TEST(ConvertTest, AFlatJpegOfTheLargestSizeConverts) {
  constexpr int kSide = kMaxPictureSide / 4;
  const std::vector<uint8_t> grey(static_cast<size_t>(kSide) * kSide, 0);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(
      encodeJpeg(Source{grey.data(), grey.size(), kSide, kSide, pixelFormatByText("Y8")->subtype},
                 JpegOptions{1, 1, JpegChroma::k420}, &jpeg));
  const Source source{jpeg.data(), jpeg.size(), kSide, kSide, fourcc('M', 'J', 'P', 'G')};
  EXPECT_TRUE(checkSource(source)) << jpeg.size() << " bytes";
}

TEST(ConvertTest, EveryFormatConvertsASoundFrameEveryWay) {
  for (const FormatCase& format : kUncompressed) {
    const std::vector<uint8_t> frame = randomBytes(format.bytes, format.code);
    for (const Failure failure : convertEveryWay(frame.data(), frame.size(), format.code)) {
      EXPECT_EQ(failure, Failure::kNone) << fourccText(format.code);
    }
  }
  const std::vector<uint8_t> jpeg = soundJpeg();
  for (const Failure failure :
       convertEveryWay(jpeg.data(), jpeg.size(), fourcc('M', 'J', 'P', 'G'))) {
    EXPECT_EQ(failure, Failure::kNone);
  }
}

TEST(ConvertTest, EveryTableFormatButAyuvAndCodedVideoConverts) {
  EXPECT_EQ(convertibleFormats(),
            "MJPG, UYVY, YVYU, YUY2, Y8, Y16, NV12, I420, IYUV, YV12, RGB, BGR");
}

TEST(ConvertTest, PackedRgbIsCopiedReorderedOrWeighedIntoLuma) {
  // Pure red, green, blue and white pixels, as R, G, B and as B, G, R.
  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  const std::vector<uint8_t> bgr = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
  const auto convert = [](const std::vector<uint8_t>& from, const char* format, Target target) {
    std::vector<uint8_t> out(4 * channelsOf(target));
    const ConvertStatus status =
        convertFrame(Source{from.data(), from.size(), 4, 1, pixelFormatByText(format)->subtype},
                     target, 1, Destination{out.data(), out.size(), out.size()});
    EXPECT_TRUE(status) << status.reason;
    return out;
  };
  EXPECT_EQ(convert(rgb, "RGB", Target::kRGB), rgb);
  EXPECT_EQ(convert(rgb, "RGB", Target::kBGR), bgr);
  EXPECT_EQ(convert(bgr, "BGR", Target::kRGB), rgb);
  EXPECT_EQ(convert(bgr, "BGR", Target::kBGR), bgr);
  // 0.299, 0.587 and 0.114 of full scale, as OpenCV weighs them.
  const std::vector<uint8_t> luma = {76, 150, 29, 255};
  for (const auto& [from, format] : {std::pair{rgb, "RGB"}, std::pair{bgr, "BGR"}}) {
    const std::vector<uint8_t> grey = convert(from, format, Target::kGrey);
    for (size_t i = 0; i < luma.size(); ++i) EXPECT_NEAR(grey[i], luma[i], 1) << format << i;
  }
}

TEST(ConvertTest, EveryShortLengthOfEveryFormatIsAShortFrame) {
  for (const FormatCase& format : kUncompressed) {
    const std::vector<uint8_t> frame = randomBytes(format.bytes, 1);
    for (size_t length = 0; length < format.bytes; length += 1 + length / 8) {
      for (const Failure failure : convertEveryWay(frame.data(), length, format.code)) {
        ASSERT_EQ(failure, Failure::kShortFrame) << fourccText(format.code) << " " << length;
      }
    }
  }
}

TEST(ConvertTest, AJpegCutAtAnyLengthIsRefusedOrDecodedWithoutReadingPastIt) {
  const std::vector<uint8_t> jpeg = soundJpeg();
  const uint32_t mjpg = fourcc('M', 'J', 'P', 'G');
  // Every length through the header, where the parsing is; then a step
  // through the entropy-coded data.
  constexpr size_t kHeaderBytes = 700;
  for (size_t length = 0; length < jpeg.size(); length += length < kHeaderBytes ? 1 : 7) {
    for (const Failure failure : convertEveryWay(jpeg.data(), length, mjpg)) {
      ASSERT_TRUE(failure == Failure::kNotJpeg || failure == Failure::kTruncatedJpeg ||
                  failure == Failure::kCorruptJpeg)
          << length << " of " << jpeg.size() << ": " << static_cast<int>(failure);
    }
  }
}

TEST(ConvertTest, FlippedAndRandomJpegBytesNeverCrash) {
  const std::vector<uint8_t> jpeg = soundJpeg();
  const uint32_t mjpg = fourcc('M', 'J', 'P', 'G');
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = jpeg;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] ^= 1u << (random() % 8);
    convertEveryWay(damaged.data(), damaged.size(), mjpg);
    // Random bytes behind a start-of-image marker, of random length.
    std::vector<uint8_t> noise = randomBytes(random() % 4096, static_cast<uint32_t>(round));
    if (noise.size() >= 2) noise[0] = 0xFF, noise[1] = 0xD8;
    convertEveryWay(noise.data(), noise.size(), mjpg);
  }
}

TEST(ConvertTest, RandomSizesAndBytesForEveryFormatNeverCrash) {
  std::mt19937 random(16);
  for (const FormatCase& format : kUncompressed) {
    for (int round = 0; round < 20; ++round) {
      const int width = static_cast<int>(random() % 70) - 2;
      const int height = static_cast<int>(random() % 50) - 2;
      const std::vector<uint8_t> bytes = randomBytes(random() % (format.bytes + 64), round);
      if (width < 1 || height < 1) {
        EXPECT_EQ(
            checkSource(Source{bytes.data(), bytes.size(), width, height, format.code}).failure,
            Failure::kBadSize);
        continue;
      }
      convertEveryWay(bytes.data(), bytes.size(), format.code, width, height);
    }
  }
}

TEST(ConvertTest, ADestinationTooSmallIsRefused) {
  const std::vector<uint8_t> frame = randomBytes(kWidth * kHeight * 2, 3);
  std::vector<uint8_t> out(kWidth * kHeight * 3 - 1);
  const Source source{frame.data(), frame.size(), kWidth, kHeight, fourcc('Y', 'U', 'Y', '2')};
  EXPECT_EQ(convertFrame(source, Target::kRGB, 1, Destination{out.data(), kWidth * 3, out.size()})
                .failure,
            Failure::kBadDestination);
  EXPECT_EQ(
      convertFrame(source, Target::kRGB, 1, Destination{out.data(), kWidth * 3 - 1, out.size()})
          .failure,
      Failure::kBadDestination);
  EXPECT_EQ(
      convertFrame(source, Target::kRGB, 3, Destination{out.data(), kWidth, out.size()}).failure,
      Failure::kBadOption);
}

// Frames large enough to be split across the conversion pool.
constexpr int kLargeWidth = 1280;
constexpr int kLargeHeight = 720;

std::vector<uint8_t> convertLarge(const std::vector<uint8_t>& nv12) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kLargeWidth) * kLargeHeight * 3);
  const ConvertStatus status = convertFrame(
      Source{nv12.data(), nv12.size(), kLargeWidth, kLargeHeight, fourcc('N', 'V', '1', '2')},
      Target::kRGB, 1, Destination{rgb.data(), kLargeWidth * 3u, rgb.size()});
  EXPECT_TRUE(status) << status.reason;
  return rgb;
}

TEST(ConvertTest, ThreadsConvertingAtOnceGetTheSamePixels) {
  const std::vector<uint8_t> nv12 = randomBytes(kLargeWidth * kLargeHeight * 3 / 2, 11);
  const std::vector<uint8_t> expected = convertLarge(nv12);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int& mismatch : mismatches) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) mismatch += convertLarge(nv12) != expected;
    });
  }
  for (std::thread& t : threads) t.join();
  for (const int mismatch : mismatches) EXPECT_EQ(mismatch, 0);
}

// The rows [first, end) of a frame of `width` x `height` in its layout, as a
// frame of their own: packed 4:2:2 rows, or the luma rows and the chroma
// rows that go with them (NV12: one interleaved plane; I420: two planes).
std::vector<uint8_t> rowsOf(const std::vector<uint8_t>& frame, uint32_t code, int width, int height,
                            int first, int end) {
  const auto bytes = [&](size_t offset, size_t rowBytes, int from, int to) {
    return std::vector<uint8_t>(
        frame.begin() + static_cast<std::ptrdiff_t>(offset + rowBytes * from),
        frame.begin() + static_cast<std::ptrdiff_t>(offset + rowBytes * to));
  };
  const size_t w = static_cast<size_t>(width);
  const size_t lumaBytes = w * static_cast<size_t>(height);
  if (code == fourcc('Y', 'U', 'Y', '2')) return bytes(0, w * 2, first, end);
  std::vector<uint8_t> rows = bytes(0, w, first, end);
  std::vector<uint8_t> chroma;
  if (code == fourcc('N', 'V', '1', '2')) {
    chroma = bytes(lumaBytes, w, first / 2, end / 2);
  } else {  // I420
    chroma = bytes(lumaBytes, w / 2, first / 2, end / 2);
    const std::vector<uint8_t> v = bytes(lumaBytes + lumaBytes / 4, w / 2, first / 2, end / 2);
    chroma.insert(chroma.end(), v.begin(), v.end());
  }
  rows.insert(rows.end(), chroma.begin(), chroma.end());
  return rows;
}

std::vector<uint8_t> toRgb(const std::vector<uint8_t>& frame, uint32_t code, int width,
                           int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  const ConvertStatus status =
      convertFrame(Source{frame.data(), frame.size(), width, height, code}, Target::kRGB, 1,
                   Destination{rgb.data(), static_cast<size_t>(width) * 3, rgb.size()});
  EXPECT_TRUE(status) << status.reason;
  return rgb;
}

// A large frame is converted in bands on the conversion pool, each band on
// whichever thread takes it: the result is the same as converting it a few
// rows at a time, each piece too small to be split, on this thread.
TEST(ConvertTest, AFrameSplitAcrossThePoolEqualsItsPiecesConvertedAlone) {
  constexpr int kWide = 1920;
  constexpr int kTall = 1088;
  constexpr int kPieceRows = 32;  // 61440 pixels: never split
  for (const uint32_t code :
       {fourcc('Y', 'U', 'Y', '2'), fourcc('N', 'V', '1', '2'), fourcc('I', '4', '2', '0')}) {
    const size_t frameBytes = code == fourcc('Y', 'U', 'Y', '2')
                                  ? static_cast<size_t>(kWide) * kTall * 2
                                  : static_cast<size_t>(kWide) * kTall * 3 / 2;
    const std::vector<uint8_t> frame = randomBytes(frameBytes, code);
    const std::vector<uint8_t> whole = toRgb(frame, code, kWide, kTall);
    std::vector<uint8_t> pieces;
    for (int row = 0; row < kTall; row += kPieceRows) {
      const std::vector<uint8_t> piece =
          toRgb(rowsOf(frame, code, kWide, kTall, row, row + kPieceRows), code, kWide, kPieceRows);
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(whole == pieces) << code;
  }
}

#ifndef _WIN32
TEST(ConvertTest, AForkedChildConvertsWithAPoolOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded parent";
#endif
  const std::vector<uint8_t> nv12 = randomBytes(kLargeWidth * kLargeHeight * 3 / 2, 12);
  const std::vector<uint8_t> expected = convertLarge(nv12);  // the parent's pool is running
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(60);  // a hang ends as a failure, not a stuck suite
    _exit(convertLarge(nv12) == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace
}  // namespace lumora::convert
