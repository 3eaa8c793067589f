/*
 * Pins the byte format that ByteWriter produces and ByteReader consumes, and what the reader does
 * once its input runs out. Literal byte arrays fix the writer's output; the reader tests then
 * build input with the writer or by hand and read it back in the same order, since the stream
 * carries no type tags. A reader has one failure state: the first failed read, or a call to
 * fail(), writes its text to stderr and gives up the remaining bytes, and later reads return zero
 * or empty without printing. That is why stderr is captured around the reads and compared exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "world/byte_reader.h"
#include "world/byte_writer.h"

namespace world {
namespace {

using Bytes = std::vector<uint8_t>;

// Only strings carry a length, a u32 in front of the characters with no terminator behind them;
// writeBytes adds nothing, so whoever reads the bytes has to know the count. Negative integers are
// two's complement: -2 as an i16 is 0xFFFE, stored as FE FF. Floats go out as their IEEE 754 bits,
// so 1.0f is 0x3F800000 and its last byte is 3F.
TEST(ByteWriter, WritesLittleEndianWithNothingBetween) {
  struct Case {
    const char* name;
    std::function<void(ByteWriter&)> write;
    Bytes expected;
  } cases[] = {
      {"u8", [](ByteWriter& w) { w.writeU8(0xAB); }, {0xAB}},
      {"u16", [](ByteWriter& w) { w.writeU16(0x1234); }, {0x34, 0x12}},
      {"i16", [](ByteWriter& w) { w.writeI16(-2); }, {0xFE, 0xFF}},
      {"u32", [](ByteWriter& w) { w.writeU32(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
      {"i32", [](ByteWriter& w) { w.writeI32(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"u64", [](ByteWriter& w) { w.writeU64(0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"f32", [](ByteWriter& w) { w.writeF32(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"vec3", [](ByteWriter& w) { w.writeVec3({1.0f, -2.0f, 0.0f}); },
       {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0}},
      {"ivec3", [](ByteWriter& w) { w.writeIVec3({1, -1, 256}); }, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0}},
      {"bytes", [](ByteWriter& w) { w.writeBytes("xyz", 3); }, {'x', 'y', 'z'}},
      {"no bytes", [](ByteWriter& w) { w.writeBytes(nullptr, 0); }, {}},
      {"string", [](ByteWriter& w) { w.writeString("ab"); }, {2, 0, 0, 0, 'a', 'b'}},
      {"empty string", [](ByteWriter& w) { w.writeString(""); }, {0, 0, 0, 0}},
      {"sequence", [](ByteWriter& w) { w.writeU8(1), w.writeU16(2), w.writeU8(3); }, {1, 2, 0, 3}},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    c.write(w);
    EXPECT_EQ(w.bytes(), c.expected) << c.name;
  }
}

TEST(ByteWriter, TakeHandsOverTheBytesAndLeavesTheWriterEmpty) {
  ByteWriter w;
  w.writeU32(7);
  Bytes taken = w.take();
  EXPECT_EQ(taken, (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(w.size(), 0u);
  // If take() left the old bytes behind, this 9 would follow 07 00 00 00 instead of standing
  // alone.
  w.writeU8(9);
  EXPECT_EQ(w.bytes(), Bytes{9});
}

TEST(ByteReader, ReadsBackEveryKindAndCountsRemaining) {
  ByteWriter w;
  // Many of these values do not fit the signed type of the same width, so a mix-up of signs shows:
  // 200 would come back from a signed byte as -56.
  w.writeU8(200);
  w.writeU16(65000);
  w.writeI16(-30000);
  w.writeU32(4000000000u);
  w.writeI32(-2000000000);
  w.writeU64(0xFEDCBA9876543210ull);
  w.writeF32(-0.15625f);
  w.writeVec3({1.5f, -2.25f, 1e30f});
  w.writeIVec3({-7, 0, 2147483647});
  w.writeBytes("raw", 3);
  w.writeString("hello");

  // A healthy reader prints nothing, so the capture spans all the reads. GoogleTest allows one
  // stderr capture at a time, so each one must be collected before the next begins.
  testing::internal::CaptureStderr();
  ByteReader r(w.bytes());
  EXPECT_EQ(r.remaining(), w.size());
  EXPECT_EQ(r.readU8(), 200);
  EXPECT_EQ(r.remaining(), w.size() - 1);
  EXPECT_EQ(r.readU16(), 65000);
  EXPECT_EQ(r.readI16(), -30000);
  EXPECT_EQ(r.readU32(), 4000000000u);
  EXPECT_EQ(r.readI32(), -2000000000);
  EXPECT_EQ(r.readU64(), 0xFEDCBA9876543210ull);
  EXPECT_EQ(r.readF32(), -0.15625f);
  EXPECT_EQ(r.readVec3(), (core::Vec3{1.5f, -2.25f, 1e30f}));
  EXPECT_EQ(r.readIVec3(), (core::IVec3{-7, 0, 2147483647}));
  char raw[3];
  EXPECT_TRUE(r.readBytes(raw, 3));
  EXPECT_EQ(std::string(raw, 3), "raw");
  EXPECT_EQ(r.readString(), "hello");
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each read one byte short of its width: zero back, its text and an empty line, and a
// reader that is spent for good.
TEST(ByteReader, ReadPastTheEndFailsWithItsText) {
  // The text names the primitive read that failed, so i32 and ivec3 report u32, and vec3 reports
  // float. With 11 bytes a vec3 still gets x and y and fails on z, which has three bytes left;
  // that is why those checks look at z.
  struct Case {
    const char* name;
    size_t available;
    std::function<bool(ByteReader&)> readIsZero;
    const char* text;
  } cases[] = {
      {"u8", 0, [](ByteReader& r) { return r.readU8() == 0; }, "Attempted to read u8 past bounds."},
      {"u16", 1, [](ByteReader& r) { return r.readU16() == 0; }, "Attempted to read u16 past bounds."},
      {"i16", 1, [](ByteReader& r) { return r.readI16() == 0; }, "Attempted to read i16 past bounds."},
      {"u32", 3, [](ByteReader& r) { return r.readU32() == 0; }, "Attempted to read u32 past bounds."},
      {"i32", 3, [](ByteReader& r) { return r.readI32() == 0; }, "Attempted to read u32 past bounds."},
      {"u64", 7, [](ByteReader& r) { return r.readU64() == 0; }, "Attempted to read u64 past bounds."},
      {"f32", 3, [](ByteReader& r) { return r.readF32() == 0.0f; }, "Attempted to read float past bounds."},
      {"vec3", 11, [](ByteReader& r) { return r.readVec3().z == 0.0f; }, "Attempted to read float past bounds."},
      {"ivec3", 11, [](ByteReader& r) { return r.readIVec3().z == 0; }, "Attempted to read u32 past bounds."},
      {"bytes", 4,
       [](ByteReader& r) {
         uint8_t dest[5] = {9, 9, 9, 9, 9};
         const bool copied = r.readBytes(dest, 5);
         return !copied && dest[0] == 9 && dest[4] == 9;  // nothing copied
       },
       "Attempted to read bytes past bounds."},
      {"string", 7,
       [](ByteReader& r) { return r.readString().empty(); },  // length 5, three bytes follow
       "Attempted to read string past bounds."},
      {"string length", 3, [](ByteReader& r) { return r.readString().empty(); }, "Attempted to read u32 past bounds."},
  };
  for (const auto& c : cases) {
    // The filler is non-zero, so a zero result can only come from the failure, not from the data.
    Bytes data(c.available, 0x41);
    if (std::string(c.name) == "string") data = {5, 0, 0, 0, 'a', 'b', 'c'};
    ByteReader r(data);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.readIsZero(r)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.text) + "\n\n") << c.name;
    EXPECT_TRUE(r.failed()) << c.name;
    EXPECT_EQ(r.remaining(), 0u) << c.name;
    EXPECT_EQ(r.cursor(), nullptr) << c.name;
  }
}

TEST(ByteReader, FailedReaderReturnsZeroSilentlyEvenWithBytesLeft) {
  const Bytes data = {1, 2, 3};
  ByteReader r(data);
  testing::internal::CaptureStderr();
  // Needs four bytes and finds three. The u8 and u16 after it would fit, but the reader is already
  // spent; even a zero-length readBytes now returns false, where a healthy reader returns true.
  EXPECT_EQ(r.readU32(), 0u);
  EXPECT_EQ(r.readU8(), 0);
  EXPECT_EQ(r.readU16(), 0);
  EXPECT_EQ(r.readString(), "");
  uint8_t dest = 7;
  EXPECT_FALSE(r.readBytes(&dest, 0));
  EXPECT_FALSE(r.readBytes(&dest, 1));
  EXPECT_EQ(dest, 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Attempted to read u32 past bounds.\n\n");
}

TEST(ByteReader, FailWritesOneLineAndSpendsTheReader) {
  const Bytes data = {1, 2, 3, 4};
  ByteReader r(data);
  testing::internal::CaptureStderr();
  r.readU8();
  // Three bytes are still unread here. The readU8 below would give 2 if they stayed available. The
  // text ends in one newline, while the bounds texts end in two.
  r.fail("bad thing");
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.readU8(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad thing\n");
}

TEST(ByteReader, ZeroLengthReadsOnAHealthyReader) {
  const Bytes data = {0, 0, 0, 0, 9};
  ByteReader r(data);
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.readString(), "");
  EXPECT_TRUE(r.readBytes(nullptr, 0));
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.readU8(), 9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // No data at all is an empty reader, not a failed one, so remaining() == 0 does not by itself
  // signal an error.
  ByteReader empty(nullptr, 0);
  EXPECT_TRUE(empty.readBytes(nullptr, 0));
  EXPECT_FALSE(empty.failed());
}

TEST(ByteReader, StringLengthLimit) {
  ByteWriter w;
  // 65535 is the longest length accepted; the byte behind it shows that the cursor stops right
  // after the string.
  w.writeString(std::string(65535, 'q'));
  w.writeU8(1);
  {
    ByteReader r(w.bytes());
    EXPECT_EQ(r.readString(), std::string(65535, 'q'));
    EXPECT_EQ(r.readU8(), 1);
    EXPECT_FALSE(r.failed());
  }
  // 65,536 fails on its length, whether or not the bytes follow.
  for (size_t following : {size_t{0}, size_t{65536}}) {
    ByteWriter big;
    big.writeU32(65536);
    big.writeBytes(std::string(following, 'q').data(), following);
    ByteReader r(big.bytes());
    testing::internal::CaptureStderr();
    // With nothing following, both the limit and the bounds are exceeded. Getting the size text in
    // that case shows that the limit is checked first.
    EXPECT_EQ(r.readString(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "String size exceeds maximum 65535.\n\n");
    EXPECT_TRUE(r.failed());
  }
}

TEST(ByteReader, StringDropsZeroBytes) {
  struct Case {
    Bytes body;
    std::string expected;
  } cases[] = {
      {{'a', 0, 'b'}, "ab"},
      {{0, 0, 0}, ""},
      {{0, 'x', 0, 'y', 'z', 0}, "xyz"},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    // The stored length counts the zero bytes too: the last body has length 6 and yields three
    // characters. Advancing by the length of the result instead would make the next read land
    // inside the body.
    w.writeU32(static_cast<uint32_t>(c.body.size()));
    w.writeBytes(c.body.data(), c.body.size());
    w.writeU8(42);
    ByteReader r(w.bytes());
    EXPECT_EQ(r.readString(), c.expected);
    EXPECT_EQ(r.readU8(), 42);  // the whole length was consumed
    EXPECT_FALSE(r.failed());
  }
}

}  // namespace
}  // namespace world
