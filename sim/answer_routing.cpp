/*
 * Brings an answer to the region its entity is in now. Answers arrive on a queue; retryAnswers
 * drains it, holds what it cannot deliver in a pending list, and tries again when the entity's
 * recorded location changes. An answer that outlives its deadline becomes an item drop where it
 * can, or is logged or let go. The pending list and the location table have no lock, so their
 * callers must not overlap.
 */
#include "sim/answer_routing.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "sim/game_thread.h"

namespace sim {
namespace {

struct EntityLocation {
  world::RegionKey region = 0;
  uint8_t valid = 0;
  uint64_t version = 0;
};

struct AnswerTables {
  std::vector<PendingAnswer> pending;
  std::unordered_map<uint64_t, EntityLocation> locations;
  uint64_t versionCounter = 0;  // versions start at 1, so 0 means "never seen"
};

AnswerTables& tables() {
  static AnswerTables t;  // destroyed at exit
  return t;
}

const EntityLocation* knownLocation(uint64_t entity) {
  const auto& locations = tables().locations;
  auto it = locations.find(entity);
  return it != locations.end() && it->second.valid ? &it->second : nullptr;
}

GameThread* ownerThread(world::RegionKey region) { return registeredThread(lookupRegionOwner(region)); }

// Fills the gap with the last element, so order is lost and the caller must look at index i again.
// The test avoids moving the last element onto itself.
void removeAt(std::vector<PendingAnswer>& list, size_t i) {
  if (i + 1 != list.size()) list[i] = std::move(list.back());
  list.pop_back();
}

}  // namespace

core::WorkQueue<AnswerRecord>& answerQueue() {
  static core::WorkQueue<AnswerRecord> q;
  return q;
}

void setEntityLocation(uint64_t entity, world::RegionKey region) {
  AnswerTables& t = tables();
  // The version rises even when the region is the same, and that rise is what makes pending
  // answers try again.
  t.locations[entity] = {region, 1, ++t.versionCounter};
}

void forgetEntityLocation(uint64_t entity) {
  AnswerTables& t = tables();
  auto it = t.locations.find(entity);
  if (it == t.locations.end() || !it->second.valid) return;
  // The row stays, marked invalid, and knownLocation then treats the entity like one never seen.
  it->second.valid = 0;
  it->second.version = ++t.versionCounter;
}

// True means the message was queued for the owning thread, not that it has been applied. Any kind
// other than 1 is taken as a bucket fill.
bool deliverAnswer(const PendingAnswer& answer, world::RegionKey region) {
  GameThread* owner = ownerThread(region);
  if (!owner) return false;
  const AnswerRecord& a = answer.answer;
  if (a.kind == 1) return owner->castResults.enqueue(RegionMsg<world::CastResult>{region, a.entity, a.cast});
  return owner->bucketFillResults.enqueue(RegionMsg<world::BucketFillResult>{region, a.entity, a.bucket});
}

void dropLostAnswer(const PendingAnswer& answer) {
  const AnswerRecord& a = answer.answer;
  const unsigned long long entity = a.entity;
  world::TankDropResult drop;
  if (a.kind == 1) {
    if (a.cast.item == 0 || a.cast.count == 0) return;
    drop = {a.cast.x, a.cast.y, a.cast.z, a.cast.item, a.cast.count};
  } else {
    if (a.bucket.dropFlag != 1) {
      if (a.bucket.item != 0)
        core::logLine("bucket answer LOST: e%llu never came back for %u at (%d,%d,%d)", entity, a.bucket.item,
                      a.bucket.x, a.bucket.y, a.bucket.z);
      return;
    }
    if (a.bucket.item == 0) return;
    drop = {a.bucket.x, a.bucket.y, a.bucket.z, a.bucket.item, 1};
  }
  // The drop goes to the region of its own block, which need not be the one the entity was last
  // in.
  const world::RegionKey region = world::regionKeyOfBlock(drop.x, drop.y, drop.z);
  GameThread* owner = ownerThread(region);
  if (owner && owner->tankDropResults.enqueue(RegionMsg<world::TankDropResult>{region, 0, drop}))
    core::logLine("answer for absent e%llu dropped at (%d,%d,%d): %u x%u", entity, drop.x, drop.y, drop.z, drop.item,
                  drop.count);
  else
    core::logLine("answer LOST: e%llu gone and (%d,%d,%d) unloaded, %u x%u", entity, drop.x, drop.y, drop.z,
                  drop.item, drop.count);
}

void retryAnswers() {
  AnswerTables& t = tables();
  const int64_t arrived = core::steadyNowNs();
  AnswerRecord a;
  while (answerQueue().try_dequeue(a)) {
    PendingAnswer p{a, 0, arrived + kAnswerWaitNs};
    if (const EntityLocation* loc = knownLocation(a.entity)) {
      // The region already tried is skipped. The version noted next keeps the loop below from
      // repeating this attempt at once; an unknown entity keeps 0, so its first location counts as
      // new.
      if (loc->region != a.triedRegion && deliverAnswer(p, loc->region)) continue;
      p.seenVersion = loc->version;
    }
    t.pending.push_back(p);
  }
  const int64_t now = core::steadyNowNs();
  for (size_t i = 0; i < t.pending.size();) {
    PendingAnswer& p = t.pending[i];
    const EntityLocation* loc = knownLocation(p.answer.entity);
    if (loc && loc->version != p.seenVersion) {
      // Noted before the attempt, so a failed delivery waits for the next location change instead
      // of repeating on every call.
      p.seenVersion = loc->version;
      if (deliverAnswer(p, loc->region)) {
        removeAt(t.pending, i);
        continue;
      }
    }
    // Tested after the delivery attempt, so an entity that turns up just as time runs out still
    // gets its answer.
    if (now < p.deadline) {
      ++i;
      continue;
    }
    dropLostAnswer(p);
    removeAt(t.pending, i);
  }
}

size_t pendingAnswerCount() { return tables().pending.size(); }

}  // namespace sim
