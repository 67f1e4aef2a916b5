// Wide-text helpers of the platform's C runtime.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cwchar>
#include <string>

#include "platform/platform.h"

namespace {

// Returned when _TRUNCATE cuts the text. Unlike the other non-zero results in the table, it leaves
// usable, terminated text behind.
constexpr errno_t kTruncated = 80;  // the runtime's STRUNCATE
constexpr size_t kRoom = 8;

struct ConversionCase {
  const char* name;
  const char* source;
  size_t destSize;
  size_t count;
  errno_t result;
  const wchar_t* text;  // what dest holds afterwards
  size_t converted;
};

class MbstowcsTest : public ::testing::TestWithParam<ConversionCase> {
 protected:
  // The Multibyte and Invalid cases depend on UTF-8, and the C locale a program starts in does not
  // promise it.
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
};

TEST_P(MbstowcsTest, ConvertsWithTheRuntimeRules) {
  const ConversionCase& c = GetParam();
  wchar_t dest[kRoom + 1];
  std::wmemset(dest, L'#', kRoom + 1);
  // No case expects 99, so a count the function fails to write is noticed.
  size_t converted = 99;
  EXPECT_EQ(mbstowcs_s(&converted, dest, c.destSize, c.source, c.count), c.result);
  EXPECT_STREQ(dest, c.text);
  EXPECT_EQ(converted, c.converted);
  EXPECT_EQ(dest[kRoom], L'#') << "nothing written past the buffer";
}

// The converted count includes the terminator and is in characters, not bytes: the five bytes of
// Multibyte make three characters, so 4. Seven characters just fit into eight places. With ten,
// the call fails and empties dest, unless _TRUNCATE asks for the first seven.
INSTANTIATE_TEST_SUITE_P(
    Cases, MbstowcsTest,
    ::testing::Values(
        ConversionCase{"Whole", "abc", kRoom, kRoom, 0, L"abc", 4},
        ConversionCase{"Multibyte", "\xc3\xa9t\xc3\xa9", kRoom, kRoom, 0, L"\u00e9t\u00e9", 4},
        ConversionCase{"CountLimits", "abcdef", kRoom, 3, 0, L"abc", 4},
        ConversionCase{"ExactFit", "abcdefg", kRoom, kRoom, 0, L"abcdefg", 8},
        ConversionCase{"TooLong", "abcdefghij", kRoom, kRoom, ERANGE, L"", 0},
        ConversionCase{"Truncate", "abcdefghij", kRoom, _TRUNCATE, kTruncated, L"abcdefg", 8},
        ConversionCase{"TruncateFits", "abc", kRoom, _TRUNCATE, 0, L"abc", 4},
        ConversionCase{"Invalid", "a\xff", kRoom, kRoom, EILSEQ, L"", 0},
        ConversionCase{"NullSource", nullptr, kRoom, kRoom, EINVAL, L"", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformTextTest, SizeQueryAndBadDestinations) {
  size_t converted = 0;
  EXPECT_EQ(mbstowcs_s(&converted, nullptr, 0, "abcdef", 2), 0);
  EXPECT_EQ(converted, 7u) << "the whole text and its terminator; count is ignored";
  // A null destination asks for the size only when its size is 0 as well; any other size is an
  // error.
  EXPECT_EQ(mbstowcs_s(&converted, nullptr, 5, "abc", 2), EINVAL);
  wchar_t dest[2] = {L'#', L'#'};
  EXPECT_EQ(mbstowcs_s(&converted, dest, 0, "abc", 2), EINVAL);
  EXPECT_EQ(dest[0], L'#');
}

TEST(PlatformTextTest, UpperCasesInPlace) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // Only letters may change: digits, signs and the brace stay, while the accented letter needs the
  // locale set above.
  wchar_t text[] = L"\\\\?\\usb#vid_046d&pid_0825\u00e9{";
  EXPECT_EQ(_wcsupr(text), text);
  EXPECT_STREQ(text, L"\\\\?\\USB#VID_046D&PID_0825\u00c9{");
  EXPECT_EQ(_wcsupr(nullptr), nullptr);
}

}  // namespace
