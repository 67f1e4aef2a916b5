/*
 * Runs storeNarrowText over a table of wide texts, each stored under a chosen locale into a field
 * of fixed width. The fixture switches the process-wide LC_CTYPE around each case, since the
 * expected bytes depend on it.
 */
#include "discovery/narrow_text.h"

#include <clocale>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// Bytes after the field that a correct store never touches.
constexpr char kBeyondField = '#';
constexpr size_t kGuardBytes = 8;

struct NarrowTextCase {
  const char* name;
  const char* locale;
  // Includes the terminating zero: 5 bytes hold "046D".
  size_t fieldBytes;
  std::wstring text;
  bool nullText;
  std::string expected;
};

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kEAcute = "\xC3\xA9";    // U+00E9 in UTF-8, 2 bytes
const std::string kEuro = "\xE2\x82\xAC";  // U+20AC in UTF-8, 3 bytes

class NarrowTextTest : public ::testing::TestWithParam<NarrowTextCase> {
 protected:
  void SetUp() override {
    // A null locale only queries; the result is copied because the next setlocale may overwrite
    // it.
    saved_ = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, GetParam().locale), nullptr) << GetParam().locale;
  }
  void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_P(NarrowTextTest, StoresATerminatedTextWithinTheField) {
  const NarrowTextCase& c = GetParam();
  // No zero lies in the field beforehand, so a missing terminator shows up as extra '#' characters
  // in the comparison.
  std::string buffer(c.fieldBytes + kGuardBytes, kBeyondField);
  storeNarrowText(buffer.data(), c.fieldBytes, c.nullText ? nullptr : c.text.c_str());

  EXPECT_STREQ(buffer.c_str(), c.expected.c_str());
  EXPECT_EQ(buffer.substr(c.fieldBytes), std::string(kGuardBytes, kBeyondField));
}

// A 50-byte field leaves 49 for text: 24 two-byte characters take 48 and a 25th does not fit,
// while "x" and 16 three-byte ones take exactly 49. In 5 bytes, "ab" leaves 2, too few for the
// euro sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowTextTest,
    ::testing::Values(
        NarrowTextCase{"fits", "C", 5, L"046D", false, "046D"},
        NarrowTextCase{"cut_to_width", "C", 5, L"046D9", false, "046D"},
        NarrowTextCase{"long_ascii_name", "C", 50, std::wstring(60, L'a'), false,
                       std::string(49, 'a')},
        NarrowTextCase{"two_byte_characters_cut_whole", "C.UTF-8", 50, std::wstring(30, L'\u00E9'),
                       false, repeated(kEAcute, 24)},
        NarrowTextCase{"three_byte_characters_fill_exactly", "C.UTF-8", 50,
                       L"x" + std::wstring(17, L'\u20AC'), false, "x" + repeated(kEuro, 16)},
        NarrowTextCase{"no_room_for_a_whole_character", "C.UTF-8", 5, L"ab\u20AC", false, "ab"},
        NarrowTextCase{"unconvertible_character", "C", 10, L"ab\u20ACc", false, "ab?c"},
        NarrowTextCase{"null_text", "C", 4, L"", true, ""}),
    [](const ::testing::TestParamInfo<NarrowTextCase>& info) { return info.param.name; });

}  // namespace
