// The stand-in platform's wide formatter, which the debugger channel's
// messages go through: the conversions it knows, where it stops, and how the
// count limits what it writes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace {

std::wstring format(size_t count, const wchar_t* fmt, ...) {
  std::wstring buffer(count + 1, L'#');  // one guard position past `count`
  va_list args;
  va_start(args, fmt);
  const int result = _vsnwprintf(buffer.data(), count, fmt, args);
  va_end(args);
  EXPECT_EQ(buffer[count], L'#') << "wrote past count";
  if (result < 0) return L"<-1>" + buffer.substr(0, count);
  EXPECT_TRUE(static_cast<size_t>(result) == count || buffer[static_cast<size_t>(result)] == L'\0');
  return buffer.substr(0, static_cast<size_t>(result));
}

constexpr size_t kRoomy = 64;

TEST(WideFormat, Conversions) {
  const wchar_t* wide = L"\\\\?\\USB#VID_046D&PID_0825";
  const struct {
    std::wstring got;
    const wchar_t* expected;
  } cases[] = {
      {format(kRoomy, L"plain\r\n"), L"plain\r\n"},
      {format(kRoomy, L"%d|%i|%d", 42, -7, INT32_MIN), L"42|-7|-2147483648"},
      {format(kRoomy, L"%u|%x|%X|%o", 4294967295u, 0xbeefu, 0xbeefu, 8u),
       L"4294967295|beef|BEEF|10"},
      {format(kRoomy, L"%ld|%lu|%lld", -5L, 5UL, -9000000000LL), L"-5|5|-9000000000"},
      {format(kRoomy, L"%zu|%hd|%hhu", size_t{3}, 70000, 257), L"3|4464|1"},
      {format(kRoomy, L"[%5d][%-5d][%05d][%+d][% d]", 12, 12, -12, 3, 3),
       L"[   12][12   ][-0012][+3][ 3]"},
      {format(kRoomy, L"[%.3d][%.0d][%#x][%#o][%*d][%-*d]", 5, 0, 255u, 8u, 4, 1, 3, 2),
       L"[005][][0xff][010][   1][2  ]"},
      {format(kRoomy, L"lpDevicePath:%s\n", wide), L"lpDevicePath:\\\\?\\USB#VID_046D&PID_0825\n"},
      {format(kRoomy, L"%ls|%.3s|%6s|%-4s|", L"ab", L"abcdef", L"xy", L"z"),
       L"ab|abc|    xy|z   |"},
      {format(kRoomy, L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
      {format(kRoomy, L"%c%lc%c|%3c", L'Y', L'8', 0x20AC, L'q'), L"Y8\u20AC|  q"},
      {format(kRoomy, L"100%%"), L"100%"},
      // An unknown conversion ends formatting; later arguments are never read.
      {format(kRoomy, L"a%d %p %s", 1, nullptr, 5), L"a1 %p %s"},
      {format(kRoomy, L"%hs %d", "narrow", 1), L"%hs %d"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(WideFormat, CountLimitsWhatIsWritten) {
  const struct {
    size_t count;
    std::wstring expected;  // "<-1>" marks the failure result
  } cases[] = {
      {6, L"abcde"},     // fits with its terminator
      {5, L"abcde"},     // fills the buffer exactly: no terminator, length returned
      {4, L"<-1>abcd"},  // does not fit: cut, -1
      {0, L"<-1>"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.count, L"%s", L"abcde"), c.expected) << c.count;
  EXPECT_EQ(format(3, L"%100000d", 1), L"<-1>   ");  // huge padding is counted, not written
}
}  // namespace
