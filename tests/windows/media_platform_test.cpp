// The media platform is started when the library loads, in lite mode, and
// the start is the library's own: a host's start and shutdown around it, or
// the library's shutdown after a host's start, leave the other's standing.
// Nothing in this process calls MFStartup but the library.
#include <gtest/gtest.h>

#include "ops/media_platform.h"
#include "ops/module_state.h"
#include "platform/platform.h"

namespace lumora::test {
namespace {

// A media platform service that needs the platform started: a work queue.
HRESULT useWorkQueue() {
  DWORD queue = 0;
  const HRESULT hr = MFAllocateWorkQueue(&queue);
  if (SUCCEEDED(hr)) MFUnlockWorkQueue(queue);
  return hr;
}

TEST(MediaPlatform, StartedWhenTheLibraryLoads) {
  EXPECT_TRUE(ops::moduleState().mediaPlatform.started());
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
}

TEST(MediaPlatform, TheLibrarysStartIsWhatKeepsItRunning) {
  // Undo the library's start for a moment: the platform is down.
  ASSERT_HRESULT_SUCCEEDED(MFShutdown());
  const HRESULT withoutStart = useWorkQueue();
  // The library's start, as it is made at load, brings it back.
  { ops::MediaPlatform start; }
  ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
  EXPECT_HRESULT_FAILED(withoutStart);
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
}

TEST(MediaPlatform, AHostsStartAndShutdownLeaveTheLibrarysStanding) {
  ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
  EXPECT_HRESULT_SUCCEEDED(MFShutdown());
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
  {
    ops::MediaPlatform another;  // as a second load would
    EXPECT_TRUE(another.started());
  }
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
}

}  // namespace
}  // namespace lumora::test
