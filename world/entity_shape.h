#pragma once

#include "core/vec.h"

namespace world {

// The collision description of an entity type: the box relative to the entity position
// (the centre of the box's bottom face), the automatic step-up height and the raise of
// the box bottom used for horizontal sweeps while rising.
struct EntityShape {
  core::Vec3 min;
  core::Vec3 max;
  float stepHeight = 0;
  float liftMargin = 0;
};

}  // namespace world
