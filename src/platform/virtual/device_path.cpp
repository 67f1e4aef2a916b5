#include "platform/virtual/device_path.h"

namespace lumora::platform::vcam {
namespace {

// Device interface classes: video capture under device enumeration, and
// camera capture under the media framework. Only their presence after the
// '{' matters to selection.
constexpr std::string_view kDeviceEnumerationClass =
    "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
constexpr std::string_view kMediaFrameworkClass = "{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";

}  // namespace

std::string defaultDevicePath(size_t index, std::string_view vendorId, std::string_view productId) {
  std::string path = "\\\\?\\USB#VID_";
  path += vendorId;
  path += "&PID_";
  path += productId;
  path += "&MI_00#VIRTUAL-";
  path += std::to_string(index);
  path += "#";
  path += kDeviceEnumerationClass;
  return path;
}

std::string symbolicLinkFor(std::string_view devicePath) {
  const size_t brace = devicePath.find('{');
  if (brace == std::string_view::npos) return std::string(devicePath);
  std::string link(devicePath.substr(0, brace));
  link += kMediaFrameworkClass;
  return link;
}

}  // namespace lumora::platform::vcam
