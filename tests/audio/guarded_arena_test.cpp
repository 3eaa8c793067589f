#include "audio/guarded_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(GuardedArena, GivesAlignedWritableBytesThatEndAtTheGuard) {
  for (size_t asked : {size_t{1000}, size_t{4096}, size_t{256 * 1024 + 37}}) {
    audio::GuardedArena a;
    ASSERT_TRUE(a.map(asked)) << asked;
    EXPECT_EQ(a.bytes(), asked & ~size_t{15}) << asked;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 16, 0u) << asked;
    std::memset(a.data(), 0x5a, a.bytes());  // every byte handed out can be written
    EXPECT_EQ(a.data()[a.bytes() - 1], 0x5a);
    // Mapped again, the old pages go and the new ones are fresh.
    ASSERT_TRUE(a.map(asked));
    EXPECT_EQ(a.data()[0], 0);
  }
}

TEST(GuardedArenaDeathTest, AWritePastTheEndStopsThere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  audio::GuardedArena a;
  ASSERT_TRUE(a.map(64 * 1024 + 16));
  volatile char* end = a.data() + a.bytes();
  EXPECT_DEATH(end[0] = 1, "");
  volatile char* start = a.data();
  EXPECT_DEATH(start[-4097] = 1, "");
}

}  // namespace
