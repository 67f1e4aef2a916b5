/*
 * Builds a symbolic link by cutting the path before its first '{', since kCaptureSourceClass
 * brings its own brace.
 */
#include "platform/provider/device_names.h"

namespace lumora::platform {

std::string symbolicLinkFor(std::string_view devicePath) {
  const size_t brace = devicePath.find('{');
  if (brace == std::string_view::npos) return std::string(devicePath);
  std::string link(devicePath.substr(0, brace));
  link += kCaptureSourceClass;
  return link;
}

}  // namespace lumora::platform
