#pragma once
// The server's table of player links: which entity each of the 512 connection slots
// serves. The network thread writes it; game threads read it without a lock to reach a
// player's connection. A slot's generation is odd while the slot changes and even when
// it is steady, so a reader that sees the same even generation before and after reading
// the id has a consistent pair.

#include <array>
#include <atomic>
#include <cstdint>

namespace net {

inline constexpr uint16_t kLinkSlots = 512;
inline constexpr uint16_t kNoLinkSlot = 0xffff;

struct LinkSlot {
  std::atomic<uint8_t> inUse{0};
  std::atomic<uint64_t> entityId{0};
  std::atomic<uint32_t> generation{0};
};

struct LinkTable {
  std::array<LinkSlot, kLinkSlots> slots;
};

// Writer side, network thread only: give a slot to an entity, or free it. Each change
// advances the generation by two.
void openLinkSlot(LinkTable& table, uint16_t slot, uint64_t entityId);
void closeLinkSlot(LinkTable& table, uint16_t slot);

// Scans for the in-use slot of the entity; on a match writes the slot (0..511) and the
// generation read and answers true; otherwise, and always for id 0, slot 0xffff,
// generation 0 and false. Safe against concurrent writers.
bool findLinkSlot(const LinkTable& table, uint64_t entityId, uint16_t& slot, uint32_t& generation);

// The server host's table, and the lookup over it that the server installs as the
// world's link lookup.
LinkTable& serverLinkTable();
bool findLinkSlot(uint64_t entityId, uint16_t& slot, uint32_t& generation);

}  // namespace net
