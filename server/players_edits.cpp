// A player's edits of the world, checked on the owning game thread: moves, breaks,
// places, drops and sign texts.

#include "server/players_internal.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "server/region_tick.h"
#include "server/server.h"
#include "world/block_support.h"
#include "world/entity_upkeep.h"
#include "world/move_check.h"
#include "world/placement.h"
#include "world/region_edits.h"
#include "world/sign_edits.h"

namespace server::detail {

// ---- game thread: message handlers ----

void handleMove(world::Region& r, uint64_t e, const Inbound& m) {
  world::MoveVerdict verdict;
  // An accepted move sends nothing back from here. Only a rejected one goes on to the correction
  // below.
  if (world::applyPlayerState(r, e, m.state, m.receivedNs, verdict, 0, 0, 0)) return;
  refuse("move", e, verdict.code);
  // Put the client back where the server last accepted it.
  net::PlayerStatusMessage status;
  status.mask = net::kStatusPosition;
  status.position = add(verdict.lastAccepted, regionOrigin(r.key()));
  // The player's record, when there is one, overrides the verdict's position. Both are local to
  // the region, so its origin is added: local x 12.5 in region x 1 becomes 268.5.
  if (const world::PlayerRecord* rec = r.playerRecordPool.find(e))
    status.position = add(rec->acceptedPos, regionOrigin(r.key()));
  auto bytes = std::make_shared<net::Bytes>();
  net::writePlayerStatus(status, *bytes);
  toDriver([e, bytes] { sendToEntity(e, *bytes); });
}

namespace {

// A block whose window some players have open is gone: their windows close, and each is
// sent the plain inventory view (which closes the client's screen).
void closeWindowsAt(world::Region& r, core::IVec3 p) {
  // Runs after the block has changed, so it looks at what stands there now. If a container record
  // is still found, the windows stay open.
  if (boxAt(r, p, kWindowChest) || boxAt(r, p, windowKindOfBlock(r.blockAtWorld(p.x, p.y, p.z)))) return;
  // viewersOf returns a list of its own, so closing windows inside the loop does not disturb the
  // iteration.
  for (uint64_t viewer : viewersOf(r.key(), p)) {
    setOpenContainer(viewer, nullptr);
    // The window is closed first, otherwise the view would still show the container. A viewer with
    // no position in this region gets no view from here.
    if (r.positionPool.has(viewer)) sendViewFrom(r, viewer);
  }
}

}  // namespace

void handleBreak(world::Region& r, RegionState& st, uint64_t e, const Inbound& m) {
  const core::IVec3 p = m.edit.position;
  if (!r.containsWorld(p.x, p.y, p.z) || !withinReach(r, e, p)) {
    refuse("break", e, 1);
    sendBlockTruth(r, e, p);
    return;
  }
  // Returns the id of the block that was removed, or 0 if nothing was broken. The id is kept
  // because the cell no longer holds it when the change and the event are written.
  const uint16_t broken = world::breakBlockFor(r, e, p, nowSeconds());
  // Comes before the check of the result, so digging ends whether or not the break succeeded.
  world::setDigging(r, e, false);
  if (broken == 0) {
    refuse("break", e, 2);
    sendBlockTruth(r, e, p);
    return;
  }
  noteBlockChange(r, st, p, broken, r.blockAtWorld(p.x, p.y, p.z));
  closeWindowsAt(r, p);
  auto bytes = std::make_shared<net::Bytes>();
  net::writeEntityBlockEvent(net::ServerMsgId::BlockBroken, e, p, broken, *bytes);
  // The breaker is named as the one to leave out.
  eventNear(p, e, bytes);
}

void handlePlace(world::Region& r, RegionState& st, uint64_t e, const Inbound& m) {
  const core::IVec3 p{m.place.x, m.place.y, m.place.z};
  if (!r.containsWorld(p.x, p.y, p.z) || !withinReach(r, e, p)) {
    refuse("place", e, 1);
    sendBlockTruth(r, e, p);
    sendViewFrom(r, e);
    return;
  }
  const uint16_t before = r.blockAtWorld(p.x, p.y, p.z);
  world::BlockEdit edit;
  edit.x = p.x, edit.y = p.y, edit.z = p.z;
  edit.placer = e;
  if (!world::placeBlockFor(r, e, m.place, edit)) {
    // The client gets both the real block and its real inventory, as a refused placement can leave
    // it wrong about either.
    refuse("place", e, 2);
    sendBlockTruth(r, e, p);
    sendViewFrom(r, e);
    return;
  }
  // Taken from the edit record and not from the message, so the news and the event name the cell
  // that placeBlockFor left in it.
  const core::IVec3 at{edit.x, edit.y, edit.z};
  noteBlockChange(r, st, at, before, r.blockAtWorld(at.x, at.y, at.z));
  // The second cell of a bed (200..203) or a door (209..224).
  if ((edit.id >= 200 && edit.id <= 203) || (edit.id >= 209 && edit.id <= 224)) {
    const core::IVec3 d = world::supportOffset(edit.id);
    const core::IVec3 q{at.x + d.x, at.y + d.y, at.z + d.z};
    // The other half can lie across the region's border, and then it is not noted here.
    // partnerPrevious holds what stood in that cell before.
    if (r.containsWorld(q.x, q.y, q.z)) noteBlockChange(r, st, q, edit.partnerPrevious, r.blockAtWorld(q.x, q.y, q.z));
  }
  auto bytes = std::make_shared<net::Bytes>();
  net::writeEntityBlockEvent(net::ServerMsgId::BlockPlaced, e, at, r.blockAtWorld(at.x, at.y, at.z), *bytes);
  eventNear(at, e, bytes);
  sendViewFrom(r, e);
}

namespace {

// The client sends the direction of a throw, at most unit length; a longer or broken
// vector is cut to it rather than trusted.
core::Vec3 throwVelocity(core::Vec3 d) {
  // A NaN or infinite part gives zero velocity, so the item is still dropped but not thrown.
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) return {};
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Dividing by at least 1 shortens long vectors and leaves short ones gentle: (3, 0, 4) has
  // length 5 and scale 1.2, giving speed 6, while (0.5, 0, 0) gives speed 3.
  const float scale = kThrowSpeed / std::max(1.0f, length);
  return {d.x * scale, d.y * scale, d.z * scale};
}

}  // namespace

void handleDrop(world::Region& r, uint64_t e, const Inbound& m) {
  world::ItemContainer* inv = world::inventoryWithSlot(r, e, m.drop.slot);
  if (!inv || m.drop.count == 0 || inv->slots[m.drop.slot].empty()) {
    refuse("drop", e, 1);
    sendViewFrom(r, e);
    return;
  }
  // A copy, because take may empty the slot, and the item and its extra data are still needed for
  // the drop.
  const world::ItemSlot s = inv->slots[m.drop.slot];
  const uint16_t taken = inv->take(m.drop.slot, m.drop.count);
  const core::IVec3 at = blockOfEntity(r, e);
  // The drop carries the count that take returned, not the one the client asked for, so no items
  // are made from nothing.
  if (taken) spawnThrownDrop(r, {at.x, at.y + 1, at.z, s.item, taken, s.extra}, throwVelocity(m.drop.velocity));
  // The slot just reduced may be the one in hand.
  world::refreshHeldItem(r, e);
  sendViewFrom(r, e);
}

void handleSign(world::Region& r, uint64_t e, const Inbound& m) {
  const uint8_t code = world::applySignEdit(r, m.sign.position, e, m.sign.text);
  if (code != world::kSignStored) {
    refuse("sign edit", e, code);
    return;
  }
  // What goes out is the text found in the region after the edit, looked up by the local cell. The
  // client's own text is used only if no entry is found.
  world::SignText stored = m.sign.text;
  auto it = r.signs.find(world::cellKey(m.sign.position.x - r.baseX(), m.sign.position.y - r.baseY(),
                                        m.sign.position.z - r.baseZ()));
  if (it != r.signs.end()) stored = it->second;
  auto bytes = std::make_shared<net::Bytes>();
  net::writeSignText(m.sign.position, stored, *bytes);
  eventNear(m.sign.position, 0, bytes);
}

}  // namespace server::detail
