#pragma once
// The crafting recipes and the match of a square crafting grid (2 x 2 in the inventory,
// 4 x 4 on a crafting table) against them.

#include <array>
#include <cstddef>
#include <cstdint>

#include "world/item_slot.h"

namespace world {

struct RecipeDef {
  uint8_t width;   // 1..4
  uint8_t height;  // 1..4
  std::array<uint16_t, 16> cells;  // row-major with row length width; 0 = must be empty
  uint16_t result;
  uint16_t resultCount;
  uint8_t shapeless;  // 1: the width * height cells are an unordered ingredient list
  uint8_t reserved;   // always 0
};

inline constexpr size_t kRecipeCount = 191;
extern const std::array<RecipeDef, kRecipeCount> recipeTable;

// The first recipe the n x n grid (row-major) spells, as result id | count << 16; 0 when
// none does. Only item ids are read. Shaped recipes match wherever the bounding box of
// the filled cells sits in the grid, and are never mirrored.
uint32_t matchRecipe(const ItemSlot* grid, uint8_t n);

constexpr uint16_t recipeResultItem(uint32_t match) { return static_cast<uint16_t>(match); }
constexpr uint16_t recipeResultCount(uint32_t match) { return static_cast<uint16_t>(match >> 16); }

}  // namespace world
