// The sample ring: FIFO order, overwrite of the oldest sample, and an empty ring yielding 0.
#include "dsp/sample_ring.h"

#include <gtest/gtest.h>

using fsk::SampleRing;

TEST(SampleRing, NewRingIsEmptyAndYieldsZero) {
    SampleRing r(24000);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.get(), 0);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.head, 0u);
    EXPECT_EQ(r.tail, 0u);
}

TEST(SampleRing, FillsToCapacityThenOverwritesOldest) {
    SampleRing r(24000);
    for (int i = 0; i < 24000; ++i) {
        r.put(static_cast<int16_t>(i));
    }
    EXPECT_TRUE(r.full);
    EXPECT_EQ(r.size(), 24000u);
    EXPECT_EQ(r.head, 0u);
    EXPECT_EQ(r.tail, 0u);

    r.put(24000);  // one more: sample 0 is dropped
    EXPECT_EQ(r.size(), 24000u);
    EXPECT_EQ(r.get(), 1);
    EXPECT_FALSE(r.full);
    EXPECT_EQ(r.size(), 23999u);
    for (int i = 2; i <= 24000; ++i) {
        ASSERT_EQ(r.get(), static_cast<int16_t>(i));
    }
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.get(), 0);
}

TEST(SampleRing, InterleavedBlocksKeepOrderAcrossTheWrap) {
    SampleRing r(24000);
    for (int i = 0; i < 480; ++i) {
        r.put(static_cast<int16_t>(-i));
    }
    for (int i = 0; i < 480; ++i) {
        ASSERT_EQ(r.get(), static_cast<int16_t>(-i));
    }
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.head, 480u);
    EXPECT_EQ(r.tail, 480u);

    // Blocks of 480 across the end of the storage and around it again.
    int16_t next_in = 0, next_out = 0;
    for (int block = 0; block < 120; ++block) {
        for (int i = 0; i < 480; ++i)
            r.put(next_in++);
        ASSERT_EQ(r.size(), 480u);
        for (int i = 0; i < 480; ++i)
            ASSERT_EQ(r.get(), next_out++);
    }
    EXPECT_TRUE(r.empty());
}
