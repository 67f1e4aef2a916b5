// The texts a caller names formats by: only exact texts name a settable
// format, and each settable format reads back as the text that names it.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/pixel_formats.h"

namespace {

struct Named {
  const wchar_t* text;
  const GUID* subtype;  // null: names no settable format
};

TEST(SettableFormats, OnlyExactTextsNameAFormat) {
  const Named cases[] = {
      {L"UYVY", &kSubtypeUYVY}, {L"Y8", &kSubtypeY8}, {L"", nullptr},     {L"UYV", nullptr},
      {L"UYVYY", nullptr},      {L"Y8 ", nullptr},    {L"uyvy", nullptr}, {L"YUY2", nullptr},
      {L"Y16", nullptr},        {L"MJPG", nullptr},
  };
  for (const Named& named : cases) {
    const GUID* found = settableSubtype(named.text);
    if (named.subtype == nullptr) {
      EXPECT_EQ(found, nullptr) << "text " << testing::PrintToString(named.text);
    } else {
      ASSERT_NE(found, nullptr) << "text " << testing::PrintToString(named.text);
      EXPECT_TRUE(*found == *named.subtype);
    }
  }
}

TEST(SettableFormats, EachReadsBackAsItsText) {
  for (const SettableFormat& format : kSettableFormats) {
    ASSERT_NE(settableFormatText(format.subtype), nullptr);
    EXPECT_STREQ(settableFormatText(format.subtype), format.text);
  }
  EXPECT_EQ(settableFormatText(kSubtypeYUY2), nullptr);
  EXPECT_EQ(settableFormatText(GUID{}), nullptr);
}

}  // namespace
