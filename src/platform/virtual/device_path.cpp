/*
 * Builds a camera's default device path by plain concatenation; the index is what separates two
 * cameras that share a vendor and product id.
 */
#include "platform/virtual/device_path.h"

#include "platform/provider/device_names.h"

namespace lumora::platform::vcam {

std::string defaultDevicePath(size_t index, std::string_view vendorId, std::string_view productId) {
  std::string path = "\\\\?\\USB#VID_";
  path += vendorId;
  path += "&PID_";
  path += productId;
  path += "&MI_00#VIRTUAL-";
  path += std::to_string(index);
  path += "#";
  path += kVideoInputClass;
  return path;
}

}  // namespace lumora::platform::vcam
