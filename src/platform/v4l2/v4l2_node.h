// What VIDIOC_QUERYCAP says about an open node. Any thread.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace lumora::platform::v4l2 {

struct NodeCapabilities {
  std::string driver;
  std::string card;
  std::string busInfo;
  // A single-planar video capture node that streams: what the provider
  // lists (metadata, output and other nodes are not cameras).
  bool videoCapture = false;
};

HRESULT queryNode(int fd, NodeCapabilities* caps);

}  // namespace lumora::platform::v4l2
