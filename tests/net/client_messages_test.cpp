// The server's decoders of client messages: their checks, the fields they map, and the
// movement report built from the local player's components.

#include <gtest/gtest.h>

#include "tests/net/decode_helpers.h"

#include <functional>
#include <string>

#include "net/client_messages.h"
#include "world/region.h"

using nettest::body;

namespace {

using net::Bytes;
using world::ByteReader;
using world::ByteWriter;

// Every decode in this file goes through here, so a refusal must also print "Invalid packet!" or
// the test fails. The helper further expects no bytes left over, even after a refusal: a decoder
// that gives up halfway must still use up the rest of the body.
template <class Rec>
bool decode(bool (*read)(ByteReader&, Rec&), const Bytes& b, Rec& out, std::string* err = nullptr) {
  return nettest::decodeBody(read, b, out, err, nettest::RefusalLine::InvalidPacket);
}

// For cases where the verdict alone matters. The checks inside decode still run, so a row expected
// to be refused can also fail on a missing error line or on unread bytes.
template <class Rec>
bool accepts(bool (*read)(ByteReader&, Rec&), const Bytes& b) {
  Rec out{};
  return decode(read, b, out);
}

TEST(ClientMessages, RefusalTable) {
  struct Case {
    const char* name;
    // Held as a function so that the decode runs inside the loop, where its result can be reported
    // under the row's name.
    std::function<bool()> accepted;
    bool expected;
  };
  // Where a limit matters, rows sit on both sides of it: click action 10 passes and 11 does not,
  // and argument 8 of action 8 passes while 9 does not. For a break, mask 3 holds the two required
  // bits; 1 and 2 each lack one, and 0xFFFFFFFF passes because extra bits do not count against it.
  // A cast is a flag byte and 16 cells, so its bad cell is placed last, after 15 zeros.
  const Case cases[] = {
      {"break without slot bit", [] { return accepts(net::readBlockEdit, body([](ByteWriter& w) { w.writeU32(2); w.writeIVec3({}); w.writeU16(1); })); }, false},
      {"break without position bit", [] { return accepts(net::readBlockEdit, body([](ByteWriter& w) { w.writeU32(1); w.writeIVec3({}); w.writeU16(1); })); }, false},
      {"break with its slot missing", [] { return accepts(net::readBlockEdit, body([](ByteWriter& w) { w.writeU32(3); w.writeIVec3({}); })); }, false},
      {"break with undefined bits", [] { return accepts(net::readBlockEdit, body([](ByteWriter& w) { w.writeU32(0xFFFFFFFF); w.writeIVec3({}); w.writeU16(1); })); }, true},
      {"place mask 1", [] { return accepts(net::readPlaceBlock, body([](ByteWriter& w) { w.writeU32(1); w.writeIVec3({}); w.writeU16(1); })); }, false},
      {"drop mask 3", [] { return accepts(net::readDropItem, body([](ByteWriter& w) { w.writeU32(3); w.writeU16(1); w.writeU16(1); w.writeVec3({}); })); }, false},
      {"click action 8 without argument", [] { return accepts(net::readSlotClick, body([](ByteWriter& w) { w.writeU32(3); w.writeU16(1); w.writeU8(8); })); }, false},
      {"click action 8 argument 9", [] { return accepts(net::readSlotClick, body([](ByteWriter& w) { w.writeU32(7); w.writeU16(1); w.writeU8(8); w.writeU8(9); })); }, false},
      {"click action 8 argument 8", [] { return accepts(net::readSlotClick, body([](ByteWriter& w) { w.writeU32(7); w.writeU16(1); w.writeU8(8); w.writeU8(8); })); }, true},
      {"click action 10", [] { return accepts(net::readSlotClick, body([](ByteWriter& w) { w.writeU32(3); w.writeU16(1); w.writeU8(10); })); }, true},
      {"click action 11", [] { return accepts(net::readSlotClick, body([](ByteWriter& w) { w.writeU32(3); w.writeU16(1); w.writeU8(11); })); }, false},
      {"click without action bit", [] { return accepts(net::readSlotClick, body([](ByteWriter& w) { w.writeU32(1); w.writeU16(1); w.writeU8(0); })); }, false},
      {"chat of tabs and newlines", [] { return accepts(net::readChatMessage, body([](ByteWriter& w) { w.writeString("\t\n\t\r\n"); })); }, false},
      {"empty chat", [] { return accepts(net::readChatMessage, body([](ByteWriter& w) { w.writeString(""); })); }, false},
      {"digging mask 0", [] { return accepts(net::readStartDigging, body([](ByteWriter& w) { w.writeU32(0); w.writeIVec3({}); })); }, false},
      {"slot message mask 2", [] { return accepts(net::readSlotMessage, body([](ByteWriter& w) { w.writeU32(2); w.writeU16(1); })); }, false},
      {"drag n 0", [] { return accepts(net::readSlotDrag, body([](ByteWriter& w) { w.writeU8(0); })); }, false},
      {"drag n 3 with two slots", [] { return accepts(net::readSlotDrag, body([](ByteWriter& w) { w.writeU8(3); w.writeU16(1); w.writeU16(2); })); }, false},
      {"molten layer 11", [] { return accepts(net::readPickMoltenLayer, body([](ByteWriter& w) { w.writeU8(11); })); }, false},
      {"cast flag 2", [] { return accepts(net::readCastRequest, body([](ByteWriter& w) { w.writeU8(2); w.appendZeros(16); })); }, false},
      {"cast cell 11", [] { return accepts(net::readCastRequest, body([](ByteWriter& w) { w.writeU8(0); w.appendZeros(15); w.writeU8(11); })); }, false},
      {"cast with 15 cells", [] { return accepts(net::readCastRequest, body([](ByteWriter& w) { w.writeU8(0); w.appendZeros(15); })); }, false},
      {"state mask 1", [] { return accepts(net::readPlayerState, body([](ByteWriter& w) { w.writeU8(1); w.writeU64(0); w.writeVec3({}); w.appendZeros(6); })); }, false},
      {"state mask 3 and nothing more", [] { return accepts(net::readPlayerState, body([](ByteWriter& w) { w.writeU8(3); })); }, false},
      {"state echo bit without its byte", [] { return accepts(net::readPlayerState, body([](ByteWriter& w) { w.writeU8(0x13); w.writeU64(0); w.writeVec3({}); w.appendZeros(6); })); }, false},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(c.accepted(), c.expected) << c.name;
}

TEST(ClientMessages, PlaceBlockFacingAndFlags) {
  world::PlaceBlock p;
  ASSERT_TRUE(decode(net::readPlaceBlock, body([](ByteWriter& w) {
                       // The low three bits announce position, slot and facing; 0x10 alone sets
                       // upperHalf and must leave the other two flags at 0.
                       w.writeU32(0x7 | 0x10);
                       w.writeIVec3({1, -2, 3});
                       w.writeU16(6);
                       w.writeU8(9);
                     }),
                     p));
  EXPECT_EQ(p.face, 5);  // 9 taken as 5
  EXPECT_EQ(p.upperHalf, 1);
  EXPECT_EQ(p.ignite + p.doorHinge, 0);
  EXPECT_EQ(p.y, -2);
  // Without bit 2 the facing is not read: the byte after the slot is not part of it.
  ASSERT_TRUE(decode(net::readPlaceBlock, body([](ByteWriter& w) {
                       w.writeU32(0x3 | 0x8 | 0x20);
                       w.writeIVec3({1, 2, 3});
                       w.writeU16(6);
                       // Still has to be consumed although the mask does not announce it, since
                       // decode expects an empty reader.
                       w.writeU8(2);
                     }),
                     p));
  // A 2 here would mean the trailing byte had been taken as the facing.
  EXPECT_EQ(p.face, 5);
  EXPECT_EQ(p.ignite, 1);
  EXPECT_EQ(p.doorHinge, 1);
  Bytes b;
  net::writePlaceBlock({1, 2, 3}, 6, 2, 1, 1, 1, b);
  // The id fills b[0] and b[1], so b[2] is the low byte of the mask: 0x7 for the three fields plus
  // 0x8, 0x10 and 0x20 for the flags.
  EXPECT_EQ(b[2], 0x3F);
}

TEST(ClientMessages, ChatIsCutThenFiltered) {
  std::string text;
  ASSERT_TRUE(decode(net::readChatMessage, body([](ByteWriter& w) { w.writeString(std::string(300, 'a')); }), text));
  EXPECT_EQ(text, std::string(256, 'a'));
  // Cut first: the allowed characters after byte 256 do not move up.
  ASSERT_TRUE(decode(net::readChatMessage,
                     body([](ByteWriter& w) { w.writeString(std::string(255, '\x01') + "xyz"); }), text));
  // The x is byte 256 and survives the cut, while y and z fall past it. Filtering first would have
  // given "xyz".
  EXPECT_EQ(text, "x");
  // The filter drops the bar, the backslash, byte 0x7f and both bytes of the two-byte UTF-8
  // character.
  ASSERT_TRUE(decode(net::readChatMessage, body([](ByteWriter& w) { w.writeString("a|b\\c\x7f\xc3\xa9"); }), text));
  EXPECT_EQ(text, "abc");
}

TEST(ClientMessages, SignEditTextIsFilteredLikeStoredSigns) {
  world::SignEdit e;
  ASSERT_TRUE(decode(net::readSignEdit, body([](ByteWriter& w) {
                       w.writeIVec3({4, 70, -4});
                       w.writeString(std::string(30, 'W'));
                       // The bar also ends the hex escape; directly followed by "chars", it would
                       // swallow the c as another hex digit.
                       w.writeString("bad\x07|chars");
                       w.writeString("");
                       // The explicit length of 10 keeps the bytes after the NUL, which a plain
                       // literal would lose.
                       w.writeString(std::string("nul\0inside", 10));
                     }),
                     e));
  EXPECT_EQ(e.position, (core::IVec3{4, 70, -4}));
  EXPECT_STREQ(e.text.lines[0], std::string(20, 'W').c_str());
  EXPECT_STREQ(e.text.lines[1], "badchars");
  EXPECT_STREQ(e.text.lines[2], "");
  EXPECT_STREQ(e.text.lines[3], "nulinside");
  for (const char* line : e.text.lines) EXPECT_EQ(line[20], '\0');
  // A line field without a terminator is written up to its 20 characters.
  world::SignText full;
  // Fills all 21 characters, including the terminator's place, so the writer has to stop by count
  // and cannot rely on finding a NUL.
  std::fill(&full.lines[0][0], &full.lines[0][0] + 21, 'x');
  Bytes b;
  net::writeSignEdit({}, full, b);
  ByteReader r(b);
  // The writers put the id first and the readers expect it already taken, so it is skipped here.
  r.readU16();
  ASSERT_TRUE(net::readSignEdit(r, e));
  EXPECT_STREQ(e.text.lines[0], std::string(20, 'x').c_str());
}

// A region with one player that has position and velocity, the least that yields a full report.
// Tests add or remove components and then compare what comes back.
class PlayerStateFromRegion : public testing::Test {
 protected:
  PlayerStateFromRegion() {
    region.setCoords(2, 0, -1);
    region.pool<world::Position>().emplace(kPlayer, world::makePosition(10.5f, 65.0f, 20.25f));
    region.pool<world::Velocity>().emplace(kPlayer, world::Velocity{{1.0f, -0.5f, 0.25f}});
  }
  // Writes the report and decodes it again. It returns a value, so it has to use EXPECT: a failing
  // ASSERT returns without one and would not compile here.
  world::PlayerState roundTrip(uint8_t echo, bool idle) {
    Bytes b;
    net::writePlayerState(region, kPlayer, echo, idle, b);
    ByteReader r(b);
    EXPECT_EQ(r.readU16(), 1);
    world::PlayerState s;
    EXPECT_TRUE(net::readPlayerState(r, s));
    return s;
  }
  static constexpr uint64_t kPlayer = 7, kBoat = 8;
  world::Region region;
};

TEST_F(PlayerStateFromRegion, PlainReport) {
  const world::PlayerState s = roundTrip(0, false);
  // Just the two required bits: an echo of 0, no idle flag, no look and no vehicle add nothing.
  EXPECT_EQ(s.mask, 0x3);
  EXPECT_EQ(s.regionKey, world::regionKey(2, 0, -1));
  EXPECT_EQ(s.position, (core::Vec3{10.5f, 65.0f, 20.25f}));
  EXPECT_EQ(s.velocity, (core::Vec3{1.0f, -0.5f, 0.25f}));
  EXPECT_EQ(s.correctionId, 0);
}

TEST_F(PlayerStateFromRegion, LookVehicleEchoAndIdleFlag) {
  region.pool<world::Orientation>().emplace(kPlayer, world::makeOrientation(90.0f, -45.0f));
  region.pool<world::Riding>().emplace(kPlayer, world::Riding{kBoat, 0, 0});
  // The second field is isVehicle. The boat names the player and is marked as the vehicle, while
  // the player's half names the boat with the mark at 0.
  region.pool<world::Riding>().emplace(kBoat, world::Riding{kPlayer, 1, 0});
  region.pool<world::Position>().emplace(kBoat, world::makePosition(10.0f, 64.5f, 20.0f));
  region.pool<world::Velocity>().emplace(kBoat, world::Velocity{{2.0f, 0.0f, -1.0f}});
  const world::PlayerState s = roundTrip(77, true);
  // The two required bits plus one each for look, vehicle, echo and idle.
  EXPECT_EQ(s.mask, 0x3F);
  EXPECT_FLOAT_EQ(s.yaw, 90.0f);
  // Pitch may come back up to 0.71 degrees off, whereas yaw is held to float rounding.
  EXPECT_NEAR(s.pitch, -45.0f, 0.71f);
  EXPECT_EQ(s.vehicleId, kBoat);
  EXPECT_EQ(s.vehiclePosition, (core::Vec3{10.0f, 64.5f, 20.0f}));
  EXPECT_EQ(s.vehicleVelocity, (core::Vec3{2.0f, 0.0f, -1.0f}));
  EXPECT_EQ(s.vehicleYaw, 0.0f);  // the boat has no look component
  EXPECT_EQ(s.correctionId, 77);   // read last, after the vehicle block
}

// Conditions are met one at a time, with the vehicle bit checked after each step.
TEST_F(PlayerStateFromRegion, VehicleNeedsBothRidingHalvesAndItsMotion) {
  region.pool<world::Riding>().emplace(kPlayer, world::Riding{kBoat, 0, 0});
  region.pool<world::Position>().emplace(kBoat, world::makePosition(10.0f, 64.5f, 20.0f));
  region.pool<world::Velocity>().emplace(kBoat, world::Velocity{});
  EXPECT_EQ(roundTrip(0, false).mask & world::kStateVehicle, 0);  // the boat does not name the player
  region.pool<world::Riding>().emplace(kBoat, world::Riding{kPlayer, 0, 0});
  EXPECT_EQ(roundTrip(0, false).mask & world::kStateVehicle, 0);  // nor as its rider
  region.pool<world::Riding>().find(kBoat)->isVehicle = 1;
  region.pool<world::Velocity>().remove(kBoat);
  EXPECT_EQ(roundTrip(0, false).mask & world::kStateVehicle, 0);  // and it must move
  // A zero velocity is enough: the component has to exist, not hold a speed. This last check also
  // proves the setup can produce the bit, without which the zeros above would show little.
  region.pool<world::Velocity>().emplace(kBoat, world::Velocity{});
  EXPECT_NE(roundTrip(0, false).mask & world::kStateVehicle, 0);
}

TEST_F(PlayerStateFromRegion, WithoutMotionTheMessageIsItsIdAlone) {
  region.pool<world::Velocity>().remove(kPlayer);
  Bytes b;
  // Echo 5 and idle are passed on purpose: neither may add bytes when the player has no velocity.
  net::writePlayerState(region, kPlayer, 5, true, b);
  EXPECT_EQ(b, (Bytes{1, 0}));
  // Entity 99 has no components at all. The buffer is reused, so the exact match also shows that
  // the writer replaces old contents instead of appending.
  net::writePlayerState(region, 99, 0, false, b);
  EXPECT_EQ(b, (Bytes{1, 0}));
}

TEST(ClientMessages, SlotDragWritesAtMost255) {
  std::vector<uint16_t> slots(300);
  // Each slot equals its index, so a last value of 254 shows that the first 255 were kept, in a
  // message whose count is a single byte.
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<uint16_t>(i);
  Bytes b;
  net::writeSlotDrag(slots, slots.size(), b);
  ByteReader r(b);
  r.readU16();
  std::vector<uint16_t> out;
  ASSERT_TRUE(net::readSlotDrag(r, out));
  ASSERT_EQ(out.size(), 255u);
  EXPECT_EQ(out.back(), 254);
  net::writeSlotDrag(slots, 0, b);
  // Id 21 in two bytes, low byte first, then a count of 0. The writer emits this, though
  // readSlotDrag refuses a count of 0.
  EXPECT_EQ(b, (Bytes{21, 0, 0}));
}

}  // namespace
