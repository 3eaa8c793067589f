#include "storage/entity_capture.h"

namespace storage {

// The region keeps no entity pools yet: the entity store and the entity snapshot writer
// are still to come. Until then a region has no entities to capture, no rider and no
// player components, and these are the three functions to fill once the pools and
// writeEntitySnapshot exist.

void captureRegionEntities(const world::Region&, std::vector<world::SavedEntity>&) {}

uint64_t findPlayerRecord(const world::Region&, uint64_t) { return 0; }

world::SavedPlayer capturePlayer(const world::Region&, uint64_t) { return world::SavedPlayer{}; }

}  // namespace storage
