#include "platform/v4l2/v4l2_node.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "platform/v4l2/v4l2_io.h"

namespace lumora::platform::v4l2 {
namespace {

// A text field of the driver's fixed-size record, which need not be
// terminated when full.
template <size_t N>
std::string fieldText(const __u8 (&field)[N]) {
  const auto* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, N));
}

}  // namespace

HRESULT queryNode(int fd, NodeCapabilities* caps) {
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return hresultFromErrno(errno);
  const uint32_t nodeCaps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  caps->driver = fieldText(cap.driver);
  caps->card = fieldText(cap.card);
  caps->busInfo = fieldText(cap.bus_info);
  caps->videoCapture = (nodeCaps & V4L2_CAP_VIDEO_CAPTURE) && (nodeCaps & V4L2_CAP_STREAMING);
  return S_OK;
}

}  // namespace lumora::platform::v4l2
