// What an action writes to standard output, for the tests of the console
// channel. Runs on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace lumora::test {

// Flushed here, since the console channel does not flush.
template <typename Action>
std::string consoleOf(Action action) {
  ::testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace lumora::test
