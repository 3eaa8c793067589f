// The container view, machinery, sign, wind, metal list and music messages: every bound
// of their decoders, and the writers' limits.

#include <gtest/gtest.h>

#include "tests/net/decode_helpers.h"

#include <functional>
#include <string>

#include "net/machinery_messages.h"

using nettest::body;

namespace {

using net::Bytes;
using world::ByteReader;
using world::ByteWriter;

// Rec is deduced from both the reader and the output, so a reader paired with the wrong record
// does not compile. Pass err to examine the error text.
template <class Rec>
bool decode(bool (*read)(ByteReader&, Rec&), const Bytes& b, Rec& out, std::string* err = nullptr) {
  return nettest::decodeBody(read, b, out, err, nettest::RefusalLine::InvalidUnlessCaptured);
}

// Six bytes: item, count and a third value that stays 0, which is why the expected ItemSlots below
// end in 0.
void slot(ByteWriter& w, uint16_t item = 0, uint16_t count = 0) {
  w.writeU16(item);
  w.writeU16(count);
  w.writeU16(0);
}

// One count byte, then five bytes a layer. Nothing is checked here, so that lists the decoder must
// refuse can be built too.
void layers(ByteWriter& w, std::initializer_list<net::MoltenLayer> list) {
  w.writeU8(static_cast<uint8_t>(list.size()));
  for (const auto& l : list) {
    w.writeU8(l.kind);
    w.writeU32(l.amount);
  }
}

// A kind 4 view of one sent slot with the given interior and n cell values.
Bytes smelteryView(uint16_t count, uint16_t split, uint16_t prefix, uint8_t wd, uint8_t dp, uint8_t ht, uint16_t n,
                   uint32_t total = 0) {
  return body([=](ByteWriter& w) {
    w.writeU16(count);
    w.writeU8(4);
    w.writeU16(split);
    w.writeU16(prefix);
    // Slots from the prefix up to the split are left out. With count 10, split 6 and prefix 2,
    // slots 0, 1 and 6 to 9 are written. A prefix above the split leaves no gap, so all are
    // written.
    for (uint32_t i = 0; i < count; ++i)
      if (i < prefix || i >= split) slot(w, 1, 1);
    slot(w);
    // Read back as the view's extra slot; its 5s tell it from the 1s of the list and the empty
    // slot before it.
    slot(w, 5, 5);
    w.writeU32(1);
    w.writeU32(2);
    w.writeU8(wd);
    w.writeU8(dp);
    w.writeU8(ht);
    w.writeU16(n);
    // Each cell holds its own index, so a test can tell which cells arrived.
    for (uint16_t i = 0; i < n; ++i) w.writeU16(i);
    w.writeU32(total);
    layers(w, {});
  });
}

// A view without prefix, interior or layers: all slots are sent, and kind 3 has one more slot at
// the end than the others.
Bytes plainView(uint16_t count, uint8_t kind, uint16_t split) {
  return body([=](ByteWriter& w) {
    w.writeU16(count);
    w.writeU8(kind);
    w.writeU16(split);
    for (uint32_t i = 0; i < count; ++i) slot(w, 2, 2);
    slot(w);
    if (kind == 3) slot(w);
  });
}

bool acceptsView(const Bytes& b) {
  net::ContainerView v;
  return decode(net::readContainerView, b, v);
}

TEST(ContainerView, Bounds) {
  // 1336 slots is the most a view may have, and the split may equal the count but not pass it: 3
  // of 3 is fine, 4 of 3 is not.
  EXPECT_TRUE(acceptsView(plainView(1336, 0, 1336)));
  EXPECT_FALSE(acceptsView(plainView(1337, 0, 0)));
  EXPECT_FALSE(acceptsView(plainView(3, 6, 0)));
  EXPECT_FALSE(acceptsView(plainView(3, 2, 4)));
  EXPECT_TRUE(acceptsView(plainView(3, 3, 3)));
  EXPECT_FALSE(acceptsView(smelteryView(10, 4, 5, 1, 1, 1, 0)));  // prefix above the split
  // The largest interior is 9 * 9 * 16 = 1296 cells. The cases around it go one past a single
  // bound: 1297 cells, width 10, height 17, or 9 cells for an interior of 2 * 2 * 2 = 8. The last
  // pair does the same for the total.
  EXPECT_TRUE(acceptsView(smelteryView(10, 4, 4, 9, 9, 16, 1296)));
  EXPECT_FALSE(acceptsView(smelteryView(10, 4, 4, 9, 9, 16, 1297)));
  EXPECT_FALSE(acceptsView(smelteryView(10, 4, 4, 10, 9, 16, 0)));
  EXPECT_FALSE(acceptsView(smelteryView(10, 4, 4, 9, 9, 17, 0)));
  EXPECT_FALSE(acceptsView(smelteryView(10, 4, 4, 2, 2, 2, 9)));
  EXPECT_TRUE(acceptsView(smelteryView(10, 4, 4, 2, 2, 2, 8, 104976)));
  EXPECT_FALSE(acceptsView(smelteryView(10, 4, 4, 2, 2, 2, 8, 104977)));
}

TEST(ContainerView, UnsentSlotsReadEmptyAndTheWriterClipsThePrefix) {
  net::ContainerView v;
  ASSERT_TRUE(decode(net::readContainerView, smelteryView(10, 6, 2, 1, 1, 1, 1), v));
  ASSERT_EQ(v.slots.size(), 10u);
  // Slots 1 and 6 are the last before the gap and the first behind it, so a slip of one at either
  // end shows.
  EXPECT_EQ(v.slots[1], (world::ItemSlot{1, 1, 0}));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(v.slots[i].empty()) << i;
  EXPECT_EQ(v.slots[6], (world::ItemSlot{1, 1, 0}));
  EXPECT_EQ(v.extra, (world::ItemSlot{5, 5, 0}));
  EXPECT_EQ(v.machinery.panelB, 2u);
  EXPECT_EQ(v.machinery.cells, (std::vector<uint16_t>{0}));

  // Here that is min(9, 6) = 6, which closes the gap. The 2000 cells are likewise cut to the 1296
  // that the reader takes at most.
  v.sentPrefix = 9;  // above the split: the writer sends min(prefix, split)
  v.machinery.width = 9;
  v.machinery.depth = 9;
  v.machinery.height = 16;
  v.machinery.cells.assign(2000, 7);
  Bytes b;
  net::writeContainerView(v, b);
  ByteReader r(b);
  // The writer puts a 16-bit value ahead of the body that the reader does not expect, so it has to
  // be taken off first. The other writer checks below do the same.
  r.readU16();
  net::ContainerView again;
  ASSERT_TRUE(net::readContainerView(r, again));
  EXPECT_EQ(again.sentPrefix, 6);
  EXPECT_EQ(again.machinery.cells.size(), 1296u);
}

TEST(MoltenLayers, Bounds) {
  struct Case {
    const char* name;
    std::initializer_list<net::MoltenLayer> list;
    bool ok;
  };
  // Kinds run from 1 to 10 without repeats, so ten layers is the most a list can hold. A single
  // amount must stay below 104,976, while the sum may reach it: 104,975 + 1 passes and 104,975 + 2
  // does not.
  const Case cases[] = {
      {"one of 104,975", {{1, 104975}}, true},
      {"one of 104,976", {{1, 104976}}, false},
      {"amount 0", {{1, 0}}, false},
      {"kind 11", {{11, 5}}, false},
      {"kind 0", {{0, 5}}, false},
      {"repeated kind", {{3, 5}, {4, 5}, {3, 5}}, false},
      {"sum one over", {{1, 104975}, {2, 2}}, false},
      {"sum at the limit", {{1, 104975}, {2, 1}}, true},
      {"ten kinds", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}, true},
  };
  for (const Case& c : cases) {
    const Bytes b = body([&](ByteWriter& w) { layers(w, c.list); });
    ByteReader r(b);
    std::vector<net::MoltenLayer> out;
    EXPECT_EQ(net::readMoltenLayers(r, out), c.ok) << c.name;
  }
  const Bytes twelve = body([](ByteWriter& w) { w.writeU8(12); });
  ByteReader r(twelve);
  std::vector<net::MoltenLayer> out;
  EXPECT_FALSE(net::readMoltenLayers(r, out));
}

TEST(SmelteryState, PresenceAndExtent) {
  net::SmelteryStateMessage s;
  const Bytes absent = body([](ByteWriter& w) {
    w.writeIVec3({1, 2, 3});
    w.writeU8(0);
  });
  // Three 4-byte coordinates and the presence byte; no corners or layers follow a 0.
  ASSERT_EQ(absent.size(), 13u);
  ASSERT_TRUE(decode(net::readSmelteryState, absent, s));
  EXPECT_EQ(s.present, 0);
  EXPECT_EQ(s.position, (core::IVec3{1, 2, 3}));
  // Corners are inclusive: 0 to 8 is nine blocks and 0 to 15 is sixteen, the same 9 by 16 by 9
  // limit as the container view's interior.
  const auto formed = [](core::IVec3 min, core::IVec3 max) {
    return body([=](ByteWriter& w) {
      w.writeIVec3({});
      w.writeU8(7);  // any non-zero byte
      w.writeIVec3(min);
      w.writeIVec3(max);
      layers(w, {{2, 10}});
    });
  };
  EXPECT_TRUE(decode(net::readSmelteryState, formed({0, 0, 0}, {8, 15, 8}), s));
  // The 7 was normalised to 1, the one value the writer treats as present.
  EXPECT_EQ(s.present, 1);
  EXPECT_EQ(s.layers.size(), 1u);
  EXPECT_FALSE(decode(net::readSmelteryState, formed({0, 0, 0}, {9, 15, 8}), s));
  EXPECT_FALSE(decode(net::readSmelteryState, formed({0, 0, 0}, {8, 16, 8}), s));
  EXPECT_FALSE(decode(net::readSmelteryState, formed({5, 0, 0}, {4, 0, 0}), s));
  // The true difference is 4294967295, which wraps to -1 in 32 bits and would slip under a limit
  // of 8. The extent check must therefore not rely on a wrapped difference.
  EXPECT_FALSE(decode(net::readSmelteryState, formed({INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}), s));

  // A present byte other than 1 has no corners behind it, so it goes out as 0.
  s.present = 2;
  s.layers = {{1, 1}};
  Bytes b;
  net::writeSmelteryState(s, b);
  // The 2 leading bytes and the 13 of an absent body: the layer set above is dropped along with
  // the corners.
  EXPECT_EQ(b.size(), 15u);
  ByteReader r(b);
  r.readU16();
  net::SmelteryStateMessage again;
  ASSERT_TRUE(net::readSmelteryState(r, again));
  EXPECT_EQ(again.present, 0);
}

TEST(MachineLists, TanksAndPiles) {
  std::vector<net::TankLevel> tanks;
  const auto tankList = [](uint16_t n, uint16_t amount) {
    return body([=](ByteWriter& w) {
      w.writeU16(n);
      for (uint16_t i = 0; i < n; ++i) {
        w.writeIVec3({i, 0, 0});
        w.writeU16(amount);
      }
    });
  };
  // Both limits at once, 256 tanks at 8000 each; the next two cases exceed one of them each.
  EXPECT_TRUE(decode(net::readTankLevels, tankList(256, 8000), tanks));
  EXPECT_EQ(tanks.size(), 256u);
  EXPECT_FALSE(decode(net::readTankLevels, tankList(257, 0), tanks));
  EXPECT_FALSE(decode(net::readTankLevels, tankList(1, 8001), tanks));

  // Starts with an element in it, and the empty list at the end must clear it: a decoded list
  // replaces the old one instead of adding to it.
  std::vector<net::PileState> piles = {{}};
  const auto pile = [](uint8_t facing, uint8_t count, uint8_t kind) {
    return body([=](ByteWriter& w) {
      w.writeU16(1);
      w.writeIVec3({});
      w.writeU8(facing);
      w.writeU8(count);
      for (uint8_t i = 0; i < count; ++i) w.writeU8(kind);
    });
  };
  // Facing goes up to 3, a pile holds up to 8 entries and their kinds run from 1 to 9. The
  // refusals below step just outside these.
  EXPECT_TRUE(decode(net::readPileStates, pile(3, 8, 9), piles));
  EXPECT_EQ(piles[0].pile.count, 8);
  EXPECT_FALSE(decode(net::readPileStates, pile(4, 1, 1), piles));
  EXPECT_FALSE(decode(net::readPileStates, pile(0, 9, 1), piles));
  EXPECT_FALSE(decode(net::readPileStates, pile(0, 1, 0), piles));
  EXPECT_FALSE(decode(net::readPileStates, pile(0, 1, 10), piles));
  EXPECT_TRUE(decode(net::readPileStates, body([](ByteWriter& w) { w.writeU16(0); }), piles));
  EXPECT_TRUE(piles.empty());

  // The writers send a window of a longer list.
  std::vector<net::TankLevel> many(600);
  // The x coordinate is the index, so the first tank read back shows where the window began.
  for (size_t i = 0; i < many.size(); ++i) many[i] = {{static_cast<int32_t>(i), 0, 0}, 1};
  Bytes b;
  // From 500 only 100 of the 600 remain, so the 300 asked for shrink to 100. The later call asks
  // for 1000 and gets 256, the reader's own limit. It reuses b, so a writer has to replace the
  // buffer's contents, not append.
  net::writeTankLevels(many, 500, 300, b);
  ByteReader r(b);
  r.readU16();
  ASSERT_TRUE(net::readTankLevels(r, tanks));
  ASSERT_EQ(tanks.size(), 100u);
  EXPECT_EQ(tanks.front().cell.x, 500);
  net::writeTankLevels(many, 0, 1000, b);
  ByteReader all(b);
  all.readU16();
  ASSERT_TRUE(net::readTankLevels(all, tanks));
  EXPECT_EQ(tanks.size(), 256u);
}

TEST(WindField, HeaderBoundsAndCutGrid) {
  const auto field = [](uint8_t format, uint8_t w, uint8_t h, size_t cellBytes) {
    return body([=](ByteWriter& out) {
      out.writeU8(format);
      out.writeU32(5);
      out.writeI32(-1);
      out.writeI32(1);
      out.writeU8(w);
      out.writeU8(h);
      out.appendZeros(cellBytes);
      // The closing flag is written only behind a whole grid. In the cut case, 31 bytes where 4 *
      // 4 * 2 = 32 are due, the flag would otherwise pass for the missing grid byte.
      if (cellBytes == size_t{w} * h * 2) out.writeU8(1);
    });
  };
  world::WindField f;
  ASSERT_TRUE(decode(net::readWindField, field(0, 2, 64, 256), f));
  // The size counts bytes, two a cell: 2 * 64 * 2.
  EXPECT_EQ(f.cells.size(), 256u);
  EXPECT_EQ(f.flag, 1);
  // Each grid has the length its header calls for, so the header alone is at fault: a side of 1, a
  // side of 65, or format 1.
  for (const Bytes& bad : {field(0, 1, 2, 4), field(0, 65, 2, 260), field(0, 2, 1, 4), field(1, 2, 2, 8)}) {
    // Non-zero beforehand, so the 0 afterwards proves that a refused field is reset and no stale
    // size is left over cells that did not arrive.
    f.width = f.height = 9;
    EXPECT_FALSE(decode(net::readWindField, bad, f));
    EXPECT_EQ(f.width + f.height, 0);
  }
  std::string err;
  f.width = 9;
  EXPECT_FALSE(decode(net::readWindField, field(0, 4, 4, 31), f, &err));
  EXPECT_EQ(err, "Attempted to read bytes past bounds.\n\n");
  EXPECT_EQ(f.width, 0);
}

TEST(MetalListAndMusic, Bounds) {
  std::vector<net::MetalEntry> metals;
  const auto list = [](std::initializer_list<net::MetalEntry> l) {
    return body([&](ByteWriter& w) {
      w.writeU8(static_cast<uint8_t>(l.size()));
      for (const auto& e : l) {
        w.writeU8(e.kind);
        w.writeU8(e.value);
        w.writeU8(e.flag);
      }
    });
  };
  // The first entry sits at the upper limits, kind 10, value 71 and flag 1. Each refusal after it
  // breaks one rule, the first being that a list may not be empty.
  EXPECT_TRUE(decode(net::readMetalList, list({{10, 71, 1}, {1, 0, 0}}), metals));
  EXPECT_FALSE(decode(net::readMetalList, list({}), metals));
  EXPECT_FALSE(decode(net::readMetalList, list({{1, 72, 0}}), metals));
  EXPECT_FALSE(decode(net::readMetalList, list({{11, 0, 0}}), metals));
  EXPECT_FALSE(decode(net::readMetalList, list({{0, 0, 0}}), metals));
  EXPECT_FALSE(decode(net::readMetalList, list({{1, 0, 2}}), metals));

  // -1 because 0 is a valid track and must be seen to have played.
  int played = -1;
  const auto play = [&](uint8_t t) { played = t; };
  for (uint8_t t : {0, 3, 4}) {
    const Bytes b = {t};
    ByteReader r(b);
    // Capturing starts before the call so that the refusal line can be compared exactly, and that
    // accepted tracks are shown to print nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(net::onMusicMessage(r, play), t < 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), t < 4 ? "" : "Invalid packet!\n");
  }
  EXPECT_EQ(played, 3);  // 4 played nothing
  ByteReader empty(nullptr, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(net::onMusicMessage(empty, play));
  // Ends the capture; the text is not compared for an empty message, only that nothing played.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(played, 3);
}

TEST(SignText, LinesAreCutAndFiltered) {
  world::SignEdit e;
  ASSERT_TRUE(decode(net::readSignText, body([](ByteWriter& w) {
                       w.writeIVec3({1, 1, 1});
                       w.writeString(std::string(30, 'z'));
                       w.writeString("a\tb");
                       w.writeString("");
                       w.writeString("|");
                     }),
                     e));
  // 30 characters go in and 20 are kept. The tab in the second line and the bar in the fourth are
  // filtered out, which leaves the fourth empty.
  EXPECT_STREQ(e.text.lines[0], std::string(20, 'z').c_str());
  EXPECT_STREQ(e.text.lines[1], "ab");
  EXPECT_STREQ(e.text.lines[3], "");
  // All four lines have to be there: a packet that ends after the first is refused, not filled up
  // with empty ones.
  EXPECT_FALSE(decode(net::readSignText, body([](ByteWriter& w) {
                        w.writeIVec3({});
                        w.writeString("only one line");
                      }),
                      e));
}

}  // namespace
