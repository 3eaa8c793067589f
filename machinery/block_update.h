#pragma once
// The block-update worker's module state: its two lock-free queues (messages in, one
// batch per tick out) and the machinery's tables. The worker itself is not built yet;
// the module initialiser exists so that the server's start-up can run every module's
// set-up in its order.

#include <cstdint>
#include <vector>

#include "core/work_queue.h"
#include "world/block_change.h"

namespace machinery {

// One message to the worker: 0 load region, 1 unload region, 2 block edit, 3 tank
// bucket, 4 tank take, 5 tank put, 6 melt, 7 layer, 8 cast.
struct BlockUpdateMsg {
  uint8_t kind = 0;
  int32_t regionX = 0, regionY = 0, regionZ = 0;
  uint32_t epoch = 0;
  int32_t x = 0, y = 0, z = 0;
  uint16_t newId = 0;
};

// The changed blocks of one region in one worker tick.
struct BlockUpdateRegion {
  int32_t regionX = 0, regionY = 0, regionZ = 0;
  uint32_t epoch = 0;
  std::vector<world::BlockChange> changes;
};

// The result of one worker tick.
struct BlockUpdateBatch {
  uint64_t tick = 0;
  std::vector<BlockUpdateRegion> regions;
};

struct BlockUpdateQueues {
  core::WorkQueue<BlockUpdateMsg> inbound;
  core::WorkQueue<BlockUpdateBatch> outbound;
};

// Once per process, guarded: runs initMachineryStatics, then creates the queues.
void initBlockupdateModule();
// The queues; initBlockupdateModule must have run.
BlockUpdateQueues& blockUpdateQueues();

}  // namespace machinery
