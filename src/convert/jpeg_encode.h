// Frames of any format as JPEG pictures: previews for a browser, and the
// virtual cameras' MJPG frames. Any thread; a per-thread compressor.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/pixel_convert.h"

namespace lumora::convert {

enum class JpegChroma {
  k420,  // chroma at half width and height: the usual for pictures
  k422,  // chroma at half width: what webcams' MJPG carries
};

struct JpegOptions {
  int quality = 85;  // 1 (smallest) to 100 (best)
  int scale = 1;     // 1, 2, 4 or 8: the picture at 1/scale of the frame's size
  JpegChroma chroma = JpegChroma::k420;
};

// The frame as one JPEG in `jpeg` (its previous content replaced). Grey
// formats make one-component JPEGs. An MJPG frame at scale 1 is its own JPEG
// and comes back as it is (its header checked), whatever the quality.
ConvertStatus encodeJpeg(const Source& source, const JpegOptions& options,
                         std::vector<uint8_t>* jpeg);

}  // namespace lumora::convert
