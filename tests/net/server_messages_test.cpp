// The client's decoders of single-entity, block, chat, status, list and event messages,
// and the server's entity record formed from an entity's components.

#include <gtest/gtest.h>

#include "tests/net/decode_helpers.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "net/server_messages.h"
#include "world/region.h"

using nettest::body;

namespace {

using net::Bytes;
using world::ByteReader;
using world::ByteWriter;

// Checks the client's message readers against bodies built field by field with a ByteWriter, and
// checks the server's entity writer by reading its output back. Tests of the readers pass a body
// without its message id through decode, which hands back the result, the parsed value and, on
// request, the refusal text. Tests of the writers have to consume the leading u16 id themselves
// before calling a reader. Several tests decode repeatedly into one object, so the order of their
// checks matters: a later expectation can depend on an earlier value having been replaced.
template <class Rec>
bool decode(bool (*read)(ByteReader&, Rec&), const Bytes& b, Rec& out, std::string* err = nullptr) {
  return nettest::decodeBody(read, b, out, err, nettest::RefusalLine::Any);
}

// Makes a full round trip: the region's components are written as an update, the id is taken off,
// and the reader rebuilds the record. A failure can therefore come from either side. The checks
// are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
world::EntityRecord recordOf(const world::Region& region, uint64_t id) {
  Bytes b;
  net::writeEntityUpdate(region, id, b);
  ByteReader r(b);
  EXPECT_EQ(r.readU16(), 1);
  world::EntityRecord rec;
  EXPECT_TRUE(net::readEntityUpdate(r, rec));
  return rec;
}

TEST(EntityRecordWriter, MaskFollowsTheComponents) {
  world::Region region;
  region.setCoords(1, 0, 1);
  region.tick = 100;
  constexpr uint64_t e = 5;
  EXPECT_EQ(recordOf(region, e).mask, 0);  // nothing known: 18 bytes
  region.pool<world::Position>().emplace(e, world::makePosition(12.5f, 70.25f, 3.0f));
  region.pool<world::Velocity>().emplace(e, world::Velocity{{0.5f, -1.0f, 2.0f}});
  world::Digging digging;
  digging.swinging = 1;
  region.pool<world::Digging>().emplace(e, digging);
  world::DroppedItem dropped;
  dropped.item = 300;
  dropped.count = 7;
  region.pool<world::DroppedItem>().emplace(e, dropped);
  region.pool<world::EntityType>().emplace(e, world::EntityType{10});
  region.pool<world::Orientation>().emplace(e, world::makeOrientation(180.0f, 10.0f));
  region.pool<world::HeldItem>().emplace(e, world::HeldItem{2, 286});
  region.pool<world::ServerPair>().emplace(e, world::ServerPair{1, 0});
  region.pool<world::Riding>().emplace(e, world::Riding{9, 0, 0});
  world::FallingBlock falling;
  falling.block = 84;
  region.pool<world::FallingBlock>().emplace(e, falling);
  region.pool<world::Sneaking>().emplace(e, world::Sneaking{1});
  // The flag holds while the region's tick is below this number: 101 against tick 100 sets it, and
  // moving the tick to 101 later in the test clears it.
  region.pool<world::TimedFlag>().emplace(e, world::TimedFlag{101});
  world::ArmorSlots armour;
  armour.slots[0] = {350, 1, 0};
  armour.slots[1] = {369, 1, 0};
  armour.slots[2] = {300, 1, 0};  // not leggings: 0
  armour.slots[3] = {392, 1, 0};
  region.pool<world::ArmorSlots>().emplace(e, armour);

  const world::EntityRecord rec = recordOf(region, e);
  // Thirteen components were added and 0x1FFF has thirteen bits set, so each of them has to
  // contribute its bit.
  EXPECT_EQ(rec.mask, 0x1FFF);
  EXPECT_EQ(rec.regionKey, world::regionKey(1, 0, 1));
  EXPECT_EQ(rec.entityId, e);
  EXPECT_EQ(rec.position, (core::Vec3{12.5f, 70.25f, 3.0f}));
  EXPECT_EQ(rec.velocity, (core::Vec3{0.5f, -1.0f, 2.0f}));
  EXPECT_EQ(rec.swinging, 1);
  EXPECT_EQ(rec.itemId, 300);
  EXPECT_EQ(rec.itemCount, 7);
  EXPECT_EQ(rec.entityType, 1);  // a stored 10 arrives as 1
  EXPECT_FLOAT_EQ(rec.yaw, 180.0f);
  EXPECT_NEAR(rec.pitch, 10.0f, 0.71f);
  EXPECT_EQ(rec.heldItem, 286);
  EXPECT_EQ(rec.fallingBlock, 84);
  // Each slot gives one hex digit, slot 0 lowest: 350 gives 1, 369 gives A, 300 gives 0 and 392
  // gives B, which reads as B0A1 from slot 3 down.
  EXPECT_EQ(rec.armourCode, 0xB0A1);

  // The flags drop with their conditions.
  region.pool<world::ServerPair>().find(e)->value = 0x8000;  // negative as i16
  region.pool<world::Riding>().find(e)->isVehicle = 1;       // ridden, not riding
  region.pool<world::Sneaking>().find(e)->value = 0;
  region.tick = 101;  // the timer's tick is not later
  // 0x1FFF less 0x127F is 0x0D80, the four bits of the conditions just changed. The components are
  // still in their pools, so the mask has to follow their values and not just their presence.
  EXPECT_EQ(recordOf(region, e).mask, 0x127F);
}

TEST(EntityRecordReader, HeadAndFields) {
  // Mask 0: exactly the 18 bytes of the head.
  world::EntityRecord rec;
  const Bytes bare = body([](ByteWriter& w) {
    w.writeU64(3);
    w.writeU64(4);
    w.writeU16(0);
  });
  ASSERT_EQ(bare.size(), 18u);
  EXPECT_TRUE(decode(net::readEntityUpdate, bare, rec));
  // The flag bits carry no bytes; a digging byte of 5 reads as true.
  EXPECT_TRUE(decode(net::readEntityUpdate, body([](ByteWriter& w) {
                       w.writeU64(3);
                       w.writeU64(4);
                       // 0x0D80 is the four flag bits and 0x0004 is digging, so a single byte
                       // follows the head.
                       w.writeU16(0x0D84);
                       w.writeU8(5);
                     }),
                     rec));
  EXPECT_EQ(rec.swinging, 1);
  EXPECT_EQ(rec.mask, 0x0D84);
  // Cut in the head: the record's own line, then the message's.
  std::string err;
  // 17 bytes hold both u64 values and one byte of the mask, so the u16 read is the one that fails.
  EXPECT_FALSE(decode(net::readEntityUpdate, Bytes(bare.begin(), bare.begin() + 17), rec, &err));
  EXPECT_EQ(err, "Attempted to read u16 past bounds.\n\nInvalid packet!\nInvalid packet!\n");
  // Cut in the fields: one line from the message.
  EXPECT_FALSE(decode(net::readEntityUpdate, body([](ByteWriter& w) {
                        w.writeU64(3);
                        w.writeU64(4);
                        w.writeU16(0x2);
                        w.writeI16(1);
                      }),
                      rec, &err));
  // err still held the two-line text of the previous refusal, so this exact match also needs the
  // helper to replace the text and not append to it.
  EXPECT_EQ(err, "Attempted to read i16 past bounds.\n\nInvalid packet!\n");
  // The head reader wants both motion bits.
  ByteReader head(bare);
  EXPECT_FALSE(net::readEntityRecordHead(head, rec));
}

// The accepted range is 0 up to but not including 360. Negative zero passes because it compares
// equal to zero. NaN fails every ordered comparison, so a check that merely rejected values below
// 0 or from 360 up would let it through.
TEST(ServerMessages, TimeOfDayBounds) {
  struct Case {
    float t;
    bool ok;
  };
  for (const Case& c : {Case{0.0f, true}, {359.99f, true}, {360.0f, false}, {-0.5f, false},
                        {std::numeric_limits<float>::quiet_NaN(), false}, {-0.0f, true},
                        {std::numeric_limits<float>::infinity(), false}}) {
    float out = 0;
    std::string err;
    EXPECT_EQ(decode(net::readTimeOfDay, body([&](ByteWriter& w) { w.writeF32(c.t); }), out, &err), c.ok) << c.t;
    EXPECT_EQ(err, c.ok ? "" : "Invalid packet!\n") << c.t;
  }
}

TEST(ServerMessages, ChatLineKindsNamesAndTexts) {
  net::ChatLineMessage m;
  const auto line = [](uint8_t kind, const std::string& name, const std::string& text) {
    return body([&](ByteWriter& w) { net::writeChatLineBody(w, kind, name, text); });
  };
  // An unknown kind is not refused: 7 arrives as 0, and an empty name is accepted with it.
  ASSERT_TRUE(decode(net::readChatLine, line(7, "", "hello"), m));
  EXPECT_EQ(m.kind, 0);
  EXPECT_EQ(m.name, "");
  // The name is 40 characters. Cutting to 30 leaves "ab!cd" and 25 x's, and dropping the "!"
  // leaves 29. Filtering first would have left 26 x's.
  ASSERT_TRUE(decode(net::readChatLine, line(2, "ab!cd" + std::string(35, 'x'), "hi"), m));
  EXPECT_EQ(m.kind, 2);
  EXPECT_EQ(m.name, "abcd" + std::string(25, 'x'));  // cut to 30, then filtered
  EXPECT_FALSE(decode(net::readChatLine, line(1, "bob", "\x01\x02|\\"), m));
}

TEST(ServerMessages, PlayerListModesAndCounts) {
  net::PlayerListMessage m;
  // Entities are numbered from 1 while names count from P0, and each name ends in "!" so that a
  // decoded name shows whether it was filtered.
  const auto list = [](uint8_t mode, uint16_t n, bool names) {
    return body([=](ByteWriter& w) {
      w.writeU8(mode);
      w.writeU16(n);
      for (uint16_t i = 0; i < n; ++i) {
        w.writeU64(i + 1);
        if (names) w.writeString("P" + std::to_string(i) + "!");
      }
    });
  };
  EXPECT_FALSE(decode(net::readPlayerList, list(3, 1, true), m));
  EXPECT_FALSE(decode(net::readPlayerList, list(0, 513, true), m));
  ASSERT_TRUE(decode(net::readPlayerList, list(0, 512, true), m));
  EXPECT_EQ(m.entries.size(), 512u);
  EXPECT_EQ(m.entries[511].name, "P511");
  ASSERT_TRUE(decode(net::readPlayerList, list(2, 3, false), m));
  EXPECT_EQ(m.entries[2].entity, 3u);
  // The previous decode left "P2" in this entry, so the empty name also shows that old entries do
  // not survive a list without names.
  EXPECT_EQ(m.entries[2].name, "");
  EXPECT_FALSE(decode(net::readPlayerList, list(1, 3, false), m));  // mode 1 needs names
  // The writer stops at 512 entries.
  std::vector<net::PlayerListEntry> many(600, {1, "x"});
  Bytes b;
  net::writePlayerList(1, many, b);
  ByteReader r(b);
  // writePlayerList puts the message id first, and readPlayerList expects to start after it.
  r.readU16();
  ASSERT_TRUE(net::readPlayerList(r, m));
  // The count written must be the capped 512, not 600, since the reader refuses anything above
  // 512.
  EXPECT_EQ(m.entries.size(), 512u);
}

TEST(ServerMessages, PlayerStatusMasksAndValues) {
  net::PlayerStatusMessage s;
  EXPECT_FALSE(decode(net::readPlayerStatus, body([](ByteWriter& w) { w.writeU32(0); }), s));
  EXPECT_FALSE(decode(net::readPlayerStatus, body([](ByteWriter& w) { w.writeU32(0x80); }), s));
  ASSERT_TRUE(decode(net::readPlayerStatus, body([](ByteWriter& w) {
                       // 0x44 is bits 2 and 6: one byte for the flag, then a u16 for the boots.
                       w.writeU32(0x44);
                       w.writeU8(2);  // bit 2 is true only for 1
                       w.writeU16(385);
                     }),
                     s));
  // The mask does not name health, so 30 is the value a message has without it.
  EXPECT_EQ(s.health, 30);
  EXPECT_FALSE(s.flagB2);
  EXPECT_EQ(s.bootsItem, 385);
  ASSERT_TRUE(decode(net::readPlayerStatus, body([](ByteWriter& w) {
                       // 0x58 is bits 3, 4 and 6. Bit 3 takes 2 as true, unlike bit 2 above.
                       w.writeU32(0x58);
                       w.writeU8(2);
                       w.writeU8(0);
                       w.writeU16(391);
                     }),
                     s));
  EXPECT_TRUE(s.flagB3);
  EXPECT_FALSE(s.flagB4);
  // 385 was kept but 391 is turned into 0, which also replaces the 385 left in s by the decode
  // before.
  EXPECT_EQ(s.bootsItem, 0);
}

TEST(ServerMessages, SmallMappings) {
  net::RidingStateMessage ride;
  ASSERT_TRUE(decode(net::readRidingState, body([](ByteWriter& w) {
                       w.writeU64(9);
                       w.writeU8(5);
                     }),
                     ride));
  // A flag byte of 5 is mapped to 0 and the message still decodes.
  EXPECT_EQ(ride.flag, 0);
  EXPECT_EQ(ride.vehicle, 9u);
  // BlockSet reads what its mask names, position first.
  net::BlockSetMessage set;
  ASSERT_TRUE(decode(net::readBlockSet, body([](ByteWriter& w) {
                       w.writeU32(1);
                       w.writeU16(68);
                     }),
                     set));
  EXPECT_EQ(set.block, 68);
  EXPECT_FALSE(decode(net::readBlockSet, body([](ByteWriter& w) {
                        // Mask 3 adds the position to the block. The position is read first, so
                        // the two bytes of 68 are taken for it and the body runs out.
                        w.writeU32(3);
                        w.writeU16(68);
                      }),
                      set));
}

}  // namespace
