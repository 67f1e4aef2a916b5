// Virtual cameras described for one test: the JSON builders and the scope
// that names the description in LUMORA_VIRTUAL_CAMERAS. Used on the test's
// thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/faults.h"

namespace lumora::test {

// One camera object: `formats` is the text of its format objects, `extra`
// the text of further members ("key": value, ...), without a leading comma.
inline std::string cameraJson(const std::string& name, const std::string& formats,
                              const std::string& extra = "") {
  return R"({"name": ")" + name + R"(", "vendorId": "046d", "productId": "0825", "formats": [)" +
         formats + "]" + (extra.empty() ? "" : ", " + extra) + "}";
}

inline std::string formatJson(const char* pixelFormat, int width, int height, int num = 30,
                              int den = 1) {
  return std::string(R"({"pixelFormat": ")") + pixelFormat + R"(", "width": )" +
         std::to_string(width) + R"(, "height": )" + std::to_string(height) +
         R"(, "frameRate": [)" + std::to_string(num) + ", " + std::to_string(den) + "]}";
}

// A description in its object form.
inline std::string camerasJson(const std::vector<std::string>& cameras) {
  std::string json = R"({"cameras": [)";
  for (size_t i = 0; i < cameras.size(); ++i) json += (i ? ", " : "") + cameras[i];
  return json + "]}";
}

// A description in its list form, of one camera named "Test Camera".
inline std::string oneCamera(const std::string& formats, const std::string& extra = "") {
  return "[" + cameraJson("Test Camera", formats, extra) + "]";
}

// Names a description in LUMORA_VIRTUAL_CAMERAS for its lifetime: the JSON
// text itself, or (inFile) a file holding it, which rewrite() replaces whole
// (write and rename), as a test that plugs a camera should. When it ends the
// variable's earlier value is back and every fault is disarmed, so that a
// test's faults do not reach the next.
class VirtualCameras {
 public:
  enum Held { inVariable, inFile };

  explicit VirtualCameras(const std::string& json, Held held = inVariable) {
    if (const char* earlier = std::getenv(kVariable)) earlier_ = earlier;
    if (held == inVariable) {
      ::setenv(kVariable, json.c_str(), 1);
      return;
    }
    char name[] = "/tmp/lumora-virtual-XXXXXX.json";
    const int fd = ::mkstemps(name, kSuffixLength);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    path_ = name;
    rewrite(json);
    ::setenv(kVariable, path_.c_str(), 1);
  }
  ~VirtualCameras() {
    if (earlier_) {
      ::setenv(kVariable, earlier_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
    if (!path_.empty()) std::remove(path_.c_str());
    platform::faults::clearAll();
  }
  VirtualCameras(const VirtualCameras&) = delete;
  VirtualCameras& operator=(const VirtualCameras&) = delete;

  // inFile only.
  void rewrite(const std::string& json) {
    ASSERT_FALSE(path_.empty()) << "the description is not held in a file";
    const std::string temporary = path_ + ".new";
    std::ofstream(temporary, std::ios::binary) << json;
    ASSERT_EQ(std::rename(temporary.c_str(), path_.c_str()), 0);
  }
  // The file's path (inFile), or empty.
  const std::string& path() const { return path_; }

 private:
  static constexpr const char* kVariable = "LUMORA_VIRTUAL_CAMERAS";
  static constexpr int kSuffixLength = 5;  // ".json"

  std::optional<std::string> earlier_;
  std::string path_;
};

}  // namespace lumora::test
