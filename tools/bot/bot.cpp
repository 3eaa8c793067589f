/*
 * Runs one scripted player: packets taken from the network client are decoded into a private copy
 * of the world, and a fixed tick moves the body and reports it back. Two entry points share this
 * state: pump() drains the receive queue into handleMessage(), while tick() steps the prediction,
 * advances a pending dig and sends the hotbar choice and player state. The body is stored as
 * components in a region of the copied world, in coordinates local to that region, and regionKey_
 * must name that region at all times. Actions go out through send(), and edits and clicks are
 * remembered so that later server messages can be matched to them and logged as refusals. Nothing
 * here takes a lock, so one thread has to make all the calls on a bot.
 */
#include "tools/bot/bot.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "net/account_client.h"
#include "net/batch_messages.h"
#include "net/client_messages.h"
#include "net/message_ids.h"
#include "sim/entity_step.h"
#include "sim/move_input.h"
#include "tools/bot/bot_network.h"
#include "world/block_shape.h"
#include "world/block_table.h"
#include "world/byte_reader.h"
#include "world/components.h"
#include "world/placement.h"
#include "world/world_access.h"
#include "world/world_extent.h"

namespace bot {

namespace {

// Seconds per simulation step. Tick counts elsewhere rest on the same rate: 15 ticks are half a
// second and 1800 are a minute.
constexpr float kTick = 1.0f / 30.0f;
// Lowest and highest chunk layers, both inclusive. surroundingsHere() does not wait for layers
// outside them and installChunk() drops chunks there.
constexpr int kMinChunkY = world::kMinY / 16;
constexpr int kMaxChunkY = world::kMaxReadY / 16;
// A container view this many ticks after a click of ours answers the click.
constexpr uint64_t kClickAnswerTicks = 15;
// A block set back within this many ticks of our edit of it is the server undoing it.
// The answer can be held back behind an outage for as long as the link lives (30 s).
constexpr uint64_t kEditAnswerTicks = 1800;
// When this many edits are waiting, noteEdit() drops the oldest, so a server that never answers
// cannot make the list grow without end.
constexpr size_t kEditsKept = 256;

// World position of a region's low corner, with regions 256 blocks to a side: region (-1, 0, 2)
// starts at (-256, 0, 512). Adding it turns local coordinates into world ones, subtracting it does
// the reverse.
core::Vec3 regionOrigin(world::RegionKey key) {
  const core::IVec3 r = world::unpackTriple(key);
  return {float(r.x) * 256.0f, float(r.y) * 256.0f, float(r.z) * 256.0f};
}

// Rounds down, not towards zero, so -0.5 lies in block -1. The shifts by 4 that follow in the
// callers then give chunk -1 instead of chunk 0.
int32_t floorToInt(float v) { return static_cast<int32_t>(std::floor(v)); }

}  // namespace

uint32_t loopbackAddressFor(size_t index, size_t perAddress) {
  const uint32_t n = static_cast<uint32_t>(index / std::max<size_t>(perAddress, 1));
  // 127.0.0.1 upwards, skipping the .0 and .255 of each /24.
  const uint32_t host = 0x7F000001u + n / 254 * 256 + n % 254;
  return htonl(host);
}

// Only configures the client. The connection and its servicing start at the first connect(), so a
// bot that is merely fed messages never touches the network.
Bot::Bot(BotSettings settings) : settings_(std::move(settings)), client_(std::make_unique<net::NetClient>()) {
  client_->bindHost = settings_.bindHost;
  client_->servicedByOwner = true;
  client_->loginAtConnect = true;
  client_->eventsPerService = 64;
}

// Shuts down in order: say goodbye, keep pumping for up to 50 × 5 ms = 250 ms until the disconnect
// shows, take the connection out of service, then stop the client. A bot that never logged in and
// never called leave() skips the wait.
Bot::~Bot() {
  if (started_) {
    if (!left_ && client_->loggedIn.load()) leave();
    // A moment for the goodbye to go out, so the server sees a leave and not a timeout.
    if (left_)
      for (int i = 0; i < 50 && !client_->disconnected.load(); ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    stopServing(served_);
    served_ = nullptr;
    net::stopNetClient(*client_);
  }
  // Packets still queued belong to the bot and ENet does not free them by itself. This runs even
  // if the connection was never started.
  for (net::IncomingPacket& p : client_->incomingPackets) enet_packet_destroy(p.packet);
  client_->incomingPackets.clear();
}

// ---- signing in ----

bool Bot::signIn() {
  status_text_.clear();
  const net::AuthResult r = net::accountLogin(settings_.name, settings_.password);
  if (!r.ok) {
    status_text_ = r.message;
    return false;
  }
  // The token must be in the client before connect(), which is why signIn() comes first.
  client_->sessionToken = r.value;
  status_text_.clear();  // a failed try before this one is no longer the bot's status
  return true;
}

// The client is started and put into service once per bot; later calls only renew the link. The
// old refusal and text are cleared first, so refused() and statusText() speak of the new try.
void Bot::connect() {
  if (!started_) {
    net::startNetClient(*client_, reply_);
    served_ = serveConnection(*client_);
    started_ = true;
  }
  client_->loginRefused.store(0);
  client_->statusText.clear();
  // Again after a lost link or a refusal: the old peer is dropped first.
  if (client_->peer)
    net::reconnectToServer(*client_);
  else
    net::connectToServer(*client_);
  // Every path that gives the client something to send or do ends with a nudge to the connection's
  // service: connecting, leaving, a filled queue in pump(), and send().
  nudge(served_);
}

// Unlike connect(), this always takes the reconnect path once started and leaves the client's
// status text as it was.
void Bot::rejoin() {
  if (!started_) return connect();
  client_->loginRefused.store(0);
  net::reconnectToServer(*client_);
  nudge(served_);
}

bool Bot::loggedIn() const { return client_->loggedIn.load() != 0; }
bool Bot::refused() const { return client_->loginRefused.load() != 0; }
bool Bot::disconnected() const { return client_->disconnected.load() != 0; }
// A sign-in failure takes precedence over the connection's own text. signIn() empties its message
// on success, which lets the connection's text show through again.
const std::string& Bot::statusText() const { return status_text_.empty() ? client_->statusText : status_text_; }

// Takes effect once: left_ is never cleared, so repeated calls, including the one in the
// destructor, do not send a second goodbye.
void Bot::leave() {
  if (!started_ || left_) return;
  left_ = true;
  net::disconnectFromServer(*client_);
  nudge(served_);
}

// ---- running ----

void Bot::pump() {
  if (!started_) return;
  net::pumpNetEvents(*client_);
  // The login request goes out from here, at the connect event.
  if (client_->outgoingPackets.size_approx() != 0) nudge(served_);
  // Each packet leaves the queue before it is handled and is destroyed right after. Handlers
  // therefore have to copy whatever they keep, since the bytes are gone once the loop moves on.
  while (!client_->incomingPackets.empty()) {
    net::IncomingPacket p = client_->incomingPackets.front();
    client_->incomingPackets.pop_front();
    handleMessage(p.packet->data, p.packet->dataLength);
    enet_packet_destroy(p.packet);
  }
}

// placed_ decides, not the key, because regionKey_ already holds 0 before the server has placed
// the bot.
world::Region* Bot::ownRegion() const { return placed_ ? world_.find(regionKey_) : nullptr; }

// Local 4.5 in region x = 1 becomes world 260.5. Before placement the result is a default vector,
// which looks like a real place, so callers need placed() to tell the two apart.
core::Vec3 Bot::position() const {
  const world::Region* r = ownRegion();
  const world::Position* p = r ? r->positionPool.find(entityId()) : nullptr;
  if (!p) return {};
  const core::Vec3 o = regionOrigin(regionKey_);
  return {p->pos.x + o.x, p->pos.y + o.y, p->pos.z + o.z};
}

core::Vec3 Bot::velocity() const {
  const world::Region* r = ownRegion();
  const world::Velocity* v = r ? r->velocityPool.find(entityId()) : nullptr;
  return v ? v->v : core::Vec3{};
}

bool Bot::onGround() const {
  const world::Region* r = ownRegion();
  const world::MoveState* m = r ? r->moveStatePool.find(entityId()) : nullptr;
  return m && m->onGround;
}

uint16_t Bot::blockAt(core::IVec3 b) const { return world::blockAt(world_, b.x, b.y, b.z); }

// floorDiv finds the region and the low four bits the slot inside it, which also works below zero:
// chunk -1 is slot 15 of region -1.
bool Bot::hasChunk(core::IVec3 c) const {
  const world::Region* r = world_.find(core::floorDiv(c.x, 16), core::floorDiv(c.y, 16), core::floorDiv(c.z, 16));
  return r && r->chunkAt(c.x & 15, c.y & 15, c.z & 15) != nullptr;
}

// Looks at a square of (2 × radius + 1) columns a side, so radius 2 needs 25. One chunk is enough
// for a column to count, so this says less about the ground than surroundingsHere() does.
bool Bot::columnsAround(int radius) const {
  if (!placed_) return false;
  const core::Vec3 p = position();
  const int32_t cx = floorToInt(p.x) >> 4, cz = floorToInt(p.z) >> 4;
  for (int32_t dx = -radius; dx <= radius; ++dx)
    for (int32_t dz = -radius; dz <= radius; ++dz)
      if (!columns_.count({cx + dx, cz + dz})) return false;
  return true;
}

const SeenEntity* Bot::entity(uint64_t id) const {
  auto it = entities_.find(id);
  return it == entities_.end() ? nullptr : &it->second;
}

size_t Bot::refusalCount(RefusalKind kind) const {
  return static_cast<size_t>(std::count_if(refusals_.begin(), refusals_.end(), [&](const Refusal& r) { return r.kind == kind; }));
}

// Finds the text anywhere inside a line, case and all, and ignores the sender's name. An empty
// text matches as soon as one line has arrived.
bool Bot::heard(const std::string& text) const {
  return std::any_of(chat_.begin(), chat_.end(), [&](const ChatEntry& c) { return c.text.find(text) != std::string::npos; });
}

uint64_t Bot::received(net::ServerMsgId id) const {
  auto it = traffic_.byId.find(static_cast<uint16_t>(id));
  return it == traffic_.byId.end() ? 0 : it->second;
}

std::vector<net::EntityBlockEventMessage> Bot::blockEventsOf(net::ServerMsgId kind) const {
  std::vector<net::EntityBlockEventMessage> out;
  // The two vectors run in parallel, and handleMessage() must push to both together or kinds would
  // be paired with the wrong events.
  for (size_t i = 0; i < blockEvents_.size(); ++i)
    if (blockEventKinds_[i] == kind) out.push_back(blockEvents_[i]);
  return out;
}

void Bot::refuse(RefusalKind kind, core::IVec3 block, uint16_t value, std::string text) {
  refusals_.push_back({kind, block, value, std::move(text), tick_});
}

// The chunks around the bot's feet, as the client's own check asks before it steps.
bool Bot::surroundingsHere() const {
  const core::Vec3 p = position();
  const int32_t cx = floorToInt(p.x) >> 4, cy = floorToInt(p.y) >> 4, cz = floorToInt(p.z) >> 4;
  for (int32_t dx = -1; dx <= 1; ++dx)
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dz = -1; dz <= 1; ++dz) {
        const int32_t y = cy + dy;
        if (y < kMinChunkY || y > kMaxChunkY) continue;
        if (!hasChunk({cx + dx, y, cz + dz})) return false;
      }
  return true;
}

// The order matters: the body moves first, then the dig timer runs, then the report goes out, so
// the server gets the position of this tick. Movement and digging go on before login; only the
// reports at the end wait for it.
void Bot::tick() {
  ++tick_;
  world::Region* r = ownRegion();
  const uint64_t id = entityId();
  if (r && r->positionPool.has(id)) {
    // The old yaw and pitch are read into the new value before it is assigned, so the last two
    // fields hold the previous tick's look.
    if (world::Orientation* o = r->orientationPool.find(id)) *o = {yaw_, pitch_, o->yaw, o->pitch};
    // Without the chunks around it the bot would fall through ground that has not arrived. It is
    // held still instead, and its velocity is cleared so that no earlier speed returns when
    // stepping resumes.
    if (!surroundingsHere()) {
      if (world::Velocity* v = r->velocityPool.find(id)) v->v = {};
    } else {
      sim::MoveInput in;
      in.dirX = direction_.x;
      in.dirZ = direction_.z;
      in.ascend = jump_;
      in.sprint = sprint_;
      in.windFactor = 0.05f;
      sim::stepRegionEntities(*r, sim::kClientMode, &world_, id, nullptr, kTick, in);
      moveSelfIntoRegion();
    }
  }
  // Above 0 the timer counts down, at 0 the break is sent, and -1 means no dig. A dig set to 3
  // uses three ticks to reach 0 and breaks on the fourth.
  if (digTicksLeft_ > 0) {
    --digTicksLeft_;
  } else if (digTicksLeft_ == 0) {
    // Broken by someone else meanwhile: nothing is left to break.
    if (blockAt(digBlock_) != 0) breakBlock(digBlock_, digSlot_);
    digTicksLeft_ = -1;
  }
  if (!loggedIn() || !placed_) return;
  // sentHotbar_ starts at -1, which no uint8_t slot can equal, so the first tick after login and
  // placement always sends the selection. Later it goes out only on a change, ahead of the player
  // state.
  if (sentHotbar_ != hotbar_) {
    sentHotbar_ = hotbar_;
    net::Bytes out;
    net::writeSelectHotbarSlot(hotbar_, out);
    send(out);
  }
  // Looked up again because moveSelfIntoRegion() may have moved the body; the earlier pointer
  // would then name a region that no longer holds it.
  r = ownRegion();
  if (r) {
    net::Bytes out;
    // echo_ is the value from the latest correction, so each report carries it back to the server.
    net::writePlayerState(*r, id, echo_, false, out);
    send(out);
  }
}

// The entity's components follow it into the region it walked into, as the client's
// own region change does, so its local coordinates stay within 0..256.
void Bot::moveSelfIntoRegion() {
  world::Region* r = ownRegion();
  const uint64_t id = entityId();
  world::Position* p = r ? r->positionPool.find(id) : nullptr;
  if (!p) return;
  const core::Vec3 w = position();
  const world::RegionKey key = world::regionKeyOfBlock(floorToInt(w.x), floorToInt(w.y), floorToInt(w.z));
  if (key == regionKey_) return;
  const core::IVec3 rc = world::unpackTriple(key);
  world::Region* to = world_.find(key);
  // The target region may not have received chunks yet, so it is created on demand. If that fails,
  // the body stays in its old region, with local coordinates beyond the border.
  if (!to) to = world_.create(rc.x, rc.y, rc.z);
  if (!to) return;
  // Going from region x = 0 to x = 1 gives a shift of -256, so local 256.5 becomes 0.5. The
  // previous position gets the same shift below, or the crossing would look like a 256-block jump.
  const core::Vec3 shift = {regionOrigin(regionKey_).x - regionOrigin(key).x,
                            regionOrigin(regionKey_).y - regionOrigin(key).y,
                            regionOrigin(regionKey_).z - regionOrigin(key).z};
  world::Position moved = *p;
  moved.pos = {moved.pos.x + shift.x, moved.pos.y + shift.y, moved.pos.z + shift.z};
  moved.prevPos = {moved.prevPos.x + shift.x, moved.prevPos.y + shift.y, moved.prevPos.z + shift.z};
  to->positionPool.emplaceOrAssign(id, moved);
  // Velocity is read without a check because placeSelf() always adds it along with the position;
  // the move state and orientation fall back to defaults. All components are copied before any is
  // removed from the old region.
  to->velocityPool.emplaceOrAssign(id, r->velocityPool.get(id));
  to->moveStatePool.emplaceOrAssign(id, r->moveStatePool.has(id) ? r->moveStatePool.get(id) : world::MoveState{1});
  to->orientationPool.emplaceOrAssign(id, r->orientationPool.has(id) ? r->orientationPool.get(id) : world::Orientation{});
  to->localPlayerPool.emplaceOrAssign(id, world::LocalPlayer{});
  r->positionPool.remove(id);
  r->velocityPool.remove(id);
  if (r->moveStatePool.has(id)) r->moveStatePool.remove(id);
  if (r->orientationPool.has(id)) r->orientationPool.remove(id);
  if (r->localPlayerPool.has(id)) r->localPlayerPool.remove(id);
  // Changed last, since ownRegion(), position() and the shift above still rely on the old key
  // until the move is complete.
  regionKey_ = key;
}

// A placement by the server, not a walk: unlike moveSelfIntoRegion(), it discards velocity and
// move state and keeps only the look. The old components go first, so the id never has a body in
// two regions.
void Bot::placeSelf(core::Vec3 w) {
  const uint64_t id = entityId();
  if (world::Region* old = ownRegion()) {
    if (old->positionPool.has(id)) old->positionPool.remove(id);
    if (old->velocityPool.has(id)) old->velocityPool.remove(id);
    if (old->moveStatePool.has(id)) old->moveStatePool.remove(id);
    if (old->orientationPool.has(id)) old->orientationPool.remove(id);
    if (old->localPlayerPool.has(id)) old->localPlayerPool.remove(id);
  }
  const world::RegionKey key = world::regionKeyOfBlock(floorToInt(w.x), floorToInt(w.y), floorToInt(w.z));
  const core::IVec3 rc = world::unpackTriple(key);
  world::Region* r = world_.find(key);
  if (!r) r = world_.create(rc.x, rc.y, rc.z);
  if (!r) return;
  regionKey_ = key;
  const core::Vec3 o = regionOrigin(key);
  const core::Vec3 local{w.x - o.x, w.y - o.y, w.z - o.z};
  // Current and previous position are set equal, so the placement does not count as movement.
  r->positionPool.emplaceOrAssign(id, world::Position{local, local});
  r->velocityPool.emplaceOrAssign(id, world::Velocity{});
  r->moveStatePool.emplaceOrAssign(id, world::MoveState{1});
  r->orientationPool.emplaceOrAssign(id, world::Orientation{yaw_, pitch_, yaw_, pitch_});
  r->localPlayerPool.emplaceOrAssign(id, world::LocalPlayer{});
  placed_ = true;
}

// Chunks outside the vertical range or the world's regions are silently dropped. A chunk sent
// again overwrites blocks and light without being counted twice.
void Bot::installChunk(core::IVec3 c, const world::Chunk& chunk) {
  if (c.y < kMinChunkY || c.y > kMaxChunkY) return;
  const int32_t rx = core::floorDiv(c.x, 16), ry = core::floorDiv(c.y, 16), rz = core::floorDiv(c.z, 16);
  if (!world::regionInWorld(rx, ry, rz)) return;
  world::Region* r = world_.find(rx, ry, rz);
  if (!r) r = world_.create(rx, ry, rz);
  if (!r) return;
  // Has to be asked before getOrCreateChunk(), after which the chunk exists in either case.
  const bool fresh = r->chunkAt(c.x & 15, c.y & 15, c.z & 15) == nullptr;
  world::Chunk& slot = r->getOrCreateChunk(c.x & 15, c.y & 15, c.z & 15);
  slot.setBlocks(chunk.blocks, chunk.uniformBlock);
  slot.light = chunk.light;
  slot.uniformLight = chunk.uniformLight;
  if (fresh) {
    ++chunkCount_;
    ++columns_[{c.x, c.z}];
  }
}

void Bot::setBlock(core::IVec3 b, uint16_t id) {
  // An edit the bot made and the server set back to what it was: a refusal. The server
  // answers a cell's edits in order, so one answer settles the oldest edit of the cell.
  bool answered = false;
  // If the bot breaks a block of id 5, the edit holds before = 5: an answer of 0 settles it
  // quietly, an answer of 5 logs a refusal. Any block message for the cell counts as the answer,
  // whoever caused it. The same pass drops expired edits of all cells.
  for (auto it = edits_.begin(); it != edits_.end();) {
    if (tick_ - it->tick > kEditAnswerTicks) {
      it = edits_.erase(it);
    } else if (!answered && it->block == b) {
      if (id == it->before) refuse(RefusalKind::Block, b, id);
      it = edits_.erase(it);
      answered = true;
    } else {
      ++it;
    }
  }
  world::setBlockAt(world_, b.x, b.y, b.z, id);
}

// Must run before the bot's world is changed, because it reads the present block as the value a
// refusal would restore.
void Bot::noteEdit(core::IVec3 b) {
  if (edits_.size() >= kEditsKept) edits_.erase(edits_.begin());
  edits_.push_back({b, blockAt(b), tick_});
}

// Filters by age because expired edits stay in the list until the next block message clears them
// out.
size_t Bot::editsUnanswered() const {
  return static_cast<size_t>(
      std::count_if(edits_.begin(), edits_.end(), [&](const Edit& e) { return tick_ - e.tick <= kEditAnswerTicks; }));
}

void Bot::noteEntity(const world::EntityRecord& rec) {
  if (rec.entityId == entityId()) return;  // the bot's own body is its prediction
  SeenEntity& e = entities_[rec.entityId];
  ++e.updates;
  if (rec.mask & world::kRecordPosition) {
    const core::Vec3 o = regionOrigin(rec.regionKey);
    const core::Vec3 w{rec.position.x + o.x, rec.position.y + o.y, rec.position.z + o.z};
    // updates was raised just above, so the first record only sets the position and does not count
    // as a move.
    if (e.updates > 1 && (w.x != e.position.x || w.y != e.position.y || w.z != e.position.z)) ++e.moves;
    e.position = w;
  }
  // The record is replaced whole, while position keeps its last known value when a record comes
  // without one.
  e.record = rec;
}

// Packets, bytes and ids are counted before decoding, so unknown and malformed messages show in
// the traffic as well. In each case the decoder's result goes into ok and state changes only on
// success; a failure ends up in undecodable.
void Bot::handleMessage(const uint8_t* data, size_t size) {
  ++traffic_.packets;
  traffic_.bytes += size;
  world::ByteReader r(data, size);
  const uint16_t raw = r.readU16();
  ++traffic_.byId[raw];
  if (messageIds_.size() < kMessageIdsKept) messageIds_.push_back(raw);
  using net::ServerMsgId;
  bool ok = true;
  switch (static_cast<ServerMsgId>(raw)) {
    case ServerMsgId::EntityUpdate: {
      world::EntityRecord rec;
      if ((ok = net::readEntityUpdate(r, rec))) noteEntity(rec);
      break;
    }
    case ServerMsgId::EntityBatch: {
      std::vector<world::EntityRecord> records;
      if ((ok = net::readEntityBatch(r, records)))
        for (const world::EntityRecord& rec : records) noteEntity(rec);
      break;
    }
    case ServerMsgId::EntityRemoved: {
      uint64_t id = 0;
      if ((ok = net::readEntityRemoved(r, id))) {
        entities_.erase(id);
        removed_.push_back(id);
      }
      break;
    }
    case ServerMsgId::TimeOfDay: {
      float degrees = 0;
      if ((ok = net::readTimeOfDay(r, degrees))) timeOfDay_ = degrees;
      break;
    }
    case ServerMsgId::WindField: {
      world::WindField f;
      if ((ok = net::readWindField(r, f))) wind_ = f;
      break;
    }
    case ServerMsgId::BlockSet: {
      net::BlockSetMessage m;
      if ((ok = net::readBlockSet(r, m))) setBlock(m.position, m.block);
      break;
    }
    case ServerMsgId::BlockBatch: {
      std::vector<net::BlockBatchRecord> records;
      if ((ok = net::readBlockBatch(r, records)))
        for (const net::BlockBatchRecord& b : records) setBlock(b.position, b.block);
      break;
    }
    case ServerMsgId::ChunkBatch: {
      net::ChunkBatch batch;
      if ((ok = net::readChunkBatch(r, batch))) {
        // Positions and chunks are paired by index. chunkOrder_ then takes every position
        // received, including those installChunk() drops.
        for (size_t i = 0; i < batch.chunks.size(); ++i) installChunk(batch.positions[i], batch.chunks[i]);
        chunkOrder_.insert(chunkOrder_.end(), batch.positions.begin(), batch.positions.end());
        traffic_.chunks += batch.chunks.size();
      }
      break;
    }
    case ServerMsgId::ChatLine: {
      net::ChatLineMessage m;
      if ((ok = net::readChatLine(r, m))) {
        // A line without a sender is taken as the server speaking to the bot. It is logged as a
        // refusal and still kept in the chat.
        if (m.name.empty()) refuse(RefusalKind::Chat, {}, m.kind, m.text);
        chat_.push_back({m.kind, m.name, m.text});
      }
      break;
    }
    case ServerMsgId::PlayerStatus: {
      net::PlayerStatusMessage m;
      if (!(ok = net::readPlayerStatus(r, m))) break;
      // A place outside the world (or not a number) cannot be stood on: the message is
      // malformed, and the bot stays where it was.
      const auto inWorld = [](core::Vec3 p) {
        return world::worldCoordInWorld(p.x) && world::worldCoordInWorld(p.y) && world::worldCoordInWorld(p.z);
      };
      if (((m.mask & net::kStatusPosition) && !inWorld(m.position)) ||
          ((m.mask & net::kStatusCorrection) && !inWorld(m.correctedPosition))) {
        ok = false;
        break;
      }
      if (m.mask & net::kStatusPosition) {
        // The first position is the spawn and no refusal. The test must come before placeSelf(),
        // which sets placed_.
        if (placed_) refuse(RefusalKind::Position);
        placeSelf(m.position);
      }
      if (m.mask & net::kStatusCorrection) {
        echo_ = m.echo;
        refuse(RefusalKind::Correction);
        // A correction of the bot itself moves it where the server has it.
        if (placed_) placeSelf(m.correctedPosition);
      }
      // Mask bits add up over messages, so the mask tells which parts have ever arrived, while the
      // other fields are those of the newest message.
      const uint32_t mask = status_.mask | m.mask;
      status_ = m;
      status_.mask = mask;
      break;
    }
    case ServerMsgId::PlayerList: {
      net::PlayerListMessage m;
      if (!(ok = net::readPlayerList(r, m))) break;
      // Replace mode empties the list and then adds like the ordinary mode, where a known id just
      // gets the new name. Remove mode looks only at the ids.
      if (m.mode == net::kPlayerListReplace) players_.clear();
      for (const net::PlayerListEntry& e : m.entries) {
        if (m.mode == net::kPlayerListRemove)
          players_.erase(e.entity);
        else
          players_[e.entity] = e.name;
      }
      break;
    }
    case ServerMsgId::ContainerView: {
      net::ContainerView v;
      if (!(ok = net::readContainerView(r, v))) break;
      ++containerViews_;
      // A view equal to the last one soon after a click means the click changed nothing. For a
      // click at tick 100, a view at tick 115 still counts and one at 116 does not. The comparison
      // needs the old container_, so it comes before the overwrite below.
      if (lastClickTick_ != UINT64_MAX && tick_ - lastClickTick_ <= kClickAnswerTicks && container_ &&
          v.slots == container_->slots && v.cursor == container_->cursor)
        refuse(RefusalKind::Container);
      // Forgets the click, so one click is answered by at most one view.
      lastClickTick_ = UINT64_MAX;
      // Slots from split onwards are the bot's own inventory: with a split of 27, inventory slot 0
      // is view slot 27. The split is clamped to the view's size, and slots the view does not
      // reach become empty.
      const size_t split = std::min<size_t>(v.split, v.slots.size());
      for (uint16_t i = 0; i < inventory_.slotCount; ++i)
        inventory_.slots[i] = split + i < v.slots.size() ? v.slots[split + i] : world::ItemSlot{};
      inventoryKnown_ = true;
      container_ = std::move(v);
      break;
    }
    case ServerMsgId::KickNotice: {
      std::string reason;
      if ((ok = net::readKickNotice(r, reason))) {
        kick_ = reason;
        refuse(RefusalKind::Kick, {}, 0, reason);
      }
      break;
    }
    case ServerMsgId::BlockPlaced:
    case ServerMsgId::BlockBroken: {
      net::EntityBlockEventMessage m;
      if ((ok = net::readEntityBlockEvent(r, m))) {
        blockEvents_.push_back(m);
        blockEventKinds_.push_back(static_cast<ServerMsgId>(raw));
      }
      break;
    }
    case ServerMsgId::SmelteryState: {
      net::SmelteryStateMessage m;
      if ((ok = net::readSmelteryState(r, m))) {
        smeltery_ = std::move(m);
        ++smelteryStates_;
      }
      break;
    }
    case ServerMsgId::SignText: {
      world::SignEdit m;
      if ((ok = net::readSignText(r, m))) signs_[{m.position.x, m.position.y, m.position.z}] = m.text;
      break;
    }
    default:
      break;  // heard and counted; nothing the bot acts on
  }
  if (!ok) ++traffic_.undecodable;
}

// ---- actions ----

void Bot::send(const net::Bytes& message) {
  // Messages before the first connect() are dropped, so the actions can be called on a bot that
  // has no connection.
  if (!started_) return;
  world::ByteWriter w;
  w.writeBytes(message.data(), message.size());
  net::sendPacket(*client_, w);
  nudge(served_);
}

// Builds a state from scratch and leaves the bot's own components alone, so the next regular
// report from tick() gives the predicted position again.
void Bot::reportPosition(core::Vec3 w) {
  world::PlayerState st;
  st.regionKey = world::regionKeyOfBlock(floorToInt(w.x), floorToInt(w.y), floorToInt(w.z));
  const core::Vec3 o = regionOrigin(st.regionKey);
  st.position = {w.x - o.x, w.y - o.y, w.z - o.z};
  net::Bytes out;
  net::writePlayerState(st, out);
  send(out);
}

void Bot::sendRaw(const std::vector<uint8_t>& bytes) { send(bytes); }

// Height is ignored: (3, 9, 4) has length 5 and becomes (0.6, 0, 0.8), with a yaw of about 53
// degrees. A length near zero stops the bot without a division and keeps the yaw it had.
void Bot::walk(core::Vec3 d, bool jump, bool sprint) {
  const float len = std::sqrt(d.x * d.x + d.z * d.z);
  direction_ = len > 0.0001f ? core::Vec3{d.x / len, 0, d.z / len} : core::Vec3{};
  if (len > 0.0001f) yaw_ = std::atan2(direction_.z, direction_.x) * 57.29578f;
  jump_ = jump;
  sprint_ = sprint;
}

// Does not change the walking direction, so the bot can look aside while moving. The next walk()
// with a direction sets the yaw again.
void Bot::look(float yaw, float pitch) {
  yaw_ = yaw;
  pitch_ = pitch;
}

void Bot::selectHotbar(uint8_t slot) { hotbar_ = slot; }

void Bot::startDigging(core::IVec3 b) {
  net::Bytes out;
  net::writeStartDigging(b, out);
  send(out);
}

// The block stays in the bot's world until the server answers; only the edit is noted, and that
// before the message leaves.
void Bot::breakBlock(core::IVec3 b, uint16_t slot) {
  noteEdit(b);
  ++breaks_;
  net::Bytes out;
  net::writeBreakBlock(b, slot, out);
  send(out);
}

void Bot::dig(core::IVec3 b, uint16_t slot, std::optional<uint32_t> ticks) {
  uint32_t n = 0;
  if (ticks) {
    n = *ticks;
  } else {
    // A slot beyond the inventory counts as an empty hand here, but is still sent to the server as
    // given.
    const uint16_t held = slot < inventory_.slotCount ? inventory_.slots[slot].item : 0;
    const float seconds = world::digTime(blockAt(b), held);
    // One tick of margin over the measured time: the server measures from the start
    // message's arrival.
    n = static_cast<uint32_t>(std::ceil(std::max(seconds, 0.0f) * 30.0f)) + 2;
  }
  // The start message goes out at once and the break follows from tick(). There is one timer, so a
  // new dig replaces a running one.
  startDigging(b);
  digBlock_ = b;
  digSlot_ = slot;
  digTicksLeft_ = n;
}

void Bot::placeBlock(core::IVec3 at, uint16_t slot, uint8_t facing) {
  noteEdit(at);
  // Like the game's client, a plain full block shows at once: the bot walks around what
  // it just built, though the server's answer may be an outage away.
  const uint16_t item = slot < inventory_.slotCount ? inventory_.slots[slot].item : 0;
  // Shown early only if the block would stand exactly as held, with no variant for facing or yaw,
  // may replace what is in the cell and does not overlap the bot's own body. It is written
  // straight to the world because setBlock() would take it for the server's answer and settle the
  // edit just noted.
  if (world::isPlaceable(item) && !world::hasBlockEntity(item) && world::collisionMask(item) == 0xFF &&
      world::isUnitBox(world::blockBoxes(item)) &&
      world::placementVariant(item, facing, world::yawQuadrant(yaw_), false, 0, false, yaw_) == item &&
      world::fluidCanReplace(item, blockAt(at)) && !world::cellOverlapsPlayerBox(position(), at))
    world::setBlockAt(world_, at.x, at.y, at.z, item);
  // Sent whether or not the block was shown early; the server decides, and a block set back shows
  // up as a refusal.
  net::Bytes out;
  net::writePlaceBlock(at, slot, facing, 0, 0, 0, out);
  send(out);
}

void Bot::useBlock(core::IVec3 b, uint16_t slot) {
  net::Bytes out;
  net::writeUseBlock(b, slot, out);
  send(out);
}

void Bot::slotClick(uint16_t slot, uint8_t action, std::optional<uint8_t> argument) {
  // Starts the window in which an unchanged container view counts as a refusal. A further click
  // before the answer starts it afresh.
  lastClickTick_ = tick_;
  net::Bytes out;
  // A missing argument is written as 0 with the flag false, which keeps it apart from a real
  // argument of 0.
  net::writeSlotClick(slot, action, argument.value_or(0), argument.has_value(), out);
  send(out);
}

const world::SignText* Bot::signText(core::IVec3 at) const {
  const auto it = signs_.find({at.x, at.y, at.z});
  return it == signs_.end() ? nullptr : &it->second;
}

void Bot::writeSign(core::IVec3 at, const std::array<std::string, 4>& lines) {
  world::SignText text;
  // Lines too long for the fixed buffers are cut and stay terminated. The "%s" keeps percent signs
  // in the text from being read as formats. signs_ is left alone until the server sends the sign
  // back.
  for (size_t i = 0; i < 4; ++i) std::snprintf(text.lines[i], sizeof text.lines[i], "%s", lines[i].c_str());
  net::Bytes out;
  net::writeSignEdit(at, text, out);
  send(out);
}

void Bot::closeContainer() {
  net::Bytes out;
  net::writeCloseContainer(out);
  send(out);
  // Closed at once without waiting for the server. With no old view to compare, the next one
  // cannot count as a refused click, and the inventory stays as last received.
  container_.reset();
}

void Bot::chat(const std::string& text) {
  net::Bytes out;
  net::writeChatMessage(text, out);
  send(out);
}

// ---- machinery windows ----

void Bot::pickMoltenLayer(uint8_t layer) {
  net::Bytes out;
  net::writePickMoltenLayer(layer, out);
  send(out);
}

// The cells are written even when all is set.
void Bot::castRequest(bool all, const std::array<uint8_t, 16>& cells) {
  net::Bytes out;
  net::writeCastRequest(all ? 1 : 0, cells, out);
  send(out);
}

}  // namespace bot
