#include "platform/virtual/description_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/provider/unique_fd.h"

namespace lumora::platform::vcam {
namespace {

// A description of a few cameras is a few kilobytes; the limit only stops a
// path such as /dev/zero from being read forever.
constexpr off_t kMaxDescriptionBytes = 1 << 20;
constexpr size_t kReadChunkBytes = 64 * 1024;

bool startsAsJson(const char* value) {
  while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n') ++value;
  return *value == '{' || *value == '[';
}

void readFile(DescriptionSource& source) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one
  // forever; the type is checked on the open descriptor, so nothing can swap
  // the file in between. On a regular file the flag changes nothing.
  const UniqueFd fd(::open(source.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info{};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
    source.error = std::string("cannot read the file: ") + std::strerror(errno);
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    source.error = "not a regular file";
    return;
  }
  if (info.st_size > kMaxDescriptionBytes) {
    source.error = "larger than " + std::to_string(kMaxDescriptionBytes) + " bytes";
    return;
  }
  char chunk[kReadChunkBytes];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      source.error = std::string("cannot read the file: ") + std::strerror(errno);
      source.text.clear();
      return;
    }
    if (n == 0) break;
    source.text.append(chunk, static_cast<size_t>(n));
    if (source.text.size() > static_cast<size_t>(kMaxDescriptionBytes)) {
      source.error = "larger than " + std::to_string(kMaxDescriptionBytes) + " bytes";
      source.text.clear();
      return;
    }
  }
  source.key += std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) +
                "/" + std::to_string(info.st_ino) + "\n";
}

}  // namespace

std::string describedFilePath() {
  const char* value = std::getenv(kDescriptionVariable);
  if (value == nullptr || *value == '\0' || startsAsJson(value)) return {};
  return value;
}

DescriptionSource readDescriptionSource() {
  DescriptionSource source;
  const char* value = std::getenv(kDescriptionVariable);
  if (value == nullptr || *value == '\0') return source;
  if (startsAsJson(value)) {
    source.name = kDescriptionVariable;
    source.text = value;
    source.key = std::string("inline\n") + value;
    return source;
  }
  source.name = value;
  source.key = "file\n" + source.name + "\n";
  readFile(source);
  source.key += source.error.empty() ? source.text : "error\n" + source.error;
  return source;
}

}  // namespace lumora::platform::vcam
