/*
 * Each case pairs bytes written by an encoder with closures that read them back and write them
 * again. The make helper builds those closures from a decoder and an encoder, and built runs an
 * encoder into an empty buffer to get the first bytes. The two public functions return fresh lists
 * on every call, one for messages sent by the client and one for those sent by the server. The
 * closures expect a reader that has already passed the two-byte id. What gets compared later is
 * the bytes and not the records, so a field that an encoder leaves out goes unnoticed here.
 */
#include "tests/net/message_cases.h"

#include <cstring>
#include <memory>

#include "net/batch_messages.h"
#include "net/client_messages.h"
#include "net/machinery_messages.h"
#include "net/server_messages.h"
#include "world/chunk.h"

namespace nettest {
namespace {

using net::Bytes;
using world::ByteReader;
using world::ByteWriter;

// Rec has to be named by the caller because it appears in no parameter, while Read and Write are
// deduced. The read callable fills a Rec and returns whether it succeeded, and write turns a const
// Rec back into a whole message, id included. Both are copied into the closures, so whatever they
// capture must outlive the returned case.
template <class Rec, class Read, class Write>
MessageCase make(std::string name, Bytes bytes, Read read, Write write) {
  MessageCase c;
  c.name = std::move(name);
  c.bytes = std::move(bytes);
  // A new Rec is value-initialised on each call, so a field the decoder fails to set cannot be
  // masked by an earlier decode. On refusal the function returns before write runs, which leaves
  // the output buffer as the caller passed it; the truncation test depends on that.
  c.decodeAndEncode = [read, write](ByteReader& r, Bytes& again) {
    Rec rec{};
    if (!read(r, rec)) return false;
    write(rec, again);
    return true;
  };
  // The record sits behind a shared_ptr because the lambda is not mutable, yet the decoder must
  // write into the record. Copying a MessageCase copies the pointer, so all copies decode into the
  // same record and must not run decode at the same time. Values from the previous call are still
  // there when the next one starts.
  c.decode = [read, rec = std::make_shared<Rec>()](ByteReader& r) { return read(r, *rec); };
  return c;
}

// Calls f at once and returns the buffer by value, so the lambdas passed here can capture locals
// by reference without outliving them.
template <class F>
Bytes built(F f) {
  Bytes b;
  f(b);
  return b;
}

// Fills the lowest six layers in all 256 columns. Layers 0 to 3 get id 1, and layers 4 and 5 form
// a checkerboard of ids 3 and 4: at x=0, z=0 the sum is even and gives 3, at x=1, z=0 it is odd
// and gives 4. Blocks from y=6 up keep the chunk's initial value.
world::Chunk mixedChunk() {
  world::Chunk c;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 6; ++y) c.setBlock(x, y, z, static_cast<uint16_t>(y < 4 ? 1 : 3 + (x + z) % 2));
  return c;
}

// Sets the whole chunk through setUniformBlock instead of block by block, so the chunk batch also
// has entries made by that call next to the mixed one.
world::Chunk uniformChunk(uint16_t id) {
  world::Chunk c;
  c.setUniformBlock(id);
  return c;
}

}  // namespace

// All four pointers must be non-null. strncpy fills the rest of the 20 bytes with zeros for a
// shorter line and stops after 20 for a longer one. A line of exactly 20 characters therefore gets
// no terminator from this copy.
world::SignText signText(const char* a, const char* b, const char* c, const char* d) {
  world::SignText t;
  const char* lines[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) std::strncpy(t.lines[i], lines[i], 20);
  return t;
}

// Every client message that has a body needs a case here, since the coverage test walks the ids
// from 1 to kLastClientMsgId and expects each one outside its bodiless list. Decoders shared by
// several messages still need one case per id, because the encoders differ.
std::vector<MessageCase> clientMessageCases() {
  std::vector<MessageCase> cases;
  world::PlayerState state;
  // Six state flags are combined, so one message carries them all together; the fields filled
  // below supply distinct values for the groups.
  state.mask = world::kStateVelocity | world::kStatePosition | world::kStateAngles | world::kStateVehicle |
               world::kStateCorrection | world::kStateRiding;
  state.regionKey = world::regionKey(-3, 0, 7);
  state.position = {12.25f, 70.5f, 200.125f};
  // The last component is 1/256, which is exactly one step of quantizeVelocity, where 100 becomes
  // 25600.
  state.velocity = {1.5f, -9.75f, 0.00390625f};
  state.yaw = 45.0f;
  state.pitch = -30.0f;
  // This id needs more than 32 bits. A decoder that narrowed it would drop the leading 0x12 and
  // the second encoding would differ.
  state.vehicleId = 0x1234567890ull;
  state.vehiclePosition = {12.0f, 70.0f, 201.0f};
  state.vehicleVelocity = {-3.0f, 0.0f, 2.5f};
  state.vehicleYaw = 123.456f;
  state.correctionId = 9;
  cases.push_back(make<world::PlayerState>(
      "PlayerState", built([&](Bytes& b) { net::writePlayerState(state, b); }), net::readPlayerState,
      [](const world::PlayerState& s, Bytes& b) { net::writePlayerState(s, b); }));
  // BreakBlock and UseBlock are both read by readBlockEdit into the same record type. The reader
  // is already past the id, so the record cannot say which message it came from, and each case has
  // to name its own encoder for the second pass.
  cases.push_back(make<net::BlockEditMessage>(
      "BreakBlock", built([](Bytes& b) { net::writeBreakBlock({-100, 1500, 33}, 7, b); }), net::readBlockEdit,
      [](const net::BlockEditMessage& m, Bytes& b) { net::writeBreakBlock(m.position, m.slot, b); }));
  cases.push_back(make<net::BlockEditMessage>(
      "UseBlock", built([](Bytes& b) { net::writeUseBlock({5, -500, 9}, 35, b); }), net::readBlockEdit,
      [](const net::BlockEditMessage& m, Bytes& b) { net::writeUseBlock(m.position, m.slot, b); }));
  // The first bytes come from the overload that takes separate values and the second pass uses the
  // one that takes a record, so this case also holds the two overloads to the same layout.
  cases.push_back(make<world::PlaceBlock>(
      "PlaceBlock", built([](Bytes& b) { net::writePlaceBlock({1, 2, 3}, 4, 2, 1, 0, 1, b); }), net::readPlaceBlock,
      [](const world::PlaceBlock& p, Bytes& b) { net::writePlaceBlock(p, b); }));
  cases.push_back(make<net::DropItemMessage>(
      "DropItem", built([](Bytes& b) { net::writeDropItem(3, 64, {0.5f, 2.0f, -1.0f}, b); }), net::readDropItem,
      [](const net::DropItemMessage& m, Bytes& b) { net::writeDropItem(m.slot, m.count, m.velocity, b); }));
  // The argument is switched on here. The decoder reports that in hasArgument, and the second pass
  // hands the flag back along with the value, so the encoder can make the same choice again.
  cases.push_back(make<net::SlotClickMessage>(
      "SlotClick", built([](Bytes& b) { net::writeSlotClick(40, 8, 8, true, b); }), net::readSlotClick,
      [](const net::SlotClickMessage& m, Bytes& b) {
        net::writeSlotClick(m.slot, m.action, m.argument, m.hasArgument, b);
      }));
  cases.push_back(make<std::string>(
      "ChatMessage", built([](Bytes& b) { net::writeChatMessage("hello, world!", b); }), net::readChatMessage,
      [](const std::string& s, Bytes& b) { net::writeChatMessage(s, b); }));
  // readByteMessage also serves SelectHotbarSlot below; only the encoder, and with it the id,
  // tells the two cases apart.
  cases.push_back(make<uint8_t>("TakeCraftResult", built([](Bytes& b) { net::writeTakeCraftResult(1, b); }),
                                net::readByteMessage, [](uint8_t v, Bytes& b) { net::writeTakeCraftResult(v, b); }));
  cases.push_back(make<core::IVec3>(
      "StartDigging", built([](Bytes& b) { net::writeStartDigging({7, 8, -9}, b); }), net::readStartDigging,
      [](core::IVec3 p, Bytes& b) { net::writeStartDigging(p, b); }));
  cases.push_back(make<net::AttackEntityMessage>(
      "AttackEntity", built([](Bytes& b) { net::writeAttackEntity(77, world::regionKey(1, 2, 3), b); }),
      net::readAttackEntity,
      [](const net::AttackEntityMessage& m, Bytes& b) { net::writeAttackEntity(m.entity, m.regionKey, b); }));
  // readSlotMessage is shared with EquipArmor in the same way, with a 16-bit slot in place of a
  // byte.
  cases.push_back(make<uint16_t>("StartUsingItem", built([](Bytes& b) { net::writeStartUsingItem(5, b); }),
                                 net::readSlotMessage, [](uint16_t s, Bytes& b) { net::writeStartUsingItem(s, b); }));
  cases.push_back(make<uint8_t>("SelectHotbarSlot", built([](Bytes& b) { net::writeSelectHotbarSlot(8, b); }),
                                net::readByteMessage, [](uint8_t v, Bytes& b) { net::writeSelectHotbarSlot(v, b); }));
  cases.push_back(make<uint64_t>("RideEntity", built([](Bytes& b) { net::writeRideEntity(0xABCDEFull, b); }),
                                 net::readRideEntity, [](uint64_t e, Bytes& b) { net::writeRideEntity(e, b); }));
  // The first encoding captures this list by reference, which is fine because built finishes
  // before the statement ends. The second pass works on the decoded vector and takes the count
  // from its size.
  const std::vector<uint16_t> drag = {1, 2, 30};
  cases.push_back(make<std::vector<uint16_t>>(
      "SlotDrag", built([&](Bytes& b) { net::writeSlotDrag(drag, drag.size(), b); }), net::readSlotDrag,
      [](const std::vector<uint16_t>& s, Bytes& b) { net::writeSlotDrag(s, s.size(), b); }));
  // The lines cover both ends of the allowed length: the third is empty and the fourth is exactly
  // 20 characters.
  const world::SignText sign = signText("Welcome", "to the", "", "mine shaft 20 chars!");
  cases.push_back(make<world::SignEdit>(
      "SignEdit", built([&](Bytes& b) { net::writeSignEdit({10, 64, -10}, sign, b); }), net::readSignEdit,
      [](const world::SignEdit& e, Bytes& b) { net::writeSignEdit(e.position, e.text, b); }));
  cases.push_back(make<uint8_t>("PickMoltenLayer", built([](Bytes& b) { net::writePickMoltenLayer(10, b); }),
                                net::readPickMoltenLayer,
                                [](uint8_t v, Bytes& b) { net::writePickMoltenLayer(v, b); }));
  const std::array<uint8_t, 16> cells = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 1, 1, 10};
  // The encoder takes a number for the flag while the decoded message holds a condition, so the
  // second pass maps it back to 1 or 0. The first bytes use 1, which survives that mapping
  // unchanged.
  cases.push_back(make<net::CastRequestMessage>(
      "CastRequest", built([&](Bytes& b) { net::writeCastRequest(1, cells, b); }), net::readCastRequest,
      [](const net::CastRequestMessage& m, Bytes& b) { net::writeCastRequest(m.flag ? 1 : 0, m.cells, b); }));
  // The direction has length 1, since 0.36 + 0.64 = 1.
  cases.push_back(make<core::Vec3>("Dash", built([](Bytes& b) { net::writeDash({0.6f, 0.0f, -0.8f}, b); }),
                                   net::readDash, [](core::Vec3 d, Bytes& b) { net::writeDash(d, b); }));
  cases.push_back(make<uint16_t>("EquipArmor", built([](Bytes& b) { net::writeEquipArmor(38, b); }),
                                 net::readSlotMessage, [](uint16_t s, Bytes& b) { net::writeEquipArmor(s, b); }));
  return cases;
}

// The coverage test collects ids in a set, so several cases may share one, as the two
// ContainerView and the two PlayerList cases do. Each assigned server id needs at least one case
// here, except 27, which has no body.
std::vector<MessageCase> serverMessageCases() {
  std::vector<MessageCase> cases;
  world::EntityRecord rec;
  rec.regionKey = world::regionKey(0, 1, -1);
  rec.entityId = 42;
  // 0x1FFF sets the thirteen lowest bits of the mask and leaves the higher ones clear.
  rec.mask = 0x1FFF;
  // The last coordinate is 255 + 63/64. At the 64 steps per unit of quantizePosition that is
  // exactly 16383, so it needs no rounding.
  rec.position = {100.5f, 3.25f, 255.984375f};
  rec.velocity = {-2.0f, 0.5f, 0.0f};
  rec.itemId = 300;
  rec.itemCount = 12;
  rec.entityType = 4;
  // Taking the angles from wire values means that quantising them again returns the same bytes: 64
  // is a quarter turn and comes back as 64, and -20 comes back as -20.
  rec.yaw = net::yawFromWire(64);
  rec.pitch = net::pitchFromWire(-20);
  rec.heldItem = 286;
  rec.swinging = 1;
  rec.fallingBlock = 9;
  rec.armourCode = 0xB123;
  // One lambda makes both the first bytes and the second pass, so the two cannot drift apart if
  // the encoder call changes.
  const auto writeUpdate = [](const world::EntityRecord& e, Bytes& b) { net::writeEntityUpdate(e, b); };
  cases.push_back(make<world::EntityRecord>("EntityUpdate", built([&](Bytes& b) { writeUpdate(rec, b); }),
                                            net::readEntityUpdate, writeUpdate));
  cases.push_back(make<net::BlockSetMessage>(
      "BlockSet", built([](Bytes& b) { net::writeBlockSet({-1, -512, 1}, 68, b); }), net::readBlockSet,
      [](const net::BlockSetMessage& m, Bytes& b) { net::writeBlockSet(m.position, m.block, b); }));
  cases.push_back(make<uint64_t>("EntityRemoved", built([](Bytes& b) { net::writeEntityRemoved(5, b); }),
                                 net::readEntityRemoved, [](uint64_t e, Bytes& b) { net::writeEntityRemoved(e, b); }));

  net::ContainerView view;
  view.slotCount = 50;
  view.kind = 4;
  view.split = 14;
  view.sentPrefix = 10;
  // The slot list is sized to match slotCount, then filled at the places where an index error
  // would show: the first slot, slot 9 as the last index below sentPrefix, and slot 49 as the last
  // of all. The others stay at their default value.
  view.slots.resize(50);
  view.slots[0] = {300, 5, 0};
  view.slots[9] = {256, 1, 17};
  view.slots[49] = {1, 64, 0};
  view.cursor = {2, 3, 0};
  view.extra = {171, 1, 0};
  view.machinery.panelA = 123456;
  view.machinery.panelB = 7;
  view.machinery.width = 3;
  view.machinery.depth = 3;
  view.machinery.height = 2;
  view.machinery.cells = {1, 2, 3, 4, 5};
  view.machinery.metalTotal = 1000;
  // The layer amounts add up to metalTotal, 900 + 100 = 1000. Keep the two in step when changing
  // either.
  view.machinery.layers = {{3, 900}, {1, 100}};
  cases.push_back(make<net::ContainerView>(
      "ContainerView", built([&](Bytes& b) { net::writeContainerView(view, b); }), net::readContainerView,
      [](const net::ContainerView& v, Bytes& b) { net::writeContainerView(v, b); }));
  // A second view with another kind and no panel values or extra item set. Here split, sentPrefix
  // and slotCount are all 3, so the prefix covers the whole slot list.
  net::ContainerView casting;
  casting.slotCount = 3;
  casting.kind = 5;
  casting.split = 3;
  casting.sentPrefix = 3;
  casting.slots = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}};
  casting.machinery.width = 9;
  casting.machinery.depth = 9;
  casting.machinery.height = 16;
  casting.machinery.metalTotal = 104976;
  // The amounts again sum to the total, 104975 + 1 = 104976. The large one does not fit in 16
  // bits, so narrowing it while decoding would change the second encoding.
  casting.machinery.layers = {{10, 104975}, {2, 1}};
  cases.push_back(make<net::ContainerView>(
      "ContainerView kind 5", built([&](Bytes& b) { net::writeContainerView(casting, b); }), net::readContainerView,
      [](const net::ContainerView& v, Bytes& b) { net::writeContainerView(v, b); }));

  cases.push_back(make<float>("TimeOfDay", built([](Bytes& b) { net::writeTimeOfDay(359.99f, b); }),
                              net::readTimeOfDay, [](float t, Bytes& b) { net::writeTimeOfDay(t, b); }));
  cases.push_back(make<net::ChatLineMessage>(
      "ChatLine", built([](Bytes& b) { net::writeChatLine(1, "Steve_2", "hi there", b); }), net::readChatLine,
      [](const net::ChatLineMessage& m, Bytes& b) { net::writeChatLine(m.kind, m.name, m.text, b); }));

  // The entries are written to a buffer of their own first, because the batch encoder takes a
  // count and finished entry bytes. The count of 3 passed below must equal the number of entries
  // appended here.
  ByteWriter chunks;
  net::writeChunkBatchEntry(chunks, {0, 4, 0}, mixedChunk());
  net::writeChunkBatchEntry(chunks, {-1, 3, 2}, uniformChunk(1));
  net::writeChunkBatchEntry(chunks, {5, -32, 7}, uniformChunk(0));
  // Rebuilds the batch from the decoded record. Positions and chunks are parallel lists, so entry
  // i of one belongs to entry i of the other, and the decoder has to fill both to the same length.
  // The count is taken from the chunks.
  const auto writeChunks = [](const net::ChunkBatch& batch, Bytes& b) {
    ByteWriter data;
    for (size_t i = 0; i < batch.chunks.size(); ++i) net::writeChunkBatchEntry(data, batch.positions[i], batch.chunks[i]);
    net::writeChunkBatch(static_cast<uint16_t>(batch.chunks.size()), data.bytes(), b);
  };
  MessageCase chunkCase = make<net::ChunkBatch>(
      "ChunkBatch", built([&](Bytes& b) { net::writeChunkBatch(3, chunks.bytes(), b); }), net::readChunkBatch,
      writeChunks);
  // A cut may fall in the header or in a later entry, so either line is accepted. The assignment
  // replaces the default list, which is why "Invalid packet!" is named again.
  chunkCase.refusalTexts = {"Invalid packet!", "bad chunk batch header"};
  cases.push_back(chunkCase);

  net::PlayerStatusMessage status;
  status.mask = net::kStatusAllFields;
  status.position = {1.5f, 80.0f, 2.5f};
  status.health = 17;
  // The flags are not all equal: the third is false, so a decoder that read it from the position
  // of either neighbour would change the bytes.
  status.flagB2 = true;
  status.flagB3 = true;
  status.flagB4 = false;
  status.correctedPosition = {-1000.5f, 64.0f, 3000.25f};
  status.echo = 200;
  status.bootsItem = 392;
  cases.push_back(make<net::PlayerStatusMessage>(
      "PlayerStatus", built([&](Bytes& b) { net::writePlayerStatus(status, b); }), net::readPlayerStatus,
      [](const net::PlayerStatusMessage& s, Bytes& b) { net::writePlayerStatus(s, b); }));
  cases.push_back(make<world::AttackEvent>(
      "AttackEvent", built([](Bytes& b) { net::writeAttackEvent({9, 8, 4, world::kAttackHit}, b); }),
      net::readAttackEvent, [](const world::AttackEvent& e, Bytes& b) { net::writeAttackEvent(e, b); }));
  // Both list cases send the same entries and differ in mode alone. The mode is part of the
  // decoded message, so one writer serves both.
  const std::vector<net::PlayerListEntry> players = {{1, "Alex"}, {2, "Bo-b_9"}};
  const auto writeList = [](const net::PlayerListMessage& m, Bytes& b) { net::writePlayerList(m.mode, m.entries, b); };
  cases.push_back(make<net::PlayerListMessage>(
      "PlayerList", built([&](Bytes& b) { net::writePlayerList(net::kPlayerListReplace, players, b); }),
      net::readPlayerList, writeList));
  cases.push_back(make<net::PlayerListMessage>(
      "PlayerList remove", built([&](Bytes& b) { net::writePlayerList(net::kPlayerListRemove, players, b); }),
      net::readPlayerList, writeList));

  ByteWriter entities;
  net::writeFullEntityRecord(entities, rec);
  // The batch pairs the fully filled record from above with one that has just its two keys set, so
  // both extremes pass through the same record encoder. The count of 2 below has to match.
  world::EntityRecord bare;
  bare.regionKey = 5;
  bare.entityId = 6;
  net::writeFullEntityRecord(entities, bare);
  const auto writeEntities = [](const std::vector<world::EntityRecord>& v, Bytes& b) {
    ByteWriter data;
    for (const auto& e : v) net::writeFullEntityRecord(data, e);
    net::writeEntityBatch(static_cast<uint16_t>(v.size()), data.bytes(), b);
  };
  MessageCase entityCase = make<std::vector<world::EntityRecord>>(
      "EntityBatch", built([&](Bytes& b) { net::writeEntityBatch(2, entities.bytes(), b); }), net::readEntityBatch,
      writeEntities);
  // This list replaces the default, so every cut of the batch, even one inside the last record,
  // must print this line.
  entityCase.refusalTexts = {"bad entity batch header"};
  cases.push_back(entityCase);

  cases.push_back(make<std::string>(
      "KickNotice", built([](Bytes& b) { net::writeKickNotice("flooding", b); }), net::readKickNotice,
      [](const std::string& s, Bytes& b) { net::writeKickNotice(s, b); }));

  ByteWriter blocks;
  // The 85 records have x rising and z falling by one each time, while the block ids cycle through
  // 0, 1 and 2; record 84 is at (84, 64, -84) with id 0. The literal count given to
  // writeBlockBatch must follow this loop bound.
  for (int i = 0; i < 85; ++i) net::writeBlockBatchRecord(blocks, {i, 64, -i}, static_cast<uint16_t>(i % 3));
  // Rebuilds the records in decoded order, because the byte comparison would fail on any
  // reordering.
  const auto writeBlocks = [](const std::vector<net::BlockBatchRecord>& v, Bytes& b) {
    ByteWriter data;
    for (const auto& e : v) net::writeBlockBatchRecord(data, e.position, e.block);
    net::writeBlockBatch(static_cast<uint16_t>(v.size()), data.bytes(), b);
  };
  MessageCase blockCase = make<std::vector<net::BlockBatchRecord>>(
      "BlockBatch", built([&](Bytes& b) { net::writeBlockBatch(85, blocks.bytes(), b); }), net::readBlockBatch,
      writeBlocks);
  blockCase.refusalTexts = {"bad block batch header"};
  cases.push_back(blockCase);

  cases.push_back(make<uint64_t>("EntityHurt", built([](Bytes& b) { net::writeEntityHurt(11, b); }),
                                 net::readEntityHurt, [](uint64_t e, Bytes& b) { net::writeEntityHurt(e, b); }));
  cases.push_back(make<net::EntityDiedMessage>(
      "EntityDied", built([](Bytes& b) { net::writeEntityDied(12, 1, b); }), net::readEntityDied,
      [](const net::EntityDiedMessage& m, Bytes& b) { net::writeEntityDied(m.entity, m.flag, b); }));
  cases.push_back(make<net::RidingStateMessage>(
      "RidingState", built([](Bytes& b) { net::writeRidingState(13, 1, b); }), net::readRidingState,
      [](const net::RidingStateMessage& m, Bytes& b) { net::writeRidingState(m.vehicle, m.flag, b); }));
  MessageCase knock = make<net::KnockbackMessage>(
      "Knockback", built([](Bytes& b) { net::writeKnockback(1, 2, {3.0f, 4.0f, 5.0f}, b); }), net::readKnockback,
      [](const net::KnockbackMessage& m, Bytes& b) { net::writeKnockback(m.target, m.source, m.impulse, b); });
  // A cut knockback is reported by the reader's own bounds message. With quietWhenCut set, the
  // truncation test also requires that "Invalid packet!" does not appear.
  knock.refusalTexts = {"past bounds."};
  knock.quietWhenCut = true;
  cases.push_back(knock);
  cases.push_back(make<world::SignEdit>(
      "SignText", built([](Bytes& b) { net::writeSignText({1, 2, 3}, signText("a", "bb", "ccc", "dddd"), b); }),
      net::readSignText, [](const world::SignEdit& e, Bytes& b) { net::writeSignText(e.position, e.text, b); }));
  net::SmelteryStateMessage smeltery;
  smeltery.position = {10, 20, 30};
  smeltery.present = 1;
  smeltery.interiorMin = {11, 21, 31};
  smeltery.interiorMax = {19, 36, 39};
  smeltery.layers = {{5, 81}, {6, 9}};
  const auto writeSmeltery = [](const net::SmelteryStateMessage& s, Bytes& b) { net::writeSmelteryState(s, b); };
  cases.push_back(make<net::SmelteryStateMessage>(
      "SmelteryState", built([&](Bytes& b) { writeSmeltery(smeltery, b); }), net::readSmelteryState, writeSmeltery));
  // The list holds a filled tank and an empty one, the latter at a negative coordinate. The
  // arguments 0 and size make the encoder cover the complete list in one message.
  const std::vector<net::TankLevel> tanks = {{{1, 2, 3}, 8000}, {{-4, 5, 6}, 0}};
  cases.push_back(make<std::vector<net::TankLevel>>(
      "TankLevels", built([&](Bytes& b) { net::writeTankLevels(tanks, 0, tanks.size(), b); }), net::readTankLevels,
      [](const std::vector<net::TankLevel>& t, Bytes& b) { net::writeTankLevels(t, 0, t.size(), b); }));
  std::vector<net::PileState> piles(2);
  piles[0].cell = {7, 8, 9};
  piles[0].pile = {3, 2, {1, 9, 4}};
  piles[1].cell = {7, 9, 9};
  // The second pile gives no values for its last member, so it is value-initialised, next to a
  // first pile that sets it.
  piles[1].pile = {0, 3, {}};
  cases.push_back(make<std::vector<net::PileState>>(
      "PileStates", built([&](Bytes& b) { net::writePileStates(piles, 0, piles.size(), b); }), net::readPileStates,
      [](const std::vector<net::PileState>& p, Bytes& b) { net::writePileStates(p, 0, p.size(), b); }));
  world::WindField wind;
  wind.stamp = 99;
  wind.originX = -3;
  wind.originZ = 4;
  wind.width = 3;
  wind.height = 2;
  // The 12 values are two for each square of the 3 by 2 grid, so the list has to be resized with
  // width or height. The last pair holds the limits of a signed byte, 127 and -128, where a sign
  // mistake would show.
  wind.cells = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 127, -128};
  wind.flag = 1;
  MessageCase windCase = make<world::WindField>(
      "WindField", built([&](Bytes& b) { net::writeWindField(wind, b); }), net::readWindField,
      [](const world::WindField& f, Bytes& b) { net::writeWindField(f, b); });
  // Cuts can end with either line, so quietWhenCut keeps its default of false; setting it would
  // make the test reject the cuts that print "Invalid packet!".
  windCase.refusalTexts = {"Invalid packet!", "past bounds."};
  cases.push_back(windCase);
  const std::vector<net::MetalEntry> metals = {{1, 0, 0}, {10, 71, 1}};
  cases.push_back(make<std::vector<net::MetalEntry>>(
      "MetalList", built([&](Bytes& b) { net::writeMetalList(metals, b); }), net::readMetalList,
      [](const std::vector<net::MetalEntry>& m, Bytes& b) { net::writeMetalList(m, b); }));
  cases.push_back(make<uint8_t>("MusicTrack", built([](Bytes& b) { net::buildMusicMessage(3, b); }),
                                net::readMusicTrack, [](uint8_t t, Bytes& b) { net::buildMusicMessage(t, b); }));
  cases.push_back(make<uint64_t>("ItemPickedUp", built([](Bytes& b) { net::writeItemPickedUp(21, b); }),
                                 net::readItemPickedUp, [](uint64_t e, Bytes& b) { net::writeItemPickedUp(e, b); }));
  // These four messages share one body layout and one decoder, so the encoder needs the id as an
  // argument. The stored lambda captures it by value because it runs long after the loop variable
  // is gone. The number in the name tells the cases apart in a failure trace.
  for (net::ServerMsgId id : {net::ServerMsgId::BlockPlaced, net::ServerMsgId::BlockBroken,
                              net::ServerMsgId::BucketFilled, net::ServerMsgId::EntitySplash}) {
    cases.push_back(make<net::EntityBlockEventMessage>(
        "EntityBlockEvent " + std::to_string(static_cast<int>(id)),
        built([id](Bytes& b) { net::writeEntityBlockEvent(id, 3, {4, 5, 6}, 261, b); }), net::readEntityBlockEvent,
        [id](const net::EntityBlockEventMessage& m, Bytes& b) {
          net::writeEntityBlockEvent(id, m.entity, m.position, m.value, b);
        }));
  }
  cases.push_back(make<net::EntityDiggingMessage>(
      "EntityDigging", built([](Bytes& b) { net::writeEntityDigging(3, {-7, 8, 9}, b); }), net::readEntityDigging,
      [](const net::EntityDiggingMessage& m, Bytes& b) { net::writeEntityDigging(m.entity, m.position, b); }));
  // The same arrangement for four messages whose body decodes to a single entity id.
  for (net::ServerMsgId id : {net::ServerMsgId::EntityStopDigging, net::ServerMsgId::EntityEating,
                              net::ServerMsgId::EntityStopEating, net::ServerMsgId::EntityDashed}) {
    cases.push_back(make<uint64_t>(
        "EntityEvent " + std::to_string(static_cast<int>(id)),
        built([id](Bytes& b) { net::writeEntityEvent(id, 8, b); }), net::readEntityEvent,
        [id](uint64_t e, Bytes& b) { net::writeEntityEvent(id, e, b); }));
  }
  return cases;
}

}  // namespace nettest
