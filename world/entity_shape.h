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

// The shape of an EntityType value; types without a row of their own (players, 0, no
// EntityType) use the humanoid box.
constexpr EntityShape shapeForType(int type) {
  switch (type) {
    case 2: return {{-0.125f, 0, -0.125f}, {0.125f, 0.25f, 0.125f}, 0, 0};
    case 3: return {{-0.5f, 0, -0.5f}, {0.5f, 1.39f, 0.5f}, 1.05f, 0};
    case 4: return {{-0.35f, 0, -0.35f}, {0.35f, 1.0f, 0.35f}, 1.05f, 0};
    case 5: return {{-0.75f, 0, -0.75f}, {0.75f, 0.6875f, 0.75f}, 1.05f, 0};
    case 8: return {{-0.3f, 0, -0.3f}, {0.3f, 1.8f, 0.3f}, 1.05f, 0};
    case 9: return {{-0.5f, 0, -0.5f}, {0.5f, 0.9f, 0.5f}, 1.05f, 0};
    default: return {{-0.3f, 0, -0.3f}, {0.3f, 1.8f, 0.3f}, 0.55f, 0.1f};
  }
}

}  // namespace world
