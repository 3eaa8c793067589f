// Quantised positions, velocities and angles, and how a decoder ends.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "net/message_framing.h"

namespace {

// Each table lists inputs next to their expected wire values, with the input printed on failure.
// The rows sit close to rounding and range limits, so a change of scale or rounding mode shows up
// here first.
TEST(Quantisation, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Yaw {
    float degrees;
    uint8_t byte;
  };
  // A full turn is 256 steps, so 90 degrees gives 64. 358 is 254.6 steps and rounds to 255, while
  // 359.9 rounds to 256 and wraps to 0. Non-finite input gives 0.
  for (const Yaw& y : {Yaw{359.9f, 0}, {-90.0f, 192}, {0.0f, 0}, {90.0f, 64}, {180.0f, 128}, {720.0f + 45.0f, 32},
                       {-1e-6f, 0}, {1.0f, 1}, {358.0f, 255}, {nan, 0}, {inf, 0}, {-inf, 0}}) {
    EXPECT_EQ(net::quantizeYaw(y.degrees), y.byte) << y.degrees;
  }
  struct Pitch {
    float degrees;
    int8_t byte;
  };
  // Here 90 degrees is 64 steps and larger angles clamp instead of wrapping. 0.7 is 0.498 of a
  // step and gives 0; 0.71 is 0.505 and gives 1.
  for (const Pitch& p : {Pitch{100.0f, 64}, {90.0f, 64}, {-90.0f, -64}, {-1000.0f, -64}, {0.7f, 0}, {-0.7f, 0}, {-0.71f, -1},
                         {0.71f, 1}, {nan, 0}}) {
    EXPECT_EQ(net::quantizePitch(p.degrees), p.byte) << p.degrees;
  }
  // Positions use 64 steps per unit and velocities 256, so -200 fits as a position (-12800) but
  // clamps as a velocity. Infinity clamps too, unlike for yaw, and NaN becomes 0.
  struct Fixed {
    float v;
    int16_t position, velocity;
  };
  // Half a step rounds away from zero; both ends clamp.
  for (const Fixed& f : {Fixed{511.999f, 32767, 32767}, {-200.0f, -12800, -32768}, {1.0f / 128, 1, 2},
                         {-1.0f / 128, -1, -2}, {1.0f / 512, 0, 1}, {-1.0f / 512, 0, -1}, {100.0f, 6400, 25600},
                         {-600.0f, -32768, -32768}, {nan, 0, 0}, {inf, 32767, 32767}}) {
    EXPECT_EQ(net::quantizePosition(f.v), f.position) << f.v;
    EXPECT_EQ(net::quantizeVelocity(f.v), f.velocity) << f.v;
  }
}

TEST(Quantisation, DecodedAnglesEncodeToTheSameByte) {
  for (int b = 0; b < 256; ++b) EXPECT_EQ(net::quantizeYaw(net::yawFromWire(static_cast<uint8_t>(b))), b);
  // Pitch stops at 64 either way because the quantiser produces nothing outside that range.
  for (int b = -64; b <= 64; ++b) EXPECT_EQ(net::quantizePitch(net::pitchFromWire(static_cast<int8_t>(b))), b);
  EXPECT_FLOAT_EQ(net::positionFromWire(-32768), -512.0f);
  EXPECT_FLOAT_EQ(net::velocityFromWire(256), 1.0f);
}

TEST(Framing, EncodersReplaceTheOutputAndDecodersSpendTheReader) {
  net::Bytes out = {9, 9, 9};
  // The id goes first as two bytes, low byte first, so 5 becomes 5, 0 ahead of the payload. The
  // old contents of out must vanish.
  world::ByteWriter w = net::beginMessage(net::ServerMsgId::TimeOfDay);
  w.writeU8(1);
  net::finishMessage(w, out);
  EXPECT_EQ(out, (net::Bytes{5, 0, 1}));

  world::ByteReader accepted(out);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(net::finishDecode(accepted, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The reader counts as failed even after an accepted decode, so callers must rely on the return
  // value and not on failed().
  EXPECT_TRUE(accepted.failed());
  EXPECT_EQ(accepted.remaining(), 0u);

  world::ByteReader refused(out);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(net::finishDecode(refused, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid packet!\n");
  EXPECT_EQ(refused.remaining(), 0u);
}

}  // namespace
