/*
 * Pins the rules that turn an item id and a click into the block id to place, and the rules for
 * what that block may replace, merge with or rest on. Ids are plain numbers in which variants of
 * one block sit side by side, so many expected values are a family's first id plus an offset for
 * facing or half. Faces run from 0 for the underside to 5 for the top, with 1 to 4 for the sides.
 * The tables spell out ids instead of deriving them from named constants, so renumbering a block
 * makes the tests fail.
 */
#include "world/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "world/block_support.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk.h"
#include "world/chunk_codec.h"

namespace world {
namespace {

constexpr float kNoYaw = 0.0f;

TEST(Placeable, RefusedIds) {
  for (uint16_t id : {0, 40, 43, 46, 49, 55, 189, 195, 197, 171, 172}) EXPECT_FALSE(isPlaceable(id)) << id;
  for (uint16_t id : {1, 5, 48, 188, 17, 65, 47, 56, 196, 198, 199, 209, 249}) EXPECT_TRUE(isPlaceable(id)) << id;
  // Unassigned and item ids are no blocks at all.
  for (uint32_t id = 250; id <= 0xffff; ++id) EXPECT_FALSE(isPlaceable(static_cast<uint16_t>(id))) << id;
}

// Every block a player can place must survive the chunk codec: a chunk it cannot
// decode makes the receiver drop the whole batch the chunk came in.
TEST(Placeable, EveryPlaceableIdSurvivesTheChunkCodec) {
  // Runs ten ids past the codec's limit, so that an id made placeable just beyond it is caught as
  // well. The block goes into a chunk otherwise filled with 1, and must come back from the same
  // cell unchanged.
  for (uint32_t id = 0; id < kChunkCodecIdLimit + 10; ++id) {
    if (!isPlaceable(static_cast<uint16_t>(id))) continue;
    Chunk c;
    c.setUniformBlock(1);
    c.setBlock(3, 4, 5, static_cast<uint16_t>(id));
    ByteWriter w;
    encodeChunk(w, c);
    ByteReader r(w.bytes());
    Chunk back;
    ASSERT_TRUE(decodeChunk(r, back)) << id;
    EXPECT_EQ(back.getBlock(3, 4, 5), id);
  }
}

// The order of the pair matters: 1 goes into 5, but 65 does not, and 5 does not go into 1's other
// targets 48 and 188. Being a fluid is not enough to be replaced or refused either: 48 may go into
// 50 but not into 40.
TEST(FluidReplace, SoftCellsAndFluidsThatDoNotMix) {
  struct Case {
    uint16_t incoming, present;
    bool replaces;
  };
  const Case cases[] = {
      {1, 0, true},     {1, 5, true},     {1, 44, true},   {1, 48, true},   {1, 53, true},   {1, 188, true},
      {1, 195, true},   {1, 65, true},    {1, 85, true},   {1, 2, false},   {1, 86, false},  {1, 17, false},
      {5, 48, false},   {5, 51, false},   {5, 188, false}, {42, 190, false}, {5, 0, true},   {5, 44, true},
      {5, 65, true},    {48, 5, false},   {48, 40, false}, {48, 188, false}, {48, 50, true}, {48, 85, true},
      {188, 5, false},  {188, 48, false}, {188, 0, true},  {191, 188, true}, {65, 0, true},  {65, 65, true},
      {65, 85, true},   {65, 5, false},   {65, 48, false}, {65, 188, false}, {65, 1, false}, {8, 85, true},
  };
  for (const Case& t : cases)
    EXPECT_EQ(fluidCanReplace(t.incoming, t.present), t.replaces) << t.incoming << " into " << t.present;
}

// The yaw is first brought into 0 to 360, and each quadrant includes its lower bound: 45 gives 3,
// 135 gives 2, 225 gives 1 and 315 gives 4. So -45 becomes 315 and stays in 4, while -45.1 becomes
// 314.9 and falls into 1. Values that are not finite give 4.
TEST(YawQuadrant, ReducedModulo360) {
  struct Case {
    float yaw;
    uint8_t q;
  };
  const Case cases[] = {{0, 4},     {44.9f, 4},   {45, 3},   {134.9f, 3}, {135, 2},   {224.9f, 2},
                        {225, 1},   {314.9f, 1},  {315, 4},  {359.9f, 4}, {360, 4},   {-1, 4},
                        {-45, 4},   {-45.1f, 1},  {-90, 1},  {-180, 2},   {810, 3},   {-3600, 4}};
  for (const Case& t : cases) EXPECT_EQ(yawQuadrant(t.yaw), t.q) << t.yaw;
  EXPECT_EQ(yawQuadrant(std::numeric_limits<float>::quiet_NaN()), 4);
  EXPECT_EQ(yawQuadrant(std::numeric_limits<float>::infinity()), 4);
}

// Clicks on block 1 unless told otherwise, so the rules for clicked vertical slabs stay out of
// play. The fixed true matters for doors, where it selects between two families of ids.
uint16_t place(uint16_t id, uint8_t face, uint8_t q, bool upper = false, uint16_t clicked = 1) {
  return placementVariant(id, face, q, upper, clicked, true, kNoYaw);
}

TEST(PlacementVariant, TorchesHangOnTheClickedWall) {
  // Index 0 is the underside of a block, where no torch can be placed, so the answer is 0. A click
  // on face 4, the high x side, gives 18, and supportOffset(18) points back along -x to the
  // clicked block.
  const uint16_t byFace[6] = {0, 21, 19, 20, 18, 17};
  for (uint16_t id = 17; id <= 21; ++id)
    for (uint8_t face = 0; face < 6; ++face) EXPECT_EQ(place(id, face, 4), byFace[face]) << id << " face " << int(face);
  EXPECT_EQ(place(17, 200, 4), 17);  // faces past 5 count as the top
}

TEST(PlacementVariant, StairsByMaterialHalfAndLookDirection) {
  const uint8_t facingOfQuadrant[5] = {0, 3, 1, 2, 0};  // along the look direction
  for (uint16_t material = 0; material < 3; ++material)
    for (uint8_t q = 1; q <= 4; ++q) {
      const uint16_t base = static_cast<uint16_t>(96 + 8 * material);
      const uint16_t f = facingOfQuadrant[q];
      SCOPED_TRACE("material " + std::to_string(material) + " q " + std::to_string(q));
      // The id is the material's first id, plus 4 if upside down, plus the facing; the variant of
      // the held item is dropped. For material 2 and quadrant 2 this gives 112 + 1 = 113 on a top
      // face and 117 under a block. The half requested by upper is set against the expected one in
      // these two lines to show that it is ignored there.
      EXPECT_EQ(place(base + 5, 5, q, true), base + f);      // on a top face: upright
      EXPECT_EQ(place(base + 2, 0, q, false), base + 4 + f);  // under a block: upside down
      EXPECT_EQ(place(base, 2, q, true), base + 4 + f);       // side face: the request decides
      EXPECT_EQ(place(base, 3, q, false), base + f);
    }
  EXPECT_EQ(place(96, 5, 0), 96);  // no quadrant counts as 4
  EXPECT_EQ(place(96, 5, 9), 96);
}

// Each material has a pair of ids, with the even one for the lower half. A top face forces the
// even id and an underside the odd one; upper counts on side faces alone.
TEST(PlacementVariant, SlabsTakeTheirHalfFromTheFace) {
  struct Case {
    uint16_t id;
    uint8_t face;
    bool upper;
    uint16_t placed;
  };
  const Case cases[] = {
      {120, 2, true, 121},  {120, 4, false, 120}, {120, 5, true, 120},  {121, 5, false, 120},
      {120, 0, false, 121}, {121, 0, true, 121},  {123, 1, false, 122}, {122, 3, true, 123},
      {125, 5, true, 124},  {124, 0, false, 125},
  };
  for (const Case& t : cases) EXPECT_EQ(place(t.id, t.face, 4, t.upper), t.placed) << t.id << " face " << int(t.face);
}

TEST(PlacementVariant, VerticalSlabs) {
  // Side faces lay the slab against the clicked block.
  const uint16_t bySide[5] = {0, 128, 126, 129, 127};
  for (uint8_t face = 1; face <= 4; ++face)
    for (uint8_t q = 1; q <= 4; ++q) EXPECT_EQ(place(126, face, q), bySide[face]) << int(face);
  // On another block's top or bottom: along the look, low bit flipped for the lower half.
  struct Look {
    uint8_t q;
    bool upper;
    uint16_t placed;
  };
  // The listed ids belong to the first material, 126 to 129. Item 130 starts the next one, hence
  // the + 4: quadrant 4 with the lower half gives 127 + 4 = 131.
  for (const Look& t : {Look{4, true, 126}, Look{4, false, 127}, Look{2, true, 127}, Look{2, false, 126},
                        Look{3, true, 128}, Look{3, false, 129}, Look{1, true, 129}, Look{1, false, 128}}) {
    EXPECT_EQ(place(130, 5, t.q, t.upper), t.placed + 4) << int(t.q);
    EXPECT_EQ(place(130, 0, t.q, t.upper), t.placed + 4) << int(t.q);
  }
  // Continuing a vertical slab keeps its facing on top, below and within its plane.
  for (uint8_t q = 1; q <= 4; ++q) {
    // The facing comes from the clicked slab and the material from the item: 134 placed under 129,
    // which has facing 3, gives 134 + 3 = 137.
    EXPECT_EQ(place(126, 5, q, false, 128), 128);  // on top of facing 2, whatever the yaw
    EXPECT_EQ(place(134, 0, q, true, 129), 137);
    EXPECT_EQ(place(126, 2, q, false, 128), 128);  // facings 2, 3 lie along faces 2 and 4
    EXPECT_EQ(place(126, 4, q, false, 129), 129);
    EXPECT_EQ(place(126, 1, q, false, 127), 127);  // facings 0, 1 along faces 1 and 3
    EXPECT_EQ(place(130, 3, q, false, 126), 130);
  }
  // Across the plane the side rule applies.
  EXPECT_EQ(place(126, 3, 4, false, 128), 129);
  EXPECT_EQ(place(126, 2, 4, false, 127), 126);
}

// The results fit one formula: add 90 to the yaw, divide by 22.5, round halves away from zero,
// keep the low four bits and add 68. For 11.25 that is 4.5, rounded to 5, so 73; for -101.25 it is
// -0.5, rounded to -1, which wraps to 15 and gives 83.
TEST(PlacementVariant, SignsTurnInSixteenSteps) {
  struct Case {
    float yaw;
    uint16_t placed;
  };
  const Case cases[] = {{0, 72},       {270, 68},     {-90, 68},      {-135, 82},  {90, 76},
                        {11.25f, 73},  {-101.25f, 83}, {-78.75f, 69}, {180, 80},   {3600, 72},
                        {10.0f, 72},   {12.0f, 73}};
  for (const Case& t : cases)
    for (uint16_t id : {68, 75, 83}) EXPECT_EQ(placementVariant(id, 5, 4, false, 1, true, t.yaw), t.placed) << t.yaw;
  EXPECT_EQ(placementVariant(68, 5, 4, false, 1, true, std::numeric_limits<float>::quiet_NaN()), 72);
  // For so large a yaw just the range is checked, because the id must stay within the sixteen
  // signs whatever the remainder is.
  const uint16_t huge = placementVariant(68, 5, 4, false, 1, true, 1e30f);
  EXPECT_TRUE(huge >= 68 && huge <= 83);
}

// Beds and doors face along the look and machines towards the player, which flips the low bit of
// the offset. Quadrant 1 gives bed 200 + 3 = 203 but machine 61 + 2 = 63. Doors start at 209 or at
// 217, depending on the flag that place keeps true.
TEST(PlacementVariant, BedsDoorsAndMachinesByQuadrant) {
  struct Case {
    uint8_t q;
    uint16_t along;   // beds, doors
    uint16_t toward;  // machines
  };
  for (const Case& t : {Case{4, 0, 1}, Case{2, 1, 0}, Case{3, 2, 3}, Case{1, 3, 2}}) {
    SCOPED_TRACE("q " + std::to_string(t.q));
    EXPECT_EQ(place(200, 5, t.q), 200 + t.along);
    EXPECT_EQ(place(206, 2, t.q), 200 + t.along);  // a head item places the foot
    EXPECT_EQ(placementVariant(209, 5, t.q, false, 1, true, kNoYaw), 209 + t.along);
    EXPECT_EQ(placementVariant(238, 5, t.q, false, 1, false, kNoYaw), 217 + t.along);
    EXPECT_EQ(place(61, 3, t.q), 61 + t.toward);
    EXPECT_EQ(place(146, 3, t.q), 61 + t.toward);  // placed unlit
    EXPECT_EQ(place(155, 1, t.q), 149 + t.toward);  // placed inactive
    EXPECT_EQ(place(170, 0, t.q), 167 + t.toward);
  }
}

// Logs turn by axis: 6 for top and bottom, 26 for the x sides, 27 for the z sides. The plain ids
// are tried with a quadrant and upper set, and must ignore both.
TEST(PlacementVariant, LogsDirecaAndPlainBlocksByFace) {
  const uint16_t logs[6] = {6, 27, 26, 27, 26, 6};
  const uint16_t direca[6] = {34, 38, 30, 36, 28, 32};
  for (uint8_t face = 0; face < 6; ++face) {
    for (uint16_t id : {6, 26, 27}) EXPECT_EQ(place(id, face, 3), logs[face]);
    for (uint16_t id : {28, 29, 35, 39}) EXPECT_EQ(place(id, face, 3), direca[face]);
    for (uint16_t id : {1, 8, 14, 48, 138, 199, 249}) EXPECT_EQ(place(id, face, 2, true), id);
  }
}

// Two slabs of one material merge whichever half or facing each has, so 120 on 120 works like 120
// on 121. A result of 0 means no merge, as for a flat slab with a vertical one.
TEST(MergeSlabs, SameFamilyAndMaterialOnly) {
  struct Case {
    uint16_t placed, present, merged;
  };
  const Case cases[] = {
      {120, 121, 138}, {120, 120, 138}, {123, 122, 139}, {125, 124, 140}, {120, 123, 0},
      {120, 124, 0},   {126, 120, 0},   {120, 126, 0},   {126, 129, 141}, {131, 133, 142},
      {137, 134, 143}, {126, 130, 0},   {120, 138, 0},   {120, 1, 0},     {96, 96, 0},
  };
  for (const Case& t : cases) EXPECT_EQ(mergeSlabs(t.placed, t.present), t.merged) << t.placed << " on " << t.present;
}

TEST(BlockEntities, MachinesAndChests) {
  for (uint16_t id = 0; id < 300; ++id) {
    const bool expected = id == 8 || (id >= 61 && id <= 64) || (id >= 144 && id <= 147) ||
                          (id >= 149 && id <= 156) || (id >= 167 && id <= 170);
    EXPECT_EQ(hasBlockEntity(id), expected) << id;
  }
}

// The offset leads from a block to the neighbour that holds it, and zero means it needs none.
// needsSupport has to agree with that for each id, and a supporter is exactly one step away along
// one axis.
TEST(Support, EveryBlockThatNeedsSupportPointsAtItsSupporter) {
  for (uint16_t id = 0; id < 260; ++id) {
    const core::IVec3 o = supportOffset(id);
    const bool none = o == core::IVec3{0, 0, 0};
    EXPECT_EQ(needsSupport(id), !none) << id;
    if (!none) {
      EXPECT_EQ(std::abs(o.x) + std::abs(o.y) + std::abs(o.z), 1) << id;
    }
  }
  for (uint16_t id : {17, 68, 83, 85, 86, 93, 171, 172, 199, 241, 248})
    EXPECT_EQ(supportOffset(id), (core::IVec3{0, -1, 0})) << id;
  EXPECT_EQ(supportOffset(18), (core::IVec3{-1, 0, 0}));
  EXPECT_EQ(supportOffset(19), (core::IVec3{1, 0, 0}));
  EXPECT_EQ(supportOffset(20), (core::IVec3{0, 0, -1}));
  EXPECT_EQ(supportOffset(21), (core::IVec3{0, 0, 1}));
  EXPECT_EQ(supportOffset(209), (core::IVec3{0, 1, 0}));
  EXPECT_EQ(supportOffset(224), (core::IVec3{0, 1, 0}));
  EXPECT_EQ(supportOffset(225), (core::IVec3{0, -1, 0}));
  EXPECT_EQ(supportOffset(200), (core::IVec3{1, 0, 0}));
  EXPECT_EQ(supportOffset(201), (core::IVec3{-1, 0, 0}));
  EXPECT_EQ(supportOffset(202), (core::IVec3{0, 0, 1}));
  EXPECT_EQ(supportOffset(203), (core::IVec3{0, 0, -1}));
  // The two halves of a bed point at each other.
  for (uint16_t foot = 200; foot <= 203; ++foot) {
    const core::IVec3 a = supportOffset(foot), b = supportOffset(static_cast<uint16_t>(foot + 4));
    EXPECT_EQ(a, (core::IVec3{-b.x, -b.y, -b.z})) << foot;
  }
}

// A bed's head is its foot plus 4 and a door's other half is 16 away, so 213 accepts 229 and
// nothing else, not even another variant of the same door. Since the halves hold each other,
// neither can stand alone.
TEST(Support, BedsAndDoorsNeedExactlyTheirOtherHalf) {
  struct Case {
    uint16_t id, partner;
  };
  const Case cases[] = {{209, 225}, {225, 209}, {224, 240}, {240, 224}, {213, 229},
                        {201, 205}, {205, 201}, {200, 204}, {207, 203}};
  for (const Case& t : cases)
    for (uint16_t supporter = 0; supporter < 300; ++supporter)
      EXPECT_EQ(isSupportedBy(t.id, supporter), supporter == t.partner) << t.id << " on " << supporter;
}

// The stair ids follow the layout used for placing: 100 is 96 + 4 and 119 is 112 + 7, both upside
// down with a full top, while 96 and 112 stand upright and hold no torch.
TEST(Support, WhatHoldsPlantsPilesTorchesAndSigns) {
  struct Case {
    uint16_t id, supporter;
    bool held;
  };
  const Case cases[] = {
      // Foliage and saplings on soil; crops only on tilled dirt.
      {85, 2, true}, {85, 3, true}, {85, 94, true}, {199, 95, true}, {199, 1, false}, {85, 9, false},
      {86, 95, true}, {93, 3, false}, {241, 95, true}, {248, 2, false},
      // Piles stack only on the high pile; otherwise on full faces.
      {171, 172, true}, {172, 172, true}, {171, 171, false}, {172, 171, false}, {171, 1, true},
      {171, 121, true}, {171, 120, false}, {171, 0, false},
      // Standing torches and signs: full blocks, top slabs and upside-down stairs.
      {17, 1, true}, {17, 157, true}, {17, 7, true}, {17, 138, true}, {17, 143, true}, {17, 61, true},
      {17, 121, true}, {17, 120, false}, {17, 100, true}, {17, 96, false}, {17, 119, true}, {17, 112, false},
      {72, 125, true}, {72, 124, false}, {17, 0, false}, {17, 5, false}, {17, 48, false}, {17, 17, false},
      {17, 199, false}, {17, 85, false}, {17, 200, false}, {17, 209, false}, {17, 171, false}, {17, 65, false},
      // Wall torches on vertical slabs: only the full side facing the torch holds.
      {18, 128, true}, {18, 129, false}, {18, 126, false}, {19, 129, true}, {19, 128, false},
      {20, 126, true}, {20, 127, false}, {21, 127, true}, {21, 126, false}, {18, 1, true},
      {18, 120, false}, {18, 121, false}, {18, 138, true},
  };
  for (const Case& t : cases) EXPECT_EQ(isSupportedBy(t.id, t.supporter), t.held) << t.id << " on " << t.supporter;
}

// This is stricter than being able to hold something: 125 carries a sign and 119 a torch in the
// table above, yet neither is a full support. Merged slabs such as 138 are.
TEST(Support, FullSupportBlocks) {
  for (uint16_t id : {0, 5, 40, 46, 48, 55, 188, 195, 199, 200, 207, 65, 85, 17, 21, 68, 83, 86, 93, 96, 119,
                      120, 125, 126, 137, 209, 240, 241, 248, 171, 172})
    EXPECT_FALSE(isFullSupport(id)) << id;
  for (uint16_t id : {1, 2, 7, 8, 47, 61, 138, 140, 141, 143, 144, 149, 157, 158, 173, 196, 197, 208, 249})
    EXPECT_TRUE(isFullSupport(id)) << id;
}

}  // namespace
}  // namespace world
