// Two bots on one server in this process: what one does, the other sees; what the
// server refuses, the bot is told and nothing changes; a restart keeps each where it was.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "net/client_messages.h"
#include "net/message_ids.h"
#include "server/region_tick.h"
#include "world/recipes.h"
#include "server/server.h"
#include "tests/bot/two_bots.h"

namespace {

using bot::Bot;
using bot::RefusalKind;

constexpr uint16_t kChest = 8;

// Each bot sees the other before a test starts.
class TwoBots : public bottest::TwoBotGame {
 protected:
  TwoBots() : TwoBotGame(true) {}
};

TEST_F(TwoBots, EachSeesTheOtherWalk) {
  EXPECT_EQ(a->players().size(), 2u);
  EXPECT_EQ(b->players().at(a->entityId()), "alice");
  for (Bot* mover : {a.get(), b.get()}) {
    Bot* watcher = mover == a.get() ? b.get() : a.get();
    const uint64_t movesBefore = watcher->entity(mover->entityId())->moves;
    const core::Vec3 start = mover->position();
    mover->walk({1, 0, 0.5f});
    ticks(30);
    mover->stop();
    // The watcher's copy comes to rest where the mover's own prediction stands.
    ASSERT_TRUE(run([&] {
      const core::Vec3 seen = watcher->entity(mover->entityId())->position, own = mover->position();
      return std::fabs(seen.x - own.x) < 0.05f && std::fabs(seen.z - own.z) < 0.05f;
    })) << "seen x " << watcher->entity(mover->entityId())->position.x << ", own x " << mover->position().x;
    EXPECT_GT(mover->position().x - start.x, 3.0f) << start.x << " " << start.y << " " << start.z << " -> " << mover->position().y;
    EXPECT_GT(watcher->entity(mover->entityId())->moves, movesBefore);
  }
  EXPECT_TRUE(a->refusals().empty());
  EXPECT_TRUE(b->refusals().empty());
}

TEST_F(TwoBots, APlacedBlockAppearsForTheOtherWithTheSameId) {
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 at{f.x + 2, f.y, f.z};
  ASSERT_EQ(a->blockAt(at), 0);
  const uint16_t item = a->inventory().slots[0].item;  // a block of the starting kit
  ASSERT_NE(item, 0);
  const uint16_t held = count(*a, item);
  a->placeBlock(at, 0, 1);
  // The placer shows its block before the server's answer, as the game's client does.
  EXPECT_EQ(a->blockAt(at), item);
  EXPECT_EQ(a->editsUnanswered(), 1u);
  // Each bot reads its own link: wait for both to hear of the block.
  ASSERT_TRUE(run([&] {
    return b->blockAt(at) != 0 && a->editsUnanswered() == 0 && a->blockAt(at) == item && count(*a, item) == held - 1;
  }));
  EXPECT_EQ(b->blockAt(at), item);
  EXPECT_EQ(a->blockAt(at), item);
  EXPECT_TRUE(a->refusals().empty());
}

TEST_F(TwoBots, DiggingTakesTheMeasuredTimeAndTheOtherSeesTheBreak) {
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 at{f.x + 1, f.y - 1, f.z + 1};  // the ground beside it
  const uint16_t was = a->blockAt(at);
  ASSERT_NE(was, 0) << f.x << " " << f.y << " " << f.z << " chunk " << a->hasChunk({at.x >> 4, at.y >> 4, at.z >> 4})
                    << " pos y " << a->position().y;
  // The other has that ground too (a block of a chunk not yet streamed reads as air).
  ASSERT_TRUE(run([&] { return b->blockAt(at) == was; })) << b->blockAt(at);
  a->dig(at, 5);  // an empty slot: by hand
  ASSERT_TRUE(run([&] { return !a->digging() && a->blockAt(at) == 0 && b->blockAt(at) == 0; }))
      << a->blockAt(at) << " / " << b->blockAt(at);
  EXPECT_TRUE(a->refusals().empty());
}

TEST_F(TwoBots, AChestMovedByOneShowsInTheOthersOpenView) {
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 chest{f.x, f.y, f.z + 2};
  a->placeBlock(chest, 1, 1);
  ASSERT_TRUE(run([&] { return b->blockAt(chest) == kChest; }));
  a->useBlock(chest, 0);
  b->useBlock(chest, 0);
  auto chestOpen = [](const Bot& x) { return x.openContainer() && x.openContainer()->kind != 0; };
  ASSERT_TRUE(run([&] { return chestOpen(*a) && chestOpen(*b); }));
  const uint16_t split = a->openContainer()->split;
  const uint16_t item = a->inventory().slots[0].item;
  ASSERT_NE(item, 0);
  // Shift-click alice's first stack (inventory slot 0) into the chest.
  a->slotClick(split, 2);
  // Bob's view and alice's own come on two links: wait for both.
  ASSERT_TRUE(run([&] {
    const auto& v = b->openContainer();
    for (uint16_t i = 0; v && i < split; ++i)
      if (v->slots[i].item == item) return count(*a, item) == 0;
    return false;
  }));
  a->closeContainer();
  b->closeContainer();
  ticks(5);
  EXPECT_TRUE(a->refusals().empty());
}

TEST_F(TwoBots, AChatLineReachesBoth) {
  a->chat("hello from alice");
  ASSERT_TRUE(run([&] { return a->heard("hello from alice") && b->heard("hello from alice"); }));
  EXPECT_EQ(b->chat().back().name, "alice");
  // A line longer than 256 bytes arrives cut to them.
  const std::string longLine(300, 'x');
  b->chat(longLine);
  ASSERT_TRUE(run([&] { return a->heard(std::string(256, 'x')); }));
  EXPECT_EQ(a->chat().back().text.size(), 256u);
}

TEST_F(TwoBots, RefusalsAreToldToTheBotAndChangeNothing) {
  const core::IVec3 f = feetBlock(*a);
  const core::Vec3 before = a->position();
  // A move through the ground to far away: put back where it stood.
  a->reportPosition({before.x + 6, before.y - 3, before.z});
  ASSERT_TRUE(run([&] { return a->refusalCount(RefusalKind::Position) == 1; }));
  EXPECT_NEAR(a->position().x, before.x, 0.05f);
  EXPECT_NEAR(a->position().y, before.y, 0.05f);

  // A dig faster than the block's time: the block stays, for both.
  const core::IVec3 ground{f.x - 1, f.y - 1, f.z};
  const uint16_t was = a->blockAt(ground);
  a->dig(ground, 5, 1);
  ASSERT_TRUE(run([&] { return a->refusalCount(RefusalKind::Block) == 1; }));
  EXPECT_EQ(a->blockAt(ground), was);
  EXPECT_EQ(b->blockAt(ground), was);

  // A place beyond reach: nothing placed, nothing spent.
  const uint16_t kit = a->inventory().slots[0].item;
  const uint16_t stones = count(*a, kit);
  const core::IVec3 far{f.x + 14, f.y, f.z};
  a->placeBlock(far, 0, 1);
  ASSERT_TRUE(run([&] { return a->refusalCount(RefusalKind::Block) == 2; }));
  ticks(10);
  EXPECT_EQ(a->blockAt(far), 0);
  EXPECT_EQ(b->blockAt(far), 0);
  EXPECT_EQ(count(*a, kit), stones);

  // A click on a slot the view does not have: the view sent again unchanged.
  a->slotClick(5000, 0);
  ASSERT_TRUE(run([&] { return a->refusalCount(RefusalKind::Container) == 1; }));
  EXPECT_EQ(count(*a, kit), stones);

  // A chat line beyond the string limit is dropped whole; the connection lives on.
  a->chat(std::string(70000, 'y'));
  ticks(15);
  EXPECT_FALSE(b->heard("yyyy"));
  a->chat("still here");
  ASSERT_TRUE(run([&] { return b->heard("still here"); }));
  EXPECT_FALSE(a->disconnected());
  EXPECT_TRUE(b->refusals().empty());
}

TEST_F(TwoBots, AMalformedPacketIsDroppedAndTheConnectionLivesOn) {
  testing::internal::CaptureStderr();
  // A slot click cut after its mask, and an id no client message has.
  a->sendRaw({static_cast<uint8_t>(net::ClientMsgId::SlotClick), 0, 3, 0});
  a->sendRaw({0xFF, 0x7F});
  ticks(20);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid packet!"), std::string::npos) << err;
  a->chat("after the bad packet");
  ASSERT_TRUE(run([&] { return b->heard("after the bad packet"); }));
  EXPECT_FALSE(a->disconnected());
  EXPECT_FALSE(a->kickReason().has_value());
}

TEST_F(TwoBots, ARespawnComesBackAtTheSpawnWithFullHealth) {
  const core::Vec3 spawn = a->position();  // a new player joins on the spawn column
  net::Bytes respawn;
  net::writeRespawn(respawn);
  // Alive: refused, nothing moves.
  const size_t placedBefore = a->refusalCount(RefusalKind::Position);
  a->send(respawn);
  ticks(10);
  EXPECT_EQ(a->refusalCount(RefusalKind::Position), placedBefore);

  a->walk({1, 0, 0});
  ticks(20);
  a->stop();
  ASSERT_TRUE(run([&] { return a->onGround() && a->position().x - spawn.x > 2.5f; }));
  // Bob strikes until alice is dead (two half hearts a hit out of thirty), then she asks.
  net::Bytes hit;
  net::writeAttackEntity(a->entityId(), a->regionKey(), hit);
  for (int i = 0; i < 16; ++i) {
    b->send(hit);
    ticks(1);
  }
  ticks(5);
  a->send(respawn);
  ASSERT_TRUE(run([&] {
    return a->refusalCount(RefusalKind::Position) > placedBefore && std::fabs(a->position().x - spawn.x) < 0.05f;
  })) << "at " << a->position().x << ", spawn " << spawn.x;
  EXPECT_NEAR(a->position().z, spawn.z, 0.05f);
  EXPECT_NEAR(a->position().y, spawn.y, 0.05f);
  EXPECT_EQ(a->status().health, 30);
  // Bob sees her back at the spawn.
  ASSERT_TRUE(run([&] { return std::fabs(b->entity(a->entityId())->position.x - spawn.x) < 0.05f; }));
}

TEST_F(TwoBots, AThrownItemFliesTheWayTheClientThrewIt) {
  const core::Vec3 from = a->position();
  const uint16_t kit = a->inventory().slots[0].item;
  const uint16_t had = count(*a, kit);
  net::Bytes drop;
  // A throw along +z, and one with a velocity no client sends (cut to a unit throw).
  net::writeDropItem(0, 1, {0, 0, 1}, drop);
  a->send(drop);
  net::writeDropItem(0, 1, {0, 0, 1e9f}, drop);
  a->send(drop);
  auto items = [&] {
    std::vector<const bot::SeenEntity*> out;
    for (const auto& [id, e] : b->entities())
      if (e.record.itemId == kit && id != a->entityId()) out.push_back(&e);
    return out;
  };
  // On a slow machine the two may have come to rest together and merged into one stack.
  ASSERT_TRUE(run([&] { return !items().empty() && count(*a, kit) == had - 2; }, 30000));
  // Both land ahead along +z, the second no farther than a unit throw.
  ticks(45);
  for (const bot::SeenEntity* e : items()) {
    EXPECT_GT(e->position.z - from.z, 1.0f);
    EXPECT_LT(e->position.z - from.z, 6.0f);
    EXPECT_NEAR(e->position.x, std::floor(from.x) + 0.5f, 0.3f);
  }
}

TEST_F(TwoBots, BoardingAndLeavingABoat) {
  const core::Vec3 p = a->position();
  const world::RegionKey key = a->regionKey();
  uint64_t boat = 0;
  core::Vec3 boatAt;
  ASSERT_TRUE(onRegion(key, [&](world::Region& r, server::RegionState&) {
    boat = server::nextServerEntityId();
    boatAt = {std::floor(p.x) + 2.5f - float(r.baseX()), p.y - float(r.baseY()), std::floor(p.z) + 0.5f - float(r.baseZ())};
    r.positionPool.emplace(boat, world::makePosition(boatAt.x, boatAt.y, boatAt.z));
    r.velocityPool.emplace(boat, world::Velocity{});
    r.orientationPool.emplace(boat, world::Orientation{});
    r.entityTypePool.emplace(boat, world::EntityType{world::kEntityBoat});
    r.boatStatePool.emplace(boat, world::BoatState{});
  }));
  ASSERT_TRUE(run([&] { return b->entity(boat) != nullptr; }));
  auto ridingOf = [&](uint64_t e) {
    world::Riding out{};
    EXPECT_TRUE(onRegion(key, [&](world::Region& r, server::RegionState&) {
      if (const world::Riding* rd = r.ridingPool.find(e)) out = *rd;
    }));
    return out;
  };
  net::Bytes ride;
  // A player is no boat: refused, nobody rides.
  net::writeRideEntity(b->entityId(), ride);
  a->send(ride);
  ticks(5);
  EXPECT_EQ(ridingOf(a->entityId()).other, 0u);

  net::writeRideEntity(boat, ride);
  a->send(ride);
  ASSERT_TRUE(run([&] { return ridingOf(a->entityId()).other == boat; }));
  const world::Riding vehicle = ridingOf(boat);
  EXPECT_EQ(vehicle.isVehicle, 1);
  EXPECT_EQ(vehicle.other, a->entityId());
  // Bob sees alice in the driver's seat.
  ASSERT_TRUE(run([&] {
    const bot::SeenEntity* seen = b->entity(a->entityId());
    return seen && std::fabs(seen->position.x - b->entity(boat)->position.x) < 0.3f &&
           std::fabs(seen->position.z - b->entity(boat)->position.z) < 0.3f;
  }));
  // Bob takes the passenger seat.
  b->send(ride);
  ASSERT_TRUE(run([&] { return ridingOf(b->entityId()).other == boat; }));
  EXPECT_EQ(ridingOf(b->entityId()).seat, 1);

  // The same message again: off the boat, put down above it and told so.
  const size_t placedBefore = a->refusalCount(RefusalKind::Position);
  a->send(ride);
  ASSERT_TRUE(run([&] { return ridingOf(a->entityId()).other == 0 && a->refusalCount(RefusalKind::Position) > placedBefore; }));
  EXPECT_EQ(ridingOf(boat).other, 0u);
  EXPECT_EQ(ridingOf(b->entityId()).other, boat);
}

TEST_F(TwoBots, ACraftingTableCraftsOnItsFourByFourGrid) {
  constexpr uint16_t kPlanks = 14, kTable = 13;
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 table{f.x + 2, f.y, f.z};
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    r.setBlock(table.x, table.y, table.z, kTable);
    r.inventoryPool.get(a->entityId()).container.slots[5] = {kPlanks, 9, 0};
  }));
  a->useBlock(table, 0);
  ASSERT_TRUE(run([&] { return a->openContainer() && a->openContainer()->kind == 1; }));
  const uint16_t split = a->openContainer()->split;
  EXPECT_EQ(split, 17);
  // The eight planks of a ring on the 3 x 3 corner of the grid: more than a 2 x 2 holds.
  const std::vector<uint16_t> ring{0, 1, 2, 4, 6, 8, 9, 10};
  world::ItemSlot grid[16] = {};
  for (uint16_t c : ring) grid[c] = {kPlanks, 1, 0};
  const uint32_t match = world::matchRecipe(grid, 4);
  ASSERT_NE(match, 0u);
  a->slotClick(uint16_t(split + 5), 0);  // the planks onto the pointer
  ASSERT_TRUE(run([&] { return a->openContainer()->cursor.count == 9; }));
  net::Bytes drag;
  net::writeSlotDrag(ring, ring.size(), drag);
  a->send(drag);
  ASSERT_TRUE(run([&] { return a->openContainer()->slots[16].item == world::recipeResultItem(match); }));
  for (uint16_t c : ring) EXPECT_EQ(a->openContainer()->slots[c].item, kPlanks) << c;
  // The result slot is no slot to click; TakeCraftResult takes it into the inventory.
  const size_t refusedViews = a->refusalCount(RefusalKind::Container);
  a->slotClick(16, 0);
  ASSERT_TRUE(run([&] { return a->refusalCount(RefusalKind::Container) > refusedViews; }));
  const uint16_t before = count(*a, world::recipeResultItem(match));
  net::Bytes take;
  net::writeTakeCraftResult(1, take);
  a->send(take);
  ASSERT_TRUE(run([&] { return count(*a, world::recipeResultItem(match)) == before + world::recipeResultCount(match); }));
  EXPECT_EQ(a->openContainer()->slots[0].item, 0);
  // The plank left on the pointer goes back to the inventory on closing.
  a->closeContainer();
  ASSERT_TRUE(run([&] { return count(*a, kPlanks) == 1; }));
}

TEST(BotRestart, EachBotIsBackWhereItStoodWithItsInventory) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  core::Vec3 where[2];
  uint16_t stones = 0, kit = 0;
  {
    auto a = game.bot("alice"), b = game.bot("bob");
    ASSERT_TRUE(game.join({a.get(), b.get()}));
    ASSERT_TRUE(game.run([&] { return a->columnsAround(1) && b->columnsAround(1) && a->inventoryKnown(); },
                         {a.get(), b.get()}, 15000));
    a->walk({1, 0, 0});
    b->walk({0, 0, -1});
    game.ticks({a.get(), b.get()}, 25);
    a->stop();
    b->stop();
    game.ticks({a.get(), b.get()}, 10);
    // Alice spends three blocks of her kit.
    kit = a->inventory().slots[0].item;
    const uint16_t had = a->inventory().slots[0].count;
    const core::Vec3 p = a->position();
    for (int i = 0; i < 3; ++i) a->placeBlock({int32_t(std::floor(p.x)) + 2, int32_t(std::floor(p.y)) + i, int32_t(std::floor(p.z))}, 0, 1);
    ASSERT_TRUE(game.run([&] { return a->inventory().slots[0].count == had - 3; }, {a.get(), b.get()}));
    stones = a->inventory().slots[0].count;
    where[0] = a->position();
    where[1] = b->position();
    EXPECT_TRUE(a->refusals().empty());
    EXPECT_TRUE(b->refusals().empty());
  }
  ASSERT_TRUE(game.restart());
  auto a = game.bot("alice"), b = game.bot("bob");
  ASSERT_TRUE(game.join({a.get(), b.get()}));
  ASSERT_TRUE(game.run([&] { return a->inventoryKnown() && b->inventoryKnown(); }, {a.get(), b.get()}));
  EXPECT_NEAR(a->position().x, where[0].x, 0.05f);
  EXPECT_NEAR(a->position().y, where[0].y, 0.05f);
  EXPECT_NEAR(a->position().z, where[0].z, 0.05f);
  EXPECT_NEAR(b->position().x, where[1].x, 0.05f);
  EXPECT_NEAR(b->position().z, where[1].z, 0.05f);
  EXPECT_EQ(a->inventory().slots[0].item, kit);
  EXPECT_EQ(a->inventory().slots[0].count, stones);
  EXPECT_EQ(a->inventory().slots[1].item, kChest);
}

}  // namespace
