/*
 * Queues a changed cell and its six face neighbours, once for each fluid whose bit is set in the
 * mask.
 */
#include "sim/fluid_flow.h"

#include "sim/lava.h"
#include "sim/skywater.h"
#include "sim/water.h"

namespace sim {

void wakeFluidsAround(world::Region& region, core::IVec3 p, uint8_t fluids) {
  static constexpr core::IVec3 kAround[7] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1},
                                             {0, 0, 1}, {0, -1, 0}, {0, 1, 0}};
  for (const core::IVec3& o : kAround) {
    const core::IVec3 q{p.x + o.x, p.y + o.y, p.z + o.z};
    // The bits are tested independently: fluids = 5 queues q for water and skywater and leaves
    // lava alone.
    if (fluids & kWakeWater) enqueueWater(region, q);
    if (fluids & kWakeLava) enqueueLava(region, q);
    if (fluids & kWakeSkywater) enqueueSkywater(region, q);
  }
}

}  // namespace sim
