/*
 * Checks the bridge through which the logic thread and the render side exchange state. Single
 * values are set and read directly, requests are taken by exchange, and texts, queues and larger
 * states go through mailboxes that clamp oversized input. Chunk changes are staged into a bounded
 * ring and merge in a pending list while it is full; draining moves them into the renderer's
 * tables. Frames are written to a back slot and become visible with a flip, after which the front
 * slot is copied. The last test runs both sides at once and checks that no frame is mixed and no
 * final chunk change is lost.
 */
#include "client/render_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "world/probes.h"

namespace {

using client::RenderBridge;

TEST(RenderBridge, FreshBridgeHoldsItsStartingValues) {
  auto b = std::make_unique<RenderBridge>();
  EXPECT_EQ(b->timeOfDay.get(), 210.0f);
  EXPECT_EQ(b->mouseSensitivity.get(), 1.0f);
  EXPECT_EQ(b->lookPitch(), 0.0f);
  EXPECT_EQ(b->lookYaw(), 90.0f);
  EXPECT_EQ(b->health.get(), 30);
  // The idle value is -1 and not 0, which leaves 0 free to be a real button number.
  EXPECT_EQ(b->containerButtonRequest.get(), -1);
  EXPECT_EQ(b->fovFactor.get(), 1.0f);
  EXPECT_EQ(b->onGround.get(), 1);
  EXPECT_EQ(b->hotbarSlot.get(), 0);
  EXPECT_EQ(b->swingCounter.get(), 0u);
  EXPECT_EQ(b->session(), client::SessionState::LoginForm);
  EXPECT_EQ(b->windVersion(), 0u);
  // Starts with a character in it, so the check fails unless the copy writes a terminator even for
  // an empty text.
  char status[8] = {'x'};
  b->copyStatusText(status, sizeof status);
  EXPECT_STREQ(status, "");
  client::PlayerListView players;
  b->copyPlayerList(players);
  EXPECT_EQ(players.count, 0);
  client::FrameSnapshot copy;
  b->copyFrontSlot(copy);
  // Before the first flip the front slot can be copied but is marked as unpublished; readers have
  // to look at this flag before using the rest.
  EXPECT_EQ(copy.published, 0);
  EXPECT_TRUE(copy.entityRecords.empty());
  EXPECT_EQ(copy.figuresKind1.count, 0);
}

TEST(RenderBridge, LookTravelsAsOnePair) {
  auto b = std::make_unique<RenderBridge>();
  // Both values can be held exactly in a float, so plain equality is right here.
  b->setLook(-45.5f, 270.25f);
  EXPECT_EQ(b->lookPitch(), -45.5f);
  EXPECT_EQ(b->lookYaw(), 270.25f);
}

// An exchange returns the request and puts back the idle value in one step, so a request set
// between a separate read and reset can't be lost. Requests are not counted: two sets before one
// take give a single 1. The caller must pass the idle value of that field, 0 or -1.
TEST(RenderBridge, RequestsAreTakenOnceByExchange) {
  auto b = std::make_unique<RenderBridge>();
  b->respawnRequest.set(1);
  b->respawnRequest.set(1);  // two clicks between two logic iterations
  EXPECT_EQ(b->respawnRequest.exchange(0), 1);
  EXPECT_EQ(b->respawnRequest.exchange(0), 0);
  b->containerButtonRequest.set(3);
  EXPECT_EQ(b->containerButtonRequest.exchange(-1), 3);
  EXPECT_EQ(b->containerButtonRequest.exchange(-1), -1);
}

TEST(RenderBridgeMailboxes, CredentialsAreWipedWhenTaken) {
  auto b = std::make_unique<RenderBridge>();
  client::Credentials out;
  std::strcpy(out.login, "untouched");
  // With nothing submitted the take reports false and leaves the caller's buffer as it was.
  EXPECT_FALSE(b->takeCredentials(out));
  EXPECT_STREQ(out.login, "untouched");

  // An empty password still makes a valid submission; whether something is waiting doesn't depend
  // on the text.
  b->submitCredentials("ab", {});
  ASSERT_TRUE(b->takeCredentials(out));
  EXPECT_STREQ(out.login, "ab");
  EXPECT_STREQ(out.password, "");
  EXPECT_FALSE(b->takeCredentials(out));

  b->submitCredentials(std::string(100, 'n'), "first");
  b->submitCredentials("second", "secret");  // replaces the first
  ASSERT_TRUE(b->takeCredentials(out));
  EXPECT_STREQ(out.login, "second");
  EXPECT_STREQ(out.password, "secret");

  // Both fields are cut to 64 characters, without refusing the submission.
  b->submitCredentials(std::string(100, 'n'), std::string(100, 'p'));
  ASSERT_TRUE(b->takeCredentials(out));
  EXPECT_EQ(std::strlen(out.login), 64u);
  EXPECT_EQ(std::strlen(out.password), 64u);
}

TEST(RenderBridgeMailboxes, QueuesKeepTheirOrderAndDropWhenFull) {
  auto b = std::make_unique<RenderBridge>();
  for (int i = 0; i < 9; ++i) b->pushChatLine("", "line " + std::to_string(i), 0);
  client::ChatLineRecord lines[client::kChatLineQueue];
  ASSERT_EQ(b->takeChatLines(lines), 8);
  EXPECT_STREQ(lines[0].text, "line 0");
  EXPECT_STREQ(lines[7].text, "line 7");
  EXPECT_EQ(b->takeChatLines(lines), 0);

  b->postChatInput("");  // ignored
  b->postChatInput(std::string(300, 'c'));
  client::ChatInputText input[client::kChatInputQueue];
  // One entry, not two: the empty input took no place in the queue. The 300 characters of the
  // other are cut to 256.
  ASSERT_EQ(b->takeChatInput(input), 1);
  EXPECT_EQ(std::strlen(input[0].text), 256u);

  // Slots 0 to 63 fill the queue and the last six clicks are lost, so the final entry is slot 63.
  for (int i = 0; i < 70; ++i) b->pushSlotClick(static_cast<uint16_t>(i), 1, 2);
  client::SlotClickRequest clicks[client::kSlotClickQueue];
  ASSERT_EQ(b->takeSlotClicks(clicks), 64);
  EXPECT_EQ(clicks[63].slot, 63);

  const uint8_t cells[16] = {1, 2, 3};
  // The counter goes into the flag, which shows which requests were kept: 0 to 7, with 8 and 9
  // dropped.
  for (int i = 0; i < 10; ++i) b->postSmelteryRequest(cells, static_cast<uint8_t>(i));
  client::CastRequest casts[client::kCastQueue];
  ASSERT_EQ(b->takeSmelteryRequests(casts), 8);
  EXPECT_EQ(casts[7].flag, 7);
  EXPECT_EQ(casts[0].cells[2], 3);

  b->pushChatLogLine(std::string(400, 'l'));
  client::ChatLogText log[client::kChatLogQueue];
  ASSERT_EQ(b->takeChatLogLines(log), 1);
  EXPECT_EQ(std::strlen(log[0].text), 339u);
}

TEST(RenderBridgeMailboxes, ChatLinesAreFormattedByKind) {
  struct Case {
    const char* name;
    const char* text;
    uint8_t kind;
    const char* line;
    uint32_t colour;
  };
  // Kinds 1 and 2 change the wording, while other kinds with a sender use the angle brackets. A
  // leading > gives kind 0 its own colour. Without a sender the text stands alone, and kinds other
  // than 0 take the grey of the whispers.
  const Case cases[] = {
      {"ann", "hi", 1, "[ann] whispered: hi", 0xFFB4B4B4},
      {"ann", "hi", 2, "whispered to [ann]: hi", 0xFFB4B4B4},
      {"ann", ">quote", 0, "<ann> >quote", 0xFF229978},
      {"ann", "hi", 0, "<ann> hi", 0xFFFFFFFF},
      {"ann", "hi", 7, "<ann> hi", 0xFFB4B4B4},
      {"", "server says", 0, "server says", 0xFFFFFFFF},
      {"", "server says", 3, "server says", 0xFFB4B4B4},
  };
  for (const Case& c : cases) {
    // A fresh bridge for each case keeps one result from filling the queue of the next.
    auto b = std::make_unique<RenderBridge>();
    b->pushChatLine(c.name, c.text, c.kind);
    client::ChatLineRecord out[client::kChatLineQueue];
    ASSERT_EQ(b->takeChatLines(out), 1);
    EXPECT_STREQ(out[0].text, c.line);
    EXPECT_EQ(out[0].colour, c.colour) << c.line;
  }
  auto b = std::make_unique<RenderBridge>();
  b->pushChatLine("bob", std::string(400, 'x'), 0);
  client::ChatLineRecord out[client::kChatLineQueue];
  ASSERT_EQ(b->takeChatLines(out), 1);
  // The prefix and text come to 6 + 400 = 406 characters. The line is cut at its end, so the
  // sender's name survives.
  EXPECT_EQ(std::strlen(out[0].text), 317u);
  EXPECT_EQ(std::string(out[0].text, 6), "<bob> ");
}

TEST(RenderBridgeMailboxes, PendingSlotsAndStates) {
  auto b = std::make_unique<RenderBridge>();
  std::vector<uint16_t> slots(2000);
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<uint16_t>(i);
  b->postSlotDrag(slots.data(), 0);  // ignored
  client::SlotDragRequest drag;
  EXPECT_FALSE(b->takeSlotDrag(drag));
  b->postSlotDrag(slots.data(), slots.size());
  ASSERT_TRUE(b->takeSlotDrag(drag));
  // A drag is clamped to 1,336 slots, keeping the first ones: the last entry is slot 1335.
  EXPECT_EQ(drag.count, 1336);
  EXPECT_EQ(drag.slots[1335], 1335);
  // An empty drag must not bring back the one already taken, whose slots may still lie in the
  // mailbox.
  b->postSlotDrag(slots.data(), 0);
  EXPECT_FALSE(b->takeSlotDrag(drag));

  client::SignEditRequest edit;
  edit.x = 4;
  std::strcpy(edit.lines[3], "bottom");
  b->postSignEdit(edit);
  client::SignEditRequest gotEdit;
  ASSERT_TRUE(b->takeSignEdit(gotEdit));
  EXPECT_EQ(gotEdit.x, 4);
  EXPECT_STREQ(gotEdit.lines[3], "bottom");
  EXPECT_FALSE(b->takeSignEdit(gotEdit));

  b->requestSignEditor({1, 2, 3});
  client::BlockPosition at;
  ASSERT_TRUE(b->takeSignEditorRequest(at));
  EXPECT_EQ(at.z, 3);
  EXPECT_FALSE(b->takeSignEditorRequest(at));

  b->setStatusText(std::string(200, 's'));
  char status[256];
  b->copyStatusText(status, sizeof status);
  EXPECT_EQ(std::strlen(status), 127u);
  // The copy leaves the text in place, so it can be read again. A buffer of 4 gets three
  // characters and the terminator, so the size passed must be that of the real buffer.
  b->copyStatusText(status, 4);
  EXPECT_STREQ(status, "sss");

  char names[200][31] = {};
  std::strcpy(names[0], "alice");
  b->postPlayerList(names, 200, 200);
  client::PlayerListView list;
  b->copyPlayerList(list);
  EXPECT_EQ(list.count, 128);
  // The count says how many names can be read from the array; the total keeps the number given by
  // the sender and must not be used as an index limit.
  EXPECT_EQ(list.total, 200);
  EXPECT_STREQ(list.names[0], "alice");

  std::vector<world::ItemSlot> items(1400, world::ItemSlot{5, 1, 0});
  client::MachineryView machinery;
  machinery.cellValues = {7, 8, 9};
  b->postInventoryView(items.data(), items.size(), 2000, 4, {9, 2, 0}, machinery);
  client::InventoryView view;
  b->takeInventoryView(view);
  EXPECT_EQ(view.slotCount, 1336);
  // The container's slot count, given as 2000, is clamped like the list itself, so it can't point
  // past the slots that were copied.
  EXPECT_EQ(view.containerSlotCount, 1336);
  EXPECT_EQ(view.windowKind, 4);
  EXPECT_EQ(view.held.item, 9);
  EXPECT_EQ(view.machinery.cellValues.size(), 3u);
}

TEST(RenderBridgeMailboxes, VersionedStatesCopyOncePerChange) {
  auto b = std::make_unique<RenderBridge>();
  auto overlay = std::make_unique<client::ModOverlay>();
  std::memset(overlay.get(), 0, sizeof *overlay);
  overlay->count = 3;
  b->publishModOverlay(*overlay);
  auto out = std::make_unique<client::ModOverlay>();
  uint32_t seen = 0;
  // The caller keeps the last version it has seen. A take copies when the version differs and
  // moves the number on to 1; the next call finds it equal and copies nothing.
  ASSERT_TRUE(b->takeModOverlay(*out, seen));
  EXPECT_EQ(out->count, 3u);
  EXPECT_EQ(seen, 1u);
  EXPECT_FALSE(b->takeModOverlay(*out, seen));

  world::WindField field;
  field.width = 2;
  field.height = 2;
  // Four cells with two values each make eight entries.
  field.cells = {1, 2, 3, 4, 5, 6, 7, 8};
  b->postWindField(field);
  client::WindFieldCopy wind;
  ASSERT_TRUE(b->takeWindField(wind));
  EXPECT_EQ(wind.field.cells, field.cells);
  // No version is passed here: after one take the field counts as read until another is posted.
  EXPECT_FALSE(b->takeWindField(wind));
}

// Builds a change for a chunk filled with a single block id. The id serves as a mark that tells
// which of several changes to the same chunk arrived last.
client::ChunkUpload upload(int x, uint16_t id, uint8_t now, uint32_t mask) {
  client::ChunkUpload u;
  u.position = {x, 0, 0};
  u.chunk.setUniformBlock(id);
  u.remeshNow = now;
  u.neighbourMask = mask;
  return u;
}

TEST(ChunkUploads, ChangesOfOneChunkMergeWhileTheRingIsFull) {
  auto b = std::make_unique<RenderBridge>();
  // Fill the ring with 12 batches.
  for (int i = 0; i < 12; ++i) client::stageChunkUploads({upload(100 + i, 1, 0, 0)}, *b);
  ASSERT_EQ(b->uploadRing.size_approx(), 12u);
  EXPECT_TRUE(b->pendingUploads.empty());

  // The probe is shared by the whole process, so the test compares against its value now instead
  // of expecting 3 outright.
  const uint64_t fullBefore = world::probeRecord(world::kProbeRbQFull).items.load();
  client::stageChunkUploads({upload(1, 2, 0, 0b001)}, *b);
  client::stageChunkUploads({upload(1, 3, 1, 0b010), upload(2, 9, 0, 0)}, *b);
  client::stageChunkUploads({upload(1, 4, 0, 0b100)}, *b);
  EXPECT_EQ(world::probeRecord(world::kProbeRbQFull).items.load() - fullBefore, 3u);
  // Four changes to two chunks leave two entries, and chunk 1 keeps its first place. The newest
  // blocks win (id 4), the remesh flag stays set once any change had it, and the masks are joined:
  // 001, 010 and 100 give 111. Keeping just the last flag or mask would lose remeshing asked for
  // earlier.
  ASSERT_EQ(b->pendingUploads.size(), 2u);
  EXPECT_EQ(b->pendingUploads[0].position.x, 1);
  EXPECT_EQ(b->pendingUploads[0].chunk.uniformBlock, 4);
  EXPECT_EQ(b->pendingUploads[0].remeshNow, 1);
  EXPECT_EQ(b->pendingUploads[0].neighbourMask, 0b111u);

  client::ChunkTable table;
  client::ChunkPositionSet remesh;
  client::ChunkMaskTable masks;
  // Draining empties the ring but doesn't touch the pending list, so just the 12 filler chunks
  // arrive. Pending changes wait for the next staging or publishing on the logic side.
  client::drainChunkUploads(*b, table, &remesh, &masks);
  EXPECT_EQ(table.size(), 12u);
  EXPECT_TRUE(remesh.empty());

  // An empty batch still publishes what was pending.
  client::stageChunkUploads({}, *b);
  EXPECT_TRUE(b->pendingUploads.empty());
  // The index refers to places in the pending list, so both have to be emptied together.
  EXPECT_TRUE(b->pendingUploadIndex.empty());
  client::drainChunkUploads(*b, table, &remesh, &masks);
  EXPECT_EQ(table.at({1, 0, 0}).uniformBlock, 4);
  EXPECT_EQ(masks.at({1, 0, 0}), 0b111u);
  EXPECT_EQ(remesh.count({1, 0, 0}), 1u);
  EXPECT_EQ(remesh.count({2, 0, 0}), 0u);

  // Nothing queued: nothing changes. A chunk already known still joins the remesh set.
  const size_t known = table.size();
  // The remesh set and the mask table are optional; null means the caller doesn't want them.
  client::drainChunkUploads(*b, table, nullptr, nullptr);
  EXPECT_EQ(table.size(), known);
  remesh.clear();
  client::stageChunkUploads({upload(2, 5, 1, 0)}, *b);
  client::drainChunkUploads(*b, table, &remesh, nullptr);
  EXPECT_EQ(remesh.count({2, 0, 0}), 1u);
}

TEST(ChunkUploads, SharedArraysStayAliveUntilTheLastHolderLetsGo) {
  auto b = std::make_unique<RenderBridge>();
  client::ChunkUpload u = upload(0, 1, 0, 0);
  // Setting one block gives the uniform chunk a block array of its own, which the weak pointer can
  // then watch.
  u.chunk.setBlock(1, 1, 1, 7);
  std::weak_ptr<world::ChunkBlocks> watch = u.chunk.blocks;
  client::stageChunkUploads({u}, *b);
  // Lets go of the test's own reference, so what keeps the array alive from here on is the queued
  // batch.
  u = {};
  EXPECT_FALSE(watch.expired());  // queued in the ring
  client::ChunkTable table;
  client::drainChunkUploads(*b, table, nullptr, nullptr);
  EXPECT_EQ(table.at({0, 0, 0}).getBlock(1, 1, 1), 7);
  table.clear();
  // Expiry after clearing the table also shows that the drained ring kept no hidden reference.
  EXPECT_TRUE(watch.expired());
}

TEST(FrameSlots, TheRendererSeesOnlyTheLatestFlip) {
  auto b = std::make_unique<RenderBridge>();
  client::setFrameHeader(*b, {1, 2, 3}, {4, 5, 6}, 100, 0, 0, 0, 0);
  b->flipFrameSlots();
  // The second frame is flipped before anyone copied the first. The first is simply skipped:
  // frames replace each other and don't queue.
  client::setFrameHeader(*b, {7, 8, 9}, {10, 11, 12}, 200, 0, 0, 0, 0);
  b->flipFrameSlots();
  client::FrameSnapshot copy;
  b->copyFrontSlot(copy);
  EXPECT_EQ(copy.published, 1);
  EXPECT_EQ(copy.tickStamp, 200u);
  EXPECT_EQ(copy.currentEye.x, 10.0f);
}

TEST(FrameSlots, ListsSwapAndArraysClampToTheirCapacity) {
  auto b = std::make_unique<RenderBridge>();
  std::vector<client::EntityRenderRecord> records(5000), extra(3);
  for (size_t i = 0; i < records.size(); ++i) records[i].entityId = i + 1;
  // The lists are swapped and not copied, so the caller gets the slot's former vectors back and
  // must not expect its own records in them.
  client::swapEntityLists(*b, records, extra);
  EXPECT_TRUE(records.empty());  // the slot's old lists come back
  EXPECT_TRUE(extra.empty());
  std::vector<client::BasicFigureRecord> figures(600);
  figures[511].entityId = 99;
  client::postFiguresKind3(*b, figures.data(), figures.size());
  b->flipFrameSlots();

  client::FrameSnapshot copy;
  b->copyFrontSlot(copy);
  ASSERT_EQ(copy.entityRecords.size(), 4096u);
  // Ids start at 1, so a last id of 4096 shows that the first 4,096 records were kept and the tail
  // cut.
  EXPECT_EQ(copy.entityRecords.back().entityId, 4096u);
  EXPECT_EQ(copy.extraEntityRecords.size(), 3u);
  EXPECT_EQ(copy.figuresKind3.count, 512);
  EXPECT_EQ(copy.figuresKind3.records[511].entityId, 99u);
}

TEST(FrameSlots, AlphaRunsFromTheStampOverOneTick) {
  client::FrameSnapshot s;
  s.tickStamp = 1'000'000'000;
  // A time before the stamp gives 0. The stamp is unsigned, so a bare subtraction would wrap to a
  // huge value and give 1.
  EXPECT_EQ(client::snapshotAlpha(s, 999'000'000), 0.0f);
  EXPECT_EQ(client::snapshotAlpha(s, 1'000'000'000), 0.0f);
  // A tick is a thirtieth of a second, about 33,333,333 ns, so 16,666,667 ns after the stamp is
  // half of it.
  EXPECT_NEAR(client::snapshotAlpha(s, 1'016'666'667), 0.5f, 1e-6);
  EXPECT_EQ(client::snapshotAlpha(s, 1'100'000'000), 1.0f);
}

// The logic thread publishes and stages while the main thread copies and drains; run
// under ThreadSanitizer this checks that the threads meet only where they should.
TEST(RenderBridgeThreads, LogicAndMainThreadsExchangeWithoutRaces) {
  auto b = std::make_unique<RenderBridge>();
  constexpr int kIterations = 2000;
  std::atomic<bool> done{false};
  std::thread logic([&] {
    std::vector<client::EntityRenderRecord> records, extra;
    for (int i = 1; i <= kIterations; ++i) {
      client::setFrameHeader(*b, {}, {float(i), 0, 0}, static_cast<uint64_t>(i), 0, 0, 0, 0);
      // The loop number goes into both the stamp and the entity ids, so a copy that mixes two
      // frames shows up as a mismatch.
      records.assign(3, client::EntityRenderRecord{{float(i), 0, 0}, 1, 0, static_cast<uint64_t>(i), 0});
      client::swapEntityLists(*b, records, extra);
      b->flipFrameSlots();
      client::stageChunkUploads({upload(i % 50, static_cast<uint16_t>(i), 0, 1u << (i % 27))}, *b);
      b->timeOfDay.set(static_cast<float>(i % 360));
      b->swingCounter.increment();
      b->pushChatLine("p", "hello", 0);
    }
    // Changes left pending need room in the ring, which appears only while the main thread drains.
    // So this loop must end before done is set; the other way round the main thread could stop
    // draining and this loop would never finish.
    while (!b->pendingUploads.empty()) {
      client::publishChunkUploads(*b);
      std::this_thread::yield();
    }
    done = true;
  });
  client::FrameSnapshot copy;
  client::ChunkTable table;
  client::ChunkMaskTable masks;
  uint64_t lastStamp = 0;
  client::ChatLineRecord lines[client::kChatLineQueue];
  while (!done.load()) {
    b->copyFrontSlot(copy);
    if (copy.published) {
      // The same frame may be copied twice and others skipped, but the stamp must not go back.
      ASSERT_GE(copy.tickStamp, lastStamp);
      lastStamp = copy.tickStamp;
      ASSERT_EQ(copy.entityRecords.size(), 3u);
      ASSERT_EQ(copy.entityRecords[0].entityId, copy.tickStamp);
    }
    client::drainChunkUploads(*b, table, nullptr, &masks);
    b->takeChatLines(lines);
    (void)b->timeOfDay.get();
  }
  logic.join();
  // Batches may have been queued after the loop's last drain, so one more is needed once the logic
  // thread has ended.
  client::drainChunkUploads(*b, table, nullptr, &masks);
  ASSERT_EQ(table.size(), 50u);
  // The last change of every chunk arrived.
  for (int x = 0; x < 50; ++x) {
    // Finds the last iteration that wrote chunk x, the largest i up to 2000 with i % 50 == x. For
    // x = 7 the remainder of 1993 is 43, giving 1957; for x = 0 it is 2000 itself.
    int last = kIterations - ((kIterations - x) % 50 + 50) % 50;
    if (last > kIterations) last -= 50;
    EXPECT_EQ(table.at({x, 0, 0}).uniformBlock, last) << x;
  }
  EXPECT_EQ(b->swingCounter.get(), static_cast<uint32_t>(kIterations));
}

}  // namespace
