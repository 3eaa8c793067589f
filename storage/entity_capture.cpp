#include "storage/entity_capture.h"

namespace storage {

// The region keeps no entity pools yet: the entity store and the entity snapshot writer
// are still to come. Until then a region has no entities to capture and no rider, and
// these are the two functions to fill once writeEntitySnapshot exists.

void captureRegionEntities(const world::Region&, std::vector<world::SavedEntity>&) {}

uint64_t findPlayerRecord(const world::Region&, uint64_t) { return 0; }

}  // namespace storage
