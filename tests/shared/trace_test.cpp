// The trace channels as every platform has them: the debugger channel's
// formatting (the platform's _vsnwprintf, whose "%s" takes a wide text), the
// 2046-character cut and whole messages from several threads; the console
// channel and the result-name printer.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/trace.h"
#include "console_output.h"
#include "debug_listener.h"

namespace lumora::test {
namespace {

using Messages = std::vector<std::string>;

// What the Linux channel sends after messages were dropped, before their count.
const std::string kDropNote = "Debugger channel: ";

TEST(DebugChannel, MessagesArriveFormattedAsUtf8) {
  DebugListener channel;
  ASSERT_TRUE(channel.bound());
  debugTrace(1, L"lpDevicePath:%s\n", L"\\\\?\\usb#vid_1234&pid_5678#7&1&0");
  debugTrace(1, L"iSelectedVidCaptureDev:%d\n", -1);
  debugTrace(1, L" Supported Formats index %d %d %d x %d %d %c \n", 2, 1, 640, 480, 30,
             static_cast<int>('U'));
  debugWrite(L"isOpened ++\n");
  debugWrite(L"100% %s unformatted\n");
  Messages expected{"lpDevicePath:\\\\?\\usb#vid_1234&pid_5678#7&1&0\n",
                    "iSelectedVidCaptureDev:-1\n", " Supported Formats index 2 1 640 x 480 30 U \n",
                    "isOpened ++\n", "100% %s unformatted\n"};
#ifndef _WIN32
  // Wine hands a listener only the narrow form, in the ANSI code page.
  debugTrace(1, L"lpDevicePath:%s\n", L"\\\\?\\usb#vid_1234&pid_5678#\u00e9\u20ac\U0001F600");
  expected.push_back(
      "lpDevicePath:\\\\?\\usb#vid_1234&pid_5678#\xC3\xA9\xE2\x82\xAC"
      "\xF0\x9F\x98\x80\n");
#endif
  EXPECT_EQ(channel.drain(), expected);
}

TEST(DebugChannel, DisabledMessagesAreNotWritten) {
  DebugListener channel;
  ASSERT_TRUE(channel.bound());
  debugTrace(0, L"silenced %s %d\n", L"text", 5);
  debugWrite(L"after\n");
  EXPECT_EQ(channel.drain(), Messages{"after\n"});
}

TEST(DebugChannel, LongMessagesAreCutTo2046Characters) {
  DebugListener channel;
  ASSERT_TRUE(channel.bound());
  const struct {
    size_t length;
    size_t arrives;
  } cases[] = {{2045, 2045}, {2046, 2046}, {2047, 2046}, {5000, 2046}};
  for (const auto& c : cases) {
    std::wstring text(c.length, L'x');
    text.back() = L'E';  // shows whether the end survived
    debugTrace(1, L"%s", text.c_str());
    std::string expected(c.arrives, 'x');
    if (c.arrives == c.length) expected.back() = 'E';
    EXPECT_EQ(channel.drain(), Messages{expected}) << c.length;
  }
}

TEST(DebugChannel, MessagesFromTwoThreadsArriveWhole) {
  DebugListener channel;
  ASSERT_TRUE(channel.bound());
#ifdef _WIN32
  // Each message raises an exception, which is slow under Wine.
  constexpr int kMessagesPerThread = 300;
#else
  constexpr int kMessagesPerThread = 3000;
#endif
  constexpr size_t kMessageLength = 1500;
  auto writer = [](wchar_t letter) {
    const std::wstring body(kMessageLength, letter);
    for (int i = 0; i < kMessagesPerThread; ++i) debugTrace(1, L"%s %d\n", body.c_str(), i);
  };
  std::thread a(writer, L'a');
  std::thread b(writer, L'b');
  a.join();
  b.join();

  std::set<std::string> written;
  for (char letter : {'a', 'b'}) {
    for (int i = 0; i < kMessagesPerThread; ++i) {
      written.insert(std::string(kMessageLength, letter) + " " + std::to_string(i) + "\n");
    }
  }
  std::set<std::string> seen;
  for (const std::string& got : channel.drain()) {
    if (got.rfind(kDropNote, 0) == 0) continue;  // the count of dropped ones
    EXPECT_EQ(written.count(got), 1u) << "not one whole message: " << got.substr(0, 80);
    EXPECT_TRUE(seen.insert(got).second) << "a message arrived twice";
  }
#ifdef _WIN32
  // The handler takes each message inside its call: nothing is dropped.
  EXPECT_EQ(seen, written);
#else
  // A socket's queue is short and a full queue drops messages, so only what
  // arrives is checked.
  EXPECT_FALSE(seen.empty());
#endif
}

TEST(ConsoleTrace, WritesExactlyWhatIsPassed) {
  EXPECT_EQ(consoleOf([] {
              consoleTrace("Open Devices");
              consoleTrace("Ostra-Open Devices:is_init == Result::NotInitialized\n");
              consoleTrace("%d|%s|", -7, "txt");
            }),
            "Open DevicesOstra-Open Devices:is_init == Result::NotInitialized\n-7|txt|");
}

TEST(ResultNames, EveryCodeAndUnknownValues) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {1, "Ok\n"},
      {-1, "NotInitialized\n"},
      {-2, "NotDeInitialized\n"},
      {-3, "InvalidFrameType\n"},
      {-4, "NoStreaming\n"},
      {-5, "AlreadyStreaming\n"},
      {-6, "InvalidNode\n"},
      {-7, "CameraNotOpened\n"},
      {-8, "InvalidDeviceIndex\n"},
      {-9, "NoDeviceConnected\n"},
      {-10, "NoPropertyValueGet\n"},
      {-11, "NoPropertyValueSet\n"},
      {-12, "SysCallFail\n"},
      {-13, "InvalidValue\n"},
      {-14, "HidWriteFail\n"},
      {-15, "HidReadFail\n"},
      {-16, "UVCOpenFail\n"},
      {-17, "TimeoutError\n"},
      {-18, "InvalidBuffer\n"},
      {-19, "InvalidHidHandle\n"},
      {-255, "Others\n"},
      {0, "Unknown value\n"},
      {2, "Unknown value\n"},
      {-20, "Unknown value\n"},
      {-254, "Unknown value\n"},
      {-256, "Unknown value\n"},
      {INT32_MIN, "Unknown value\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(consoleOf([&] { printResultName(c.code); }), c.text) << c.code;
  }
}

}  // namespace
}  // namespace lumora::test
