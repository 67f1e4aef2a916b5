// What the V4L2 provider answers for the errors the kernel gives.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/provider/device_results.h"
#include "platform/v4l2/v4l2_io.h"

namespace lumora::platform::v4l2 {
namespace {

struct ErrnoCase {
  int error;
  HRESULT result;
};

class ErrnoResult : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoResult, NamesTheCause) {
  EXPECT_EQ(hresultFromErrno(GetParam().error), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    V4l2, ErrnoResult,
    ::testing::Values(ErrnoCase{ENODEV, kDeviceGone}, ErrnoCase{ENXIO, kDeviceGone},
                      // STREAMON on a USB controller without bandwidth left.
                      ErrnoCase{ENOSPC, kNoBandwidth}, ErrnoCase{EACCES, E_ACCESSDENIED},
                      ErrnoCase{EINVAL, E_INVALIDARG}, ErrnoCase{EIO, E_FAIL}));

}  // namespace
}  // namespace lumora::platform::v4l2
