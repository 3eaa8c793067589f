#pragma once
// A smeltery's molten metal: a stack of layers, one metal each, bottom first. Melting
// adds to a metal's layer or starts a new top layer, touching layers of certain metals
// react into alloys, a player may move a layer, casting draws from one layer, and a pool
// over its smeltery's capacity is poured off from the top.

#include <array>
#include <cstdint>

namespace machinery {

inline constexpr uint32_t kMaxPoolUnits = 104'976;  // 9 x 9 x 16 cells of 81 units
inline constexpr uint16_t kBrokenCountdown = 450;   // ticks a broken smeltery keeps its metal
inline constexpr int kPoolEntries = 11;

struct MoltenLayer {
  uint8_t metal = 0;   // 1..10
  uint32_t units = 0;  // at least 1 while the layer exists
  friend bool operator==(const MoltenLayer&, const MoltenLayer&) = default;
};

struct MoltenPool {
  uint8_t count = 0;  // layers in use, 0..10 (the metals of a pool differ)
  std::array<MoltenLayer, kPoolEntries> layers{};  // [0] bottom; zero beyond count
  uint16_t countdown = kBrokenCountdown;
  uint32_t lastCapacity = 0;  // 0 forces the next capacity check
};

struct AlloyRecipe {
  uint8_t metalA, partsA, metalB, partsB, product;
};
// Copper and tin make bronze, gold and copper rose gold, cobalt and iron blue steel,
// iron and carbon steel; nothing else reacts.
inline constexpr std::array<AlloyRecipe, 4> kAlloyRecipes = {{
    {3, 3, 4, 1, 6},
    {2, 3, 3, 1, 7},
    {5, 1, 1, 1, 8},
    {1, 8, 10, 1, 9},
}};

uint32_t poolTotal(const MoltenPool& pool);
// The metal's layer grows (a new top layer when it has none), each capped at the pool
// limit; a total over the limit is poured off from the top.
void addToPool(MoltenPool& pool, uint8_t metal, uint32_t units);
// Pours off from the top until the total is at most limit; the metal is lost.
void trimPool(MoltenPool& pool, uint32_t limit);
// Runs the reactions of touching layers, bottom pair first, at most 64 per call; true
// when at least one happened.
bool alloyPool(MoltenPool& pool);
// A layer below the top trades places with the one above it; the top layer goes to the
// bottom. Nothing for fewer than two layers or an index past the top.
void reorderPool(MoltenPool& pool, int index);
// Takes units (never more than the layer holds); an emptied layer is removed and the
// layers that then touch may react.
void drawFromPool(MoltenPool& pool, int layerIndex, uint32_t units);
// The index of the metal's layer, -1 when none.
int findLayer(const MoltenPool& pool, uint8_t metal);

}  // namespace machinery
