#pragma once
// Block tests and placement rules over the id space.

#include <cstdint>

namespace world {

// The test that ends a ray pick:
// 0 (and unknown modes) not air or a fluid; 1 also not fire or grass foliage;
// 2 not air and not a flowing level (sources count); 3 as 1 and also not torches, signs,
// wheat or cotton; 4 anything but air.
bool blockMatchesPickMode(uint16_t id, uint8_t mode);

}  // namespace world
