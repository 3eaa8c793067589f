/*
 * Edits a stack of metal layers in place, keeping the used entries packed from index 0 with the
 * top at count - 1. Adding and reordering do not start reactions, so alloyPool has to be called
 * separately for new contacts to react. Drawing a layer empty does run it, because the layers
 * above and below then meet.
 */
#include "machinery/molten_pool.h"

#include <algorithm>

namespace machinery {
namespace {

// Packs the remaining layers downwards in their old order and zeroes the tail, as entries beyond
// count must be zero.
void removeEmptyLayers(MoltenPool& pool) {
  int kept = 0;
  for (int i = 0; i < pool.count; ++i)
    if (pool.layers[i].units > 0) pool.layers[kept++] = pool.layers[i];
  for (int i = kept; i < kPoolEntries; ++i) pool.layers[i] = {};
  pool.count = static_cast<uint8_t>(kept);
}

// Matches the pair in either order, so it does not matter which metal lies on top.
const AlloyRecipe* recipeFor(uint8_t a, uint8_t b) {
  for (const AlloyRecipe& r : kAlloyRecipes)
    if ((r.metalA == a && r.metalB == b) || (r.metalA == b && r.metalB == a)) return &r;
  return nullptr;
}

}  // namespace

uint32_t poolTotal(const MoltenPool& pool) {
  uint32_t total = 0;
  for (int i = 0; i < pool.count; ++i) total += pool.layers[i].units;
  return total;
}

int findLayer(const MoltenPool& pool, uint8_t metal) {
  for (int i = 0; i < pool.count; ++i)
    if (pool.layers[i].metal == metal) return i;
  return -1;
}

void addToPool(MoltenPool& pool, uint8_t metal, uint32_t units) {
  int i = findLayer(pool, metal);
  if (i < 0) {
    if (pool.count >= kPoolEntries) return;  // cannot happen: the metals of a pool differ
    i = pool.count++;
    pool.layers[i] = {metal, 0};
  }
  MoltenLayer& layer = pool.layers[i];
  // The inner limit keeps the sum from wrapping around for a huge request; the outer one caps the
  // layer.
  layer.units = std::min(layer.units + std::min(units, kMaxPoolUnits), kMaxPoolUnits);
  if (poolTotal(pool) > kMaxPoolUnits) trimPool(pool, kMaxPoolUnits);
}

// With layers of 80, 50 and 10 and a limit of 100, the top 10 go first, then 30 of the 50, leaving
// 80 and 20.
void trimPool(MoltenPool& pool, uint32_t limit) {
  uint32_t total = poolTotal(pool);
  while (total > limit && pool.count > 0) {
    MoltenLayer& top = pool.layers[pool.count - 1];
    const uint32_t take = std::min(total - limit, top.units);
    top.units -= take;
    total -= take;
    if (top.units == 0) {
      top = {};
      --pool.count;
    }
  }
}

bool alloyPool(MoltenPool& pool) {
  bool any = false;
  // Each round performs one reaction and starts again from the bottom, since layers may have moved
  // and the product may react with a new neighbour.
  for (int round = 0; round < 64; ++round) {
    bool reacted = false;
    for (int lower = 0; lower + 1 < pool.count && !reacted; ++lower) {
      const AlloyRecipe* r = recipeFor(pool.layers[lower].metal, pool.layers[lower + 1].metal);
      if (!r) continue;
      const int ia = pool.layers[lower].metal == r->metalA ? lower : lower + 1;
      const int ib = ia == lower ? lower + 1 : lower;
      // Ten units of metal 3 touching two of metal 4 give min(10 / 3, 2 / 1) = 2 reactions: four
      // of metal 3 remain, metal 4 is used up and eight units of metal 6 appear.
      const uint32_t reactions = std::min(pool.layers[ia].units / r->partsA, pool.layers[ib].units / r->partsB);
      if (reactions == 0) continue;
      pool.layers[ia].units -= reactions * r->partsA;
      pool.layers[ib].units -= reactions * r->partsB;
      const uint32_t made = reactions * (r->partsA + r->partsB);
      const int ip = findLayer(pool, r->product);
      if (ip >= 0) {
        pool.layers[ip].units = std::min(pool.layers[ip].units + made, kMaxPoolUnits);
      } else if (pool.count < kPoolEntries) {
        // A new product goes between its two ingredients. They may be empty by now but still hold
        // their entries, which is why the array has one more entry than there are metals.
        for (int i = pool.count; i > lower + 1; --i) pool.layers[i] = pool.layers[i - 1];
        pool.layers[lower + 1] = {r->product, std::min(made, kMaxPoolUnits)};
        ++pool.count;
      }
      removeEmptyLayers(pool);
      reacted = true;
    }
    if (!reacted) break;
    any = true;
  }
  return any;
}

void reorderPool(MoltenPool& pool, int index) {
  if (pool.count < 2 || index < 0 || index >= pool.count) return;
  if (index + 1 < pool.count) {
    std::swap(pool.layers[index], pool.layers[index + 1]);
    return;
  }
  // Layers A, B, C become C, A, B when the top one is moved.
  const MoltenLayer top = pool.layers[index];
  for (int i = index; i > 0; --i) pool.layers[i] = pool.layers[i - 1];
  pool.layers[0] = top;
}

void drawFromPool(MoltenPool& pool, int layerIndex, uint32_t units) {
  if (layerIndex < 0 || layerIndex >= pool.count) return;
  MoltenLayer& layer = pool.layers[layerIndex];
  layer.units -= std::min(units, layer.units);
  // A layer that still holds metal separates the same neighbours as before, so no reaction is due.
  if (layer.units > 0) return;
  for (int i = layerIndex; i + 1 < pool.count; ++i) pool.layers[i] = pool.layers[i + 1];
  pool.layers[pool.count - 1] = {};
  --pool.count;
  alloyPool(pool);
}

}  // namespace machinery
