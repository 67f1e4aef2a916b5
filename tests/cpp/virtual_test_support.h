// Helpers for the virtual-camera tests: a description file named by
// LUMORA_VIRTUAL_CAMERAS for the life of a test, a listener on this
// process's debugger channel, and opening a listed camera.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "debug_socket.h"
#include "platform/provider/provider.h"

namespace lumora::test {

// Names a description file in LUMORA_VIRTUAL_CAMERAS; rewrite() replaces the
// file whole (write and rename), as a test that plugs a camera should.
class ScopedDescription {
 public:
  explicit ScopedDescription(const std::string& text) {
    char name[] = "/tmp/lumora-virtual-XXXXXX.json";
    const int fd = ::mkstemps(name, 5);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    path_ = name;
    rewrite(text);
    ::setenv("LUMORA_VIRTUAL_CAMERAS", path_.c_str(), 1);
  }
  ScopedDescription(const ScopedDescription&) = delete;
  ScopedDescription& operator=(const ScopedDescription&) = delete;
  ~ScopedDescription() {
    ::unsetenv("LUMORA_VIRTUAL_CAMERAS");
    std::remove(path_.c_str());
  }

  void rewrite(const std::string& text) {
    const std::string temporary = path_ + ".new";
    std::ofstream(temporary, std::ios::binary) << text;
    ASSERT_EQ(std::rename(temporary.c_str(), path_.c_str()), 0);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Receives what this process writes to the debugger channel.
class DebugListener {
 public:
  DebugListener()
      : path_(platform::debugchannel::processAddress(::getpid())), fd_(bindDebugSocket(path_)) {
    EXPECT_GE(fd_, 0);
  }
  DebugListener(const DebugListener&) = delete;
  DebugListener& operator=(const DebugListener&) = delete;
  ~DebugListener() { closeDebugSocket(fd_, path_); }

  // Every message queued so far; a send is complete when it returns, so
  // nothing needs waiting for.
  std::vector<std::string> drain() {
    std::vector<std::string> messages;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) return messages;
      messages.emplace_back(buffer, static_cast<size_t>(n));
    }
  }

 private:
  const std::string path_;
  const int fd_;
};

inline std::unique_ptr<platform::CaptureDevice> openListed(size_t index) {
  std::vector<platform::DeviceEntry> entries = platform::makeVirtualProvider()->listDevices();
  std::unique_ptr<platform::CaptureDevice> device;
  if (index < entries.size()) {
    EXPECT_EQ(entries[index].open(device), S_OK);
  }
  return device;
}

// A camera object with the given formats and further members (`extra`
// starts with a comma).
inline std::string camera(const std::string& formats, const std::string& extra = "",
                          const std::string& name = "Test Camera") {
  return R"({"name": ")" + name + R"(", "vendorId": "046d", "productId": "0825", "formats": [)" +
         formats + "]" + extra + "}";
}
// A description of that one camera.
inline std::string oneCamera(const std::string& formats, const std::string& extra = "") {
  return "[" + camera(formats, extra) + "]";
}

}  // namespace lumora::test
