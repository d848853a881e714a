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

// The samples read in place are the ones take() would copy; none is offered that is not held
// or that lies past the end of the storage, and a full ring offers its oldest first.
TEST(SampleRing, ContiguousOffersExactlyTheHeldSamplesInOnePiece) {
    SampleRing r(1000);
    int16_t next = 0;
    const auto putN = [&](int n) {
        for (int i = 0; i < n; ++i)
            r.put(next++);
    };
    EXPECT_EQ(r.contiguous(0), r.buf.get());
    putN(480);
    ASSERT_NE(r.contiguous(480), nullptr);
    EXPECT_EQ(r.contiguous(481), nullptr);
    EXPECT_EQ(r.contiguous(480)[479], 479);
    r.discard(480);
    putN(480);  // samples 480..959 at 480..959
    EXPECT_EQ(r.contiguous(480)[0], 480);
    r.discard(300);
    putN(500);  // samples 960..1459 wrap: 960..999, then 0..459
    ASSERT_EQ(r.size(), 680u);
    ASSERT_NE(r.contiguous(220), nullptr);
    EXPECT_EQ(r.contiguous(220)[0], 780);
    EXPECT_EQ(r.contiguous(220)[219], 999);
    EXPECT_EQ(r.contiguous(221), nullptr);
    putN(400);  // overflows: the ring is full, its oldest sample 1860 - 1000
    ASSERT_TRUE(r.full);
    ASSERT_NE(r.contiguous(1), nullptr);
    EXPECT_EQ(r.contiguous(1)[0], 860);
    EXPECT_EQ(r.get(), 860);
}
