#pragma once
// The cast a 4 x 4 pattern of a smelting table makes: the filled cells' shape picks the
// item, their metal its material. The table's screen previews it; the server casts it.

#include <cstdint>

namespace world {

struct CastMatch {
  uint16_t item = 0;
  uint8_t metal = 0;
  uint32_t units = 0;  // molten metal one cast takes
  uint8_t count = 0;   // items one cast makes
};

// The cast of a 4 x 4 pattern (cell = column + 4 x row; 0 empty, 1..10 a metal); all
// zero when nothing matches.
CastMatch matchCastPattern(const uint8_t cells[16]);

}  // namespace world
