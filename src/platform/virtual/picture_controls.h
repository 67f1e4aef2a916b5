// From a virtual camera's control values to the look of its picture, and its
// automatic modes: auto exposure and auto gain bring the sensor's mean luma
// (the picture's before brightness and contrast) toward a mid target over a
// few frames (exposure first, gain for what exposure cannot reach), auto
// white balance takes the tint away. An
// automatic control keeps the value written last, for when it is manual
// again; what the automatic mode chose shows in the picture alone.
//
// Each control acts over its own range: at its default it leaves the picture
// as it is, at its maximum (or minimum) it does the most it can (the table
// in picture_controls.cpp). One per plugged camera (CameraState), guarded by
// the camera's mutex: read by every device that streams it, on the reader's
// worker.
#pragma once

#include <optional>

#include "platform/provider/provider.h"
#include "platform/virtual/control_bank.h"
#include "platform/virtual/picture_look.h"

namespace lumora::platform::vcam {

class PictureControls {
 public:
  // The look the controls give now.
  PictureLook look(const ControlBank& bank);
  // A frame of `format` was delivered: every automatic control takes its
  // step toward its aim.
  void afterFrame(const ControlBank& bank, const VideoFormat& format);

 private:
  // Where each automatic control stands, from -1 (its minimum) through 0
  // (its default) to 1 (its maximum), finer than its step; nothing while it
  // is manual. It starts where the written value stands.
  struct Automatic {
    std::optional<double> exposure, gain, whiteBalance;
  };
  PictureLook compute(const ControlBank& bank);
  void follow(const ControlBank& bank);

  Automatic automatic_;
  // The look last computed, for the bank's count of changes then and the
  // automatic positions then: most frames reuse it.
  std::optional<PictureLook> look_;
  uint64_t lookChanges_ = 0;
  // The mean luma last metered, and of what.
  std::optional<PictureLook> metered_;
  double meteredMean_ = 0;
  VideoFormat meteredFormat_;
};

}  // namespace lumora::platform::vcam
