#pragma once
// Server-side region exits. An entity whose position left its region's 256-block box in
// the entity step is handed to the region it entered when that region has an owning game
// thread (or is a far jump into a valid layer); otherwise it is held at the border. An
// accepted exit takes every rider of the entity along, becomes an EntityTransfer, leaves
// the source region and is routed to the owner. A transfer that cannot be routed is never
// lost: it waits in this thread's pendingTransfers, and its target is reported.

#include <cstdint>
#include <vector>

#include "world/entity_transfer.h"
#include "world/region_key.h"

namespace world {
class Region;
}

namespace sim {

struct ExitRecord {
  uint64_t entity = 0;
  world::RegionKey target = 0;
  uint8_t farJump = 0;
};

// After stepRegionEntities in server mode: decides the exits of the step's region leavers,
// clamps the refused ones back to the border, and sends the accepted ones.
void processRegionExits(world::Region& region);

// The transfers of this thread whose routing failed, in the order they failed; the game
// thread's tick moves them to its parkedTransfers.
std::vector<world::EntityTransfer>& pendingTransfers();

}  // namespace sim
