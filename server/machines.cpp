/*
 * Advances a region's ovens and smeltery controllers by one tick and stores the latest machinery
 * reports. stepMachines picks the handler by block id and collects the positions whose windows
 * need news. Oven state lives in the region's fuel and machineWork maps; melt progress lives in
 * cellListMap and passes through machineWork only to be saved and restored. Controllers depend on
 * the stored reports for their smeltery's shape, lava and free room, and without a report they
 * melt nothing.
 */
#include "server/machines.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "server/region_tick.h"
#include "world/item_table.h"
#include "world/melt.h"

namespace server {

namespace {

// Guards both maps below. Readers copy a report out under the lock, so no reference to an entry
// outlives it.
std::mutex g_reportMutex;
std::unordered_map<core::IVec3, machinery::SmelteryReport, core::IVec3Hash> g_smelteries;
std::unordered_map<core::IVec3, machinery::TableReport, core::IVec3Hash> g_tables;

// A cell key is x << 16 | y << 8 | z within the region, so 0x030405 is the region's base plus (3,
// 4, 5).
core::IVec3 cellPosition(const world::Region& r, uint32_t cell) {
  return {r.baseX() + int32_t(cell >> 16), r.baseY() + int32_t((cell >> 8) & 0xff), r.baseZ() + int32_t(cell & 0xff)};
}

// The sum is made in 32 bits so that two 16-bit counts cannot wrap and pass the stack limit by
// mistake.
bool takesProduct(const world::ItemSlot& out, const world::ItemSlot& product) {
  if (out.empty()) return true;
  return out.item == product.item && out.extra == product.extra &&
         uint32_t(out.count) + product.count <= world::maxStack(product.item);
}

// One oven's tick; true when its window shows something new.
bool stepOven(world::Region& r, RegionState& st, uint32_t cell, world::ItemContainer& slots, uint16_t block) {
  if (slots.slotCount < world::kOvenSlots) return false;
  world::ItemSlot& input = slots.slots[world::kOvenInputSlot];
  world::ItemSlot& fuel = slots.slots[world::kOvenFuelSlot];
  world::ItemSlot& output = slots.slots[world::kOvenOutputSlot];
  const world::ItemSlot product = input.empty() ? world::ItemSlot{} : ovenProduct(input.item);
  const bool canCook = product.item != 0 && takesProduct(output, product);
  auto fit = r.fuel.find(cell);
  world::FuelRecord f = fit == r.fuel.end() ? world::FuelRecord{} : fit->second;
  auto wit = r.machineWork.find(cell);
  uint16_t progress = wit == r.machineWork.end() ? 0 : wit->second;
  bool changed = false;
  // Fuel is taken only when nothing burns and there is something to cook, so an idle oven uses
  // none up. f.b keeps the full burn time beside the remaining f.a.
  if (f.a == 0 && canCook && !fuel.empty() && fuelTicks(fuel.item) > 0) {
    f.a = f.b = fuelTicks(fuel.item);
    slots.take(world::kOvenFuelSlot, 1);
    changed = true;
  }
  // Burning goes on even when nothing can cook. The tick that lights the fuel already counts as a
  // cooking tick, so coal's 2400 ticks cook exactly eight items of 300.
  if (f.a > 0) {
    --f.a;
    if (f.a == 0) changed = true;
    if (canCook) {
      if (progress == 0) changed = true;
      if (++progress >= kCookTicks) {
        const uint16_t was = output.empty() ? 0 : output.count;
        slots.take(world::kOvenInputSlot, 1);
        output = {product.item, uint16_t(was + product.count), product.extra};
        progress = 0;
        changed = true;
      }
    }
  }
  // Progress is lost when the input is gone or the output cannot take the product; an oven that is
  // only out of fuel keeps it.
  if (!canCook && progress != 0) {
    progress = 0;
    changed = true;
  }
  if (f.a == 0) f.b = 0;
  // A missing record reads as zero, here and in ovenStateAt, so zero records are erased and not
  // stored.
  if (f.a == 0 && f.b == 0) r.fuel.erase(cell);
  else r.fuel[cell] = f;
  if (progress == 0) r.machineWork.erase(cell);
  else r.machineWork[cell] = progress;
  // Lit while it burns: 61..64 <-> 144..147, the facing kept.
  const bool lit = f.a > 0;
  if (lit != isLitOven(block)) {
    const uint16_t now = lit ? uint16_t(block - 61 + 144) : uint16_t(block - 144 + 61);
    const core::IVec3 p = cellPosition(r, cell);
    r.setBlock(p.x, p.y, p.z, now);
    noteBlockChange(r, st, p, block, now);
    st.dirty = true;
  }
  if (changed) st.dirty = true;
  return changed;
}

// Melt progress travels in the region's machine-work records: slot i of the controller
// at cell c under the key c | (i + 1) << 24, above every cell key, for the first 255
// slots (a smeltery of more melting cells restarts the rest after a reload).
constexpr uint32_t kMeltKeySlots = 255;
// Cell 5, slot 2 gives 0x03000005. Slot 254 is the last that fits: with slot 255 the shifted part
// would overflow 32 bits to 0 and leave the plain cell key, which belongs to oven progress.
uint32_t meltKey(uint32_t cell, uint32_t slot) { return cell | (slot + 1) << 24; }

// A controller's first tick after its region was loaded takes back what was saved.
void restoreMeltProgress(world::Region& r, uint32_t cell, std::vector<uint32_t>& progress) {
  for (uint32_t i = 0; i < kMeltKeySlots; ++i) {
    auto it = r.machineWork.find(meltKey(cell, i));
    if (it == r.machineWork.end()) continue;
    if (i < progress.size()) progress[i] = std::min<uint32_t>(it->second, kCookTicks);
    // Records past the smeltery's present size are erased too, so none linger after a smaller
    // smeltery takes over.
    r.machineWork.erase(it);
  }
}

// One controller's tick: each melting slot's item heats while the smeltery is formed and
// has lava; a melted item goes into the pool when the pool has room for it.
bool stepController(world::Region& r, RegionState& st, uint32_t cell, world::ItemContainer& slots) {
  const core::IVec3 p = cellPosition(r, cell);
  machinery::SmelteryReport rep;
  const bool known = smelteryReportAt(p, rep);
  // The container's slot count caps the loop, so a report of a larger smeltery cannot index past
  // the slots.
  const uint32_t cells = known && rep.formed ? std::min<uint32_t>(rep.shape.cells(), slots.slotCount) : 0;
  auto it = r.cellListMap.find(cell);
  // Progress is dropped once the smeltery is not formed. True is returned only on the tick that
  // drops it, so windows hear of it once.
  if (cells == 0) {
    if (it == r.cellListMap.end()) return false;
    r.cellListMap.erase(it);
    return true;
  }
  const bool fresh = it == r.cellListMap.end();
  std::vector<uint32_t>& progress = fresh ? r.cellListMap[cell] : it->second;
  // The list must have its size before the restore, which fills only the indexes that exist.
  if (progress.size() != cells) progress.resize(cells, 0);
  if (fresh) restoreMeltProgress(r, cell, progress);
  const bool heated = rep.lava > 0;
  // The report does not change during this tick, so a local total counts what was already posted.
  // With 90 of 100 units filled and two items of 9 nuggets ready, the first brings it to 99 and
  // the second waits.
  uint32_t units = rep.units;
  bool changed = false, any = false;
  for (uint32_t i = 0; i < cells; ++i) {
    const world::ItemSlot& s = slots.slots[i];
    const world::MeltValue mv = s.empty() ? world::MeltValue{0, 0} : world::meltValue(s.item);
    if (mv.metal == 0 || mv.nuggets == 0) {
      if (progress[i]) changed = true;
      progress[i] = 0;
      continue;
    }
    any = true;
    // Without lava the progress stands still but is not lost.
    if (!heated) continue;
    if (progress[i] < kCookTicks) {
      if (progress[i] == 0) changed = true;
      ++progress[i];
    }
    // An item that finds no room stays at kCookTicks and tries again on later ticks.
    if (progress[i] >= kCookTicks && units + mv.nuggets <= rep.capacity) {
      machinery::postBlockUpdateMelt(p, mv.metal, mv.nuggets, mv.nuggets * kLavaPerNugget);
      units += mv.nuggets;
      slots.take(uint16_t(i), 1);
      progress[i] = 0;
      changed = true;
    }
  }
  // The progress reference is dead after this erase and must not be used below it.
  if (!any) r.cellListMap.erase(cell);
  if (changed) st.dirty = true;
  return changed;
}

}  // namespace

world::ItemSlot ovenProduct(uint16_t item) {
  switch (item) {
    case 16: return {266, 1, 0};   // iron ore: an iron ingot
    case 11: return {262, 1, 0};   // gold ore
    case 56: return {272, 1, 0};   // copper ore
    case 57: return {273, 1, 0};   // tin ore
    case 58: return {274, 1, 0};   // cobalt ore
    case 9: return {157, 1, 0};    // sand: glass
    case 47: return {1, 1, 0};     // cobblestone: stone
    case 6: return {420, 1, 0};    // a log: charcoal
    case 267: return {277, 1, 0};  // raw beef: steak
    case 393: return {394, 1, 0};  // raw pork: cooked pork
    default: return {};
  }
}

// Burn times are multiples of one cook, so a log's 450 ticks last for an item and a half.
uint16_t fuelTicks(uint16_t item) {
  switch (item) {
    case 261:
    case 420: return 8 * kCookTicks;  // coal and charcoal: eight items
    case 6: return 3 * kCookTicks / 2;
    case 14:
    case 112: return kCookTicks;
    case 124:
    case 134: return kCookTicks / 2;
    default: return 0;
  }
}

OvenState ovenStateAt(const world::Region& r, uint32_t cell) {
  OvenState s;
  if (auto it = r.machineWork.find(cell); it != r.machineWork.end()) s.progress = it->second;
  if (auto it = r.fuel.find(cell); it != r.fuel.end()) {
    s.fuelLeft = it->second.a;
    s.fuelMax = it->second.b;
  }
  return s;
}

void stageMeltProgress(world::Region& r) {
  // Records of controllers that are gone go; those of controllers that have not ticked
  // since the load (their smeltery not reported yet) stay as they are.
  for (auto it = r.machineWork.begin(); it != r.machineWork.end();) {
    const uint32_t cell = it->first & 0xffffff;
    const bool melt = it->first > 0xffffff;
    const core::IVec3 p = cellPosition(r, cell);
    // Melt records with a live list are dropped because the loop below writes them afresh. Oven
    // records, whose keys are at most 0xffffff, are left alone.
    if (melt && (r.cellListMap.count(cell) || !isControllerBlock(r.blockAtWorld(p.x, p.y, p.z)))) {
      it = r.machineWork.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [cell, progress] : r.cellListMap) {
    const core::IVec3 p = cellPosition(r, cell);
    if (!isControllerBlock(r.blockAtWorld(p.x, p.y, p.z))) continue;
    for (uint32_t i = 0; i < progress.size() && i < kMeltKeySlots; ++i)
      if (progress[i] > 0) r.machineWork[meltKey(cell, i)] = uint16_t(std::min<uint32_t>(progress[i], kCookTicks));
  }
}

// The pointer leads into the region's map and dies when the controller's entry is erased, so it
// should not be held across a tick.
const std::vector<uint32_t>* meltProgressAt(const world::Region& r, uint32_t cell) {
  auto it = r.cellListMap.find(cell);
  return it == r.cellListMap.end() ? nullptr : &it->second;
}

void stepMachines(world::Region& r, RegionState& st, std::vector<core::IVec3>& changed) {
  if (r.machineCells.empty()) return;
  thread_local std::vector<uint32_t> cells;
  // The loop runs over a copy because stepping an oven can set a block in the region, and the cell
  // set must not change under the iteration. The buffer is reused between ticks to save
  // allocations.
  cells.assign(r.machineCells.begin(), r.machineCells.end());
  for (uint32_t cell : cells) {
    auto it = r.containers.find(cell);
    if (it == r.containers.end()) continue;
    const core::IVec3 p = cellPosition(r, cell);
    const uint16_t block = r.blockAtWorld(p.x, p.y, p.z);
    bool news = false;
    if (isOvenBlock(block)) news = stepOven(r, st, cell, it->second.slots, block);
    else if (isControllerBlock(block)) news = stepController(r, st, cell, it->second.slots);
    if (news) changed.push_back(p);
  }
}

// An unformed smeltery's report is kept, with its formed flag telling the state, while an unlinked
// table's is removed; tableReportAt returning false therefore covers both unlinked and never
// reported.
void noteMachineryReports(const machinery::BlockUpdateRegion& news) {
  if (news.smelteries.empty() && news.tables.empty()) return;
  std::lock_guard lock(g_reportMutex);
  for (const machinery::SmelteryReport& s : news.smelteries) g_smelteries[s.position] = s;
  for (const machinery::TableReport& t : news.tables) {
    if (t.linked) g_tables[t.position] = t;
    else g_tables.erase(t.position);
  }
}

bool smelteryReportAt(core::IVec3 controller, machinery::SmelteryReport& out) {
  std::lock_guard lock(g_reportMutex);
  auto it = g_smelteries.find(controller);
  if (it == g_smelteries.end()) return false;
  out = it->second;
  return true;
}

bool tableReportAt(core::IVec3 table, machinery::TableReport& out) {
  std::lock_guard lock(g_reportMutex);
  auto it = g_tables.find(table);
  if (it == g_tables.end()) return false;
  out = it->second;
  return true;
}

// Until a new report arrives, each controller counts as unformed, and its next tick drops its melt
// progress.
void clearMachineryReports() {
  std::lock_guard lock(g_reportMutex);
  g_smelteries.clear();
  g_tables.clear();
}

}  // namespace server
