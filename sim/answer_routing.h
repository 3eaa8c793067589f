#pragma once
// Machinery answers on their way to the entity they are for: each answer goes to the game
// thread that owns the region the entity is in now. An answer whose entity cannot be
// found waits up to 5 s for it to turn up (the location table's version tells that it
// moved); after that its item is dropped into the world at the tank or table, or the
// loss is logged. Everything here runs on the driver thread.

#include <cstddef>
#include <cstdint>

#include "core/work_queue.h"
#include "world/machinery_answers.h"
#include "world/region_key.h"

namespace sim {

struct AnswerRecord {
  uint64_t entity = 0;
  world::RegionKey triedRegion = 0;  // the first delivery does not go there
  uint8_t kind = 0;                  // 1 cast answer, anything else a bucket answer
  uint8_t reserved0[3] = {};
  world::BucketFillResult bucket;
  uint8_t reserved1 = 0;
  world::CastResult cast;
  uint8_t reserved2[4] = {};
};

struct PendingAnswer {
  AnswerRecord answer;
  uint64_t seenVersion = 0;  // entity location version at the last attempt; 0 unknown
  int64_t deadline = 0;      // steady clock
};

constexpr int64_t kAnswerWaitNs = 5'000'000'000;

// Filled by the driver, consumed by retryAnswers.
core::WorkQueue<AnswerRecord>& answerQueue();

// The entity location table: where each entity is, with a version that changes on every
// move. Nothing in the simulation writes it; the driver does.
void setEntityLocation(uint64_t entity, world::RegionKey region);
void forgetEntityLocation(uint64_t entity);

void retryAnswers();
bool deliverAnswer(const PendingAnswer& answer, world::RegionKey region);
void dropLostAnswer(const PendingAnswer& answer);
size_t pendingAnswerCount();

}  // namespace sim
