#pragma once
// The client's side of the entity messages: server records applied to the client's copy
// of the regions around the player, removals, arm swings and attack events. Times are
// steady-clock seconds supplied by the caller. Client logic thread only.

#include <cstdint>

#include "world/components.h"
#include "world/game_messages.h"

namespace world {

class RegionMap;

// Applies one entity record (of an entity update or of each record of an entity batch).
void applyEntityRecord(RegionMap& regions, const EntityRecord& record, double now);
// Removes the entity from the first region that holds it.
void removeEntityAnywhere(RegionMap& regions, uint64_t entityId);
// Starts the entity's one-shot arm swing unless one began less than 0.15 s ago.
void startArmSwing(RegionMap& regions, uint64_t entityId, double now);
// The target flinches (unless it is the local player); a hit swings the attacker's arm.
void applyAttackEvent(RegionMap& regions, const AttackEvent& event, uint64_t localPlayerId, uint16_t localHeldItem,
                      double now);
// A vehicle whose driver is the local player: moved by the client's own prediction.
bool isDrivenByLocalPlayer(const RegionMap& regions, uint64_t entity);

// The armour slots an armour code stands for (four 4-bit values, helmet first).
ArmorSlots armourFromCode(uint16_t code);

}  // namespace world
