/*
 * Looks a control row up by its name and passes a pixel-format row on whole; a name without V4L2
 * codes yields zero in both fields.
 */
#include "ops/v4l2_codes.h"

#include "platform/v4l2/v4l2_control_codes.h"
#include "platform/v4l2/v4l2_pixel_codes.h"

namespace lumora::ops {

V4l2Control v4l2ControlOf(const ControlRow& row) {
  const platform::v4l2::ControlCodes* codes = platform::v4l2::controlCodesFor(row.name);
  if (codes == nullptr) return {};
  return {codes->id, codes->automatic};
}

uint32_t v4l2CodeOf(const PixelFormatInfo& row) {
  return platform::v4l2::pixelCodeOf(row);
}

}  // namespace lumora::ops
