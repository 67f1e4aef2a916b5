// The media platform is started by the module's initialisation, never while
// the library loads (under the loader lock), in lite mode; it is shut down
// once, at the interpreter's exit. The start is the library's own: a host's
// start and shutdown around it, or the library's shutdown after a host's
// start, leave the other's standing. Nothing in this process calls MFStartup
// but the library and these tests.
#include <gtest/gtest.h>

#include "ops/media_platform.h"
#include "ops/module_state.h"
#include "ops/operations.h"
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

TEST(MediaPlatform, NotStartedWhileTheLibraryLoads) {
  EXPECT_FALSE(ops::moduleState().mediaPlatform.started());
  EXPECT_HRESULT_FAILED(useWorkQueue());
}

TEST(MediaPlatform, StartedOnceByTheModulesInitialisation) {
  ops::startModule();
  EXPECT_TRUE(ops::moduleState().mediaPlatform.started());
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
  // A second initialisation adds no start: one shutdown undoes what there is.
  ops::startModule();
  ASSERT_HRESULT_SUCCEEDED(MFShutdown());
  EXPECT_HRESULT_FAILED(useWorkQueue());
}

TEST(MediaPlatform, ShutDownOnceAtTheInterpreterExit) {
  ops::startModule();
  ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));  // a host's own start
  ops::endModule();
  EXPECT_FALSE(ops::moduleState().mediaPlatform.started());
  // The host's start stands, and a second exit shuts nothing more down.
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
  ops::endModule();
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
  ASSERT_HRESULT_SUCCEEDED(MFShutdown());
  EXPECT_HRESULT_FAILED(useWorkQueue());
  // Once shut down, the platform is not started again.
  ops::startModule();
  EXPECT_FALSE(ops::moduleState().mediaPlatform.started());
}

TEST(MediaPlatform, AHostsStartAndShutdownLeaveTheLibrarysStanding) {
  ops::startModule();
  ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
  EXPECT_HRESULT_SUCCEEDED(MFShutdown());
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
  {
    ops::MediaPlatform another;  // as a second copy of the library would
    EXPECT_TRUE(another.start());
    another.shutdown();
  }
  EXPECT_HRESULT_SUCCEEDED(useWorkQueue());
}

}  // namespace
}  // namespace lumora::test
