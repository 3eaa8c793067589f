/*
 * Hands frame data from the logic thread to the main thread through two slots. The header, entity
 * lists and figure arrays are written into the back slot, flipFrameSlots then exchanges the slots
 * under slotMutex_, and copyFrontSlot copies the front one out under the same lock. Flipping
 * clears nothing, so the new back slot still holds older data, and a part that is not written
 * again before the next flip shows up stale.
 */
#include <algorithm>

#include "client/render_bridge.h"

namespace client {

void initFrameSnapshot(FrameSnapshot& s) {
  s.previousEye = s.currentEye = {};
  s.tickStamp = 0;
  s.previousBobPhase = s.currentBobPhase = 0;
  s.previousBobAmplitude = s.currentBobAmplitude = 0;
  s.published = 0;
  s.entityRecords.clear();
  s.extraEntityRecords.clear();
  // Resets whole arrays, records included, unlike post, which leaves old records behind the count.
  s.figuresKind1 = {};
  s.signs = {};
  s.smelteries = {};
  s.tanks = {};
  s.piles = {};
  s.figuresKind3 = {};
  s.figuresKind9 = {};
  s.figuresKind4 = {};
  s.figuresKind8 = {};
  s.figuresKind5 = {};
}

float snapshotAlpha(const FrameSnapshot& s, uint64_t nowNs) {
  // Also guards the unsigned subtraction below, which would wrap to a huge value for a stamp later
  // than now.
  if (nowNs <= s.tickStamp) return 0.0f;
  // 1/30 s as the single-precision 0.033333335, in nanoseconds.
  const double alpha = static_cast<double>(nowNs - s.tickStamp) / 33333335.07;
  // Half a tick, about 16,666,668 ns, gives 0.5; a late tick holds at 1, so the eye waits at its
  // current position instead of running past it.
  return static_cast<float>(std::min(alpha, 1.0));
}

void RenderBridge::flipFrameSlots() {
  // Set before the exchange, while the slot is still the back one, so a reader that finds it in
  // front sees it marked.
  backSlot().published = 1;
  std::lock_guard lock(slotMutex_);
  frontSlot_ ^= 1;
}

void RenderBridge::copyFrontSlot(FrameSnapshot& out) {
  // Held for the whole copy: a flip in between would let the logic thread write into the slot
  // being read. A field added to FrameSnapshot needs its own line here, or it never reaches the
  // caller.
  std::lock_guard lock(slotMutex_);
  const FrameSnapshot& front = frameSlots_[frontSlot_];
  out.previousEye = front.previousEye;
  out.currentEye = front.currentEye;
  out.tickStamp = front.tickStamp;
  out.previousBobPhase = front.previousBobPhase;
  out.currentBobPhase = front.currentBobPhase;
  out.previousBobAmplitude = front.previousBobAmplitude;
  out.currentBobAmplitude = front.currentBobAmplitude;
  out.published = front.published;
  // Element copies into the caller's own storage, which it keeps from frame to frame.
  out.entityRecords.assign(front.entityRecords.begin(), front.entityRecords.end());
  out.extraEntityRecords.assign(front.extraEntityRecords.begin(), front.extraEntityRecords.end());
  // Fixed arrays are copied at full capacity, whatever their count.
  out.figuresKind1 = front.figuresKind1;
  out.signs = front.signs;
  out.smelteries = front.smelteries;
  out.tanks = front.tanks;
  out.piles = front.piles;
  out.figuresKind3 = front.figuresKind3;
  out.figuresKind9 = front.figuresKind9;
  out.figuresKind4 = front.figuresKind4;
  out.figuresKind8 = front.figuresKind8;
  out.figuresKind5 = front.figuresKind5;
}

// The stamp must belong to the same tick as the two eyes and bob values, because snapshotAlpha
// measures from it.
void setFrameHeader(RenderBridge& bridge, core::Vec3 previousEye, core::Vec3 currentEye, uint64_t tickStamp,
                    float previousBobPhase, float currentBobPhase, float previousBobAmplitude,
                    float currentBobAmplitude) {
  FrameSnapshot& s = bridge.backSlot();
  s.previousEye = previousEye;
  s.currentEye = currentEye;
  s.tickStamp = tickStamp;
  s.previousBobPhase = previousBobPhase;
  s.currentBobPhase = currentBobPhase;
  s.previousBobAmplitude = previousBobAmplitude;
  s.currentBobAmplitude = currentBobAmplitude;
}

// The caller gets back the slot's former lists with their old contents, so it must clear them
// before refilling. Swapping keeps the allocations in circulation and copies no records.
void swapEntityLists(RenderBridge& bridge, std::vector<EntityRenderRecord>& entityRecords,
                     std::vector<EntityRenderRecord>& extraEntityRecords) {
  if (entityRecords.size() > kMaxEntityRecords) entityRecords.resize(kMaxEntityRecords);
  FrameSnapshot& s = bridge.backSlot();
  s.entityRecords.swap(entityRecords);
  s.extraEntityRecords.swap(extraEntityRecords);
}

namespace {

// Replaces the array's contents with at most Capacity records: 300 tanks for 256 places keep the
// first 256. A null pointer counts as an empty list. Records past the new count stay as they were
// and must not be read.
template <class Record, int Capacity>
void post(RecordArray<Record, Capacity>& array, const Record* records, size_t count) {
  const size_t n = records ? std::min<size_t>(count, Capacity) : 0;
  std::copy_n(records, n, array.records.begin());
  array.count = static_cast<uint16_t>(n);
}

}  // namespace

// These calls replace rather than append, so a kind's records have to arrive in one call per
// iteration, and an empty list must be posted too, to clear what the slot held.
void postFiguresKind1(RenderBridge& b, const PlayerFigureRecord* r, size_t n) { post(b.backSlot().figuresKind1, r, n); }
void postSigns(RenderBridge& b, const SignRenderRecord* r, size_t n) { post(b.backSlot().signs, r, n); }
void postSmelteries(RenderBridge& b, const SmelteryRenderRecord* r, size_t n) { post(b.backSlot().smelteries, r, n); }
void postTanks(RenderBridge& b, const TankRenderRecord* r, size_t n) { post(b.backSlot().tanks, r, n); }
void postPiles(RenderBridge& b, const PileRenderRecord* r, size_t n) { post(b.backSlot().piles, r, n); }
void postFiguresKind3(RenderBridge& b, const BasicFigureRecord* r, size_t n) { post(b.backSlot().figuresKind3, r, n); }
void postFiguresKind9(RenderBridge& b, const BasicFigureRecord* r, size_t n) { post(b.backSlot().figuresKind9, r, n); }
void postFiguresKind4(RenderBridge& b, const SwingFigureRecord* r, size_t n) { post(b.backSlot().figuresKind4, r, n); }
void postFiguresKind8(RenderBridge& b, const SwingFigureRecord* r, size_t n) { post(b.backSlot().figuresKind8, r, n); }
void postFiguresKind5(RenderBridge& b, const Kind5FigureRecord* r, size_t n) { post(b.backSlot().figuresKind5, r, n); }

}  // namespace client
