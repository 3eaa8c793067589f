#pragma once
// What the player reads for an id: the display name of a block or item, and the
// lower-case item names that the icon files are named after.

#include <array>
#include <cstdint>
#include <string_view>

#include "world/item_table.h"

namespace world {

// A constant string; "Unknown" for ids without a name (air, the wall torches and other
// variants, 250..255, 435 and above).
const char* blockDisplayName(uint16_t id);

// Items 256..434, index id - 256: the display name in lower case with spaces as
// underscores ("flint_and_steel"); the old pickaxes 258 and 259 keep names of their own.
extern const std::array<std::string_view, kItemDefCount> itemNames;

}  // namespace world
