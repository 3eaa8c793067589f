// Interface requests taken from the bridge and turned into client messages, and the
// inventory view posted back.

#include <memory>

#include "client/render_bridge.h"
#include "net/client_messages.h"
#include "tests/support/client_session.h"
#include "world/recipes.h"

namespace {

using net::ClientMsgId;

// Each test fills the bridge or the dispatch state, runs one client iteration and then reads what
// the session recorded in sent. That list keeps growing until a test clears it.
class UiRequests : public testsupport::ClientSession {
 protected:
  // Replaces every slot with an empty one, so nothing from an earlier container survives a second
  // call. Kind and slot count are set independently, which lets a test pair a kind with a count
  // that does not fit it.
  static void openContainer(uint8_t kind, size_t slots) {
    client::DispatchState& s = client::dispatchState();
    s.openContainerKind = kind;
    s.containerSlots.assign(slots, world::ItemSlot{});
  }
  // The start value 255 is neither flag, so a body that fails to parse cannot pass for 0 or 1.
  uint8_t craftFlag(const testsupport::SentMessage& m) {
    world::ByteReader r = m.body();
    uint8_t v = 255;
    EXPECT_TRUE(net::readByteMessage(r, v));
    return v;
  }
};

// The result slot is the one after the grid: slot 4 for kind 0, slot 16 for kind 1. There action 2
// sends flag 1, actions 0 and 1 send flag 0, and the other tested actions send nothing. A click on
// another slot, or on slot 4 of kind 2, stays an ordinary SlotClick.
TEST_F(UiRequests, TheCraftingResultSlotTakesTheResult) {
  struct Case {
    uint8_t kind;
    uint16_t slot;
    uint8_t action;
    int expect;  // -1 nothing sent, 0 or 1 TakeCraftResult with that flag, 2 SlotClick
  };
  const Case cases[] = {
      {0, 4, 2, 1},  {0, 4, 0, 0},  {0, 4, 1, 0},  {0, 4, 3, -1}, {0, 4, 7, -1}, {0, 4, 8, -1},
      {0, 3, 2, 2},  {1, 16, 2, 1}, {1, 4, 2, 2},  {2, 4, 2, 2},  {0, 16, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " slot " << c.slot << " action " << int(c.action));
    // 5 is four grid cells plus the result, 17 is sixteen plus the result. In the row {0, 16, 2,
    // 2} slot 16 therefore lies past the container, and the click still goes out unchanged.
    openContainer(c.kind, c.kind == 0 ? 5 : c.kind == 1 ? 17 : 27);
    sent.clear();
    bridge->pushSlotClick(c.slot, c.action, 3);
    iterate(0);
    if (c.expect < 0) {
      EXPECT_TRUE(sent.empty());
    } else if (c.expect < 2) {
      ASSERT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::TakeCraftResult)});
      EXPECT_EQ(craftFlag(sent[0]), c.expect);
    } else {
      ASSERT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::SlotClick)});
      world::ByteReader r = sent[0].body();
      net::SlotClickMessage m;
      ASSERT_TRUE(net::readSlotClick(r, m));
      EXPECT_EQ(m.slot, c.slot);
      EXPECT_EQ(m.action, c.action);
    }
  }
  // Without a container open, the crafting rule does not apply to slot 4.
  client::dispatchState().containerSlots.clear();
  // Kind 0 is also the kind of the small crafting grid, so only the empty slot list can show that
  // no container is open.
  client::dispatchState().openContainerKind = 0;
  sent.clear();
  bridge->pushSlotClick(4, 2, 0);
  iterate(0);
  EXPECT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::SlotClick)});
}

TEST_F(UiRequests, RequestsLeaveInTheirFixedOrder) {
  openContainer(5, 3);
  // A respawn request is sent only while the local player is dead; without this line Respawn would
  // be missing from the list below.
  client::dispatchState().localPlayerDead = 1;
  // Posted in the reverse of the order they leave in.
  client::SignEditRequest edit;
  edit.x = 1, edit.y = 2, edit.z = 3;
  std::snprintf(edit.lines[0], sizeof edit.lines[0], "hello");
  bridge->postSignEdit(edit);
  bridge->postChatInput("first");
  bridge->postChatInput("second");
  const uint16_t drag[3] = {5, 6, 7};
  bridge->postSlotDrag(drag, 3);
  bridge->pushSlotClick(9, 0, 0);
  bridge->respawnRequest.set(1);
  const uint8_t cells[16] = {1, 2};
  // Two requests with different flags, so the check of a[1] also proves that casts leave in the
  // order they were posted and that the second does not overwrite the first.
  bridge->postSmelteryRequest(cells, 1);
  bridge->postSmelteryRequest(cells, 0);
  bridge->containerButtonRequest.set(2);
  iterate(0);
  EXPECT_EQ(actionIds(),
            (std::vector<uint16_t>{idOf(ClientMsgId::PickMoltenLayer), idOf(ClientMsgId::CastRequest),
                                   idOf(ClientMsgId::CastRequest), idOf(ClientMsgId::Respawn),
                                   idOf(ClientMsgId::SlotClick), idOf(ClientMsgId::SlotDrag),
                                   idOf(ClientMsgId::ChatMessage), idOf(ClientMsgId::ChatMessage),
                                   idOf(ClientMsgId::SignEdit)}));
  const auto a = actions();
  world::ByteReader cast = a[1].body();
  net::CastRequestMessage c;
  ASSERT_TRUE(net::readCastRequest(cast, c));
  EXPECT_TRUE(c.flag);
  EXPECT_EQ(c.cells[1], 2);
  world::ByteReader chat = a[6].body();
  std::string text;
  ASSERT_TRUE(net::readChatMessage(chat, text));
  EXPECT_EQ(text, "first");
  world::ByteReader sign = a[8].body();
  world::SignEdit se;
  ASSERT_TRUE(net::readSignEdit(sign, se));
  EXPECT_STREQ(se.text.lines[0], "hello");
  // Everything was consumed: the next iteration sends nothing.
  sent.clear();
  iterate(0);
  EXPECT_TRUE(sent.empty());
  // -1 marks that no button request is pending.
  EXPECT_EQ(bridge->containerButtonRequest.get(), -1);
}

TEST_F(UiRequests, RequestsThatDoNotMatchTheOpenContainerAreDropped) {
  const uint8_t cells[16] = {};
  // A layer pick or a cast without a smeltery view; a layer index past the list; a
  // respawn while alive.
  openContainer(0, 5);
  bridge->containerButtonRequest.set(1);
  bridge->postSmelteryRequest(cells, 0);
  bridge->respawnRequest.set(1);
  iterate(0);
  // Kind 4 takes a layer pick but no cast. Its highest accepted index is 10, as the two picks
  // below show, and that limit does not come from the slot count of 3.
  openContainer(4, 3);
  bridge->containerButtonRequest.set(11);
  bridge->postSmelteryRequest(cells, 0);
  iterate(0);
  // Nothing clears sent between the two iterations, so this one check covers both.
  EXPECT_TRUE(sent.empty());
  bridge->containerButtonRequest.set(10);
  iterate(0);
  EXPECT_EQ(actionIds(), std::vector<uint16_t>{idOf(ClientMsgId::PickMoltenLayer)});
}

TEST_F(UiRequests, TheInventoryViewShowsTheCraftingResultAndCutsAtItsCapacity) {
  auto view = std::make_unique<client::InventoryView>();
  give(0, 14, 3);
  // A 4 x 4 crafting view: the result of its grid appears in slot 16.
  openContainer(1, 17);
  client::DispatchState& s = client::dispatchState();
  s.containerSlots[0] = {6, 1, 0};
  const uint32_t match = world::matchRecipe(s.containerSlots.data(), 4);
  ASSERT_NE(match, 0u) << "a log makes planks";
  client::publishInventoryView(*bridge);
  bridge->takeInventoryView(*view);
  EXPECT_EQ(view->slots[16], (world::ItemSlot{world::recipeResultItem(match), world::recipeResultCount(match), 0}));
  // Container slots come first, then 36 inventory slots, then 4 for armour: 57 in all.
  EXPECT_EQ(view->slotCount, 17 + 36 + 4);
  EXPECT_EQ(view->containerSlotCount, 17);
  EXPECT_EQ(view->slots[17], (world::ItemSlot{14, 3, 0})) << "the inventory follows the container";

  // Any other slot count computes no result.
  openContainer(1, 16);
  // The same log as before, but with 16 slots index 16 is already the first inventory slot. A
  // result written there would hide the stack of item 14.
  s.containerSlots[0] = {6, 1, 0};
  client::publishInventoryView(*bridge);
  bridge->takeInventoryView(*view);
  EXPECT_EQ(view->slots[16], (world::ItemSlot{14, 3, 0}));

  // 1,300 container slots leave room for the inventory but for no armour.
  openContainer(2, 1300);
  s.wornArmour[0] = {350, 1, 0};
  client::publishInventoryView(*bridge);
  bridge->takeInventoryView(*view);
  // 1300 + 36 = 1336; the four armour slots that would make 1340 are cut.
  EXPECT_EQ(view->slotCount, 1336);
  EXPECT_EQ(view->slots[1300], (world::ItemSlot{14, 3, 0}));

  // Without an inventory nothing is posted.
  home().inventoryPool.remove(kLocal);
  openContainer(2, 3);
  client::publishInventoryView(*bridge);
  bridge->takeInventoryView(*view);
  // A view of the 3-slot container would have changed the count, so 1336 shows that the earlier
  // view still stands.
  EXPECT_EQ(view->slotCount, 1336);
}

}  // namespace
