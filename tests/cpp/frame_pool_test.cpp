// The frame pool: blocks go to a writer only while nobody else references
// them, come back when the last reference goes, and outlive the pool.
#include <gtest/gtest.h>

#include <vector>

#include "capture/frame_pool.h"

namespace lumora::test {
namespace {

FrameRef filled(FramePool& pool, uint32_t size, uint8_t value) {
  FrameWriter writer = pool.take(size);
  EXPECT_TRUE(writer);
  for (uint32_t i = 0; i < size; ++i) writer->data()[i] = value;
  return shareFrame(std::move(writer));
}

TEST(FramePool, AHeldBlockIsNeverGivenToAWriter) {
  FramePool pool;
  const FrameRef held = filled(pool, 64, 0xAB);
  for (int i = 0; i < 10; ++i) {
    FrameWriter writer = pool.take(64);
    ASSERT_TRUE(writer);
    EXPECT_NE(writer.get(), held.get());
  }
  for (uint32_t i = 0; i < held->size(); ++i) ASSERT_EQ(held->data()[i], 0xAB);
}

TEST(FramePool, ALetGoBlockIsReusedAndTheCountStaysSmall) {
  FramePool pool;
  const FrameBlock* first = filled(pool, 64, 1).get();
  FrameWriter again = pool.take(128);
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(again->size(), 128u);
  again.reset();
  for (int i = 0; i < 1000; ++i) filled(pool, 64, 2);
  EXPECT_EQ(pool.blockCount(), 1u);
  // Every fill counts, reused block or not.
  EXPECT_EQ(pool.takenCount(), 1002u);
}

TEST(FramePool, KeptFramesCostOneBlockEachAndTrimLetsSparesGo) {
  FramePool pool;
  std::vector<FrameRef> kept;
  for (int i = 0; i < 8; ++i) kept.push_back(filled(pool, 32, static_cast<uint8_t>(i)));
  EXPECT_EQ(pool.blockCount(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kept[i]->data()[31], i);
  kept.resize(3);
  // Taking lets spares beyond a few go.
  pool.take(32);
  EXPECT_LT(pool.blockCount(), 8u);
  pool.trim(0);
  EXPECT_EQ(pool.blockCount(), 3u);
}

TEST(FramePool, ABlockOutlivesItsPool) {
  FrameRef kept;
  {
    FramePool pool;
    kept = filled(pool, 256, 0x5A);
  }
  // Under AddressSanitizer a freed block fails here.
  for (uint32_t i = 0; i < kept->size(); ++i) ASSERT_EQ(kept->data()[i], 0x5A);
}

}  // namespace
}  // namespace lumora::test
