#pragma once
// The server's table of player links: which entity each of the 512 connection slots
// serves. The network thread writes it; game threads read it without a lock to reach a
// player's connection. A slot's generation goes up by one at every open and every
// close, so the packet tags and lookups of an earlier owner never match a reused slot;
// a reader that sees the same generation before and after reading the owner, with the
// slot in use in between, has a consistent pair.

#include <array>
#include <atomic>
#include <cstdint>

struct _ENetPacket;

namespace net {

inline constexpr uint16_t kLinkSlots = 512;
inline constexpr uint16_t kNoLinkSlot = 0xffff;

// Traffic classes of the outbound accounting: 0 chunk data (channel 1), 1 general
// messages (channel 0 and the rest), 2 channel 2.
inline constexpr int kLinkClasses = 3;
inline constexpr uint64_t kLinkWindowMin = 16384;
inline constexpr uint64_t kLinkWindowMax = 262144;
inline constexpr int32_t kLinkBudgetMax = 65536;
inline constexpr uint32_t kLowWaterReset = 2147483647;

constexpr int linkClassOfChannel(uint8_t channel) { return channel == 1 ? 0 : channel == 2 ? 2 : 1; }

struct LinkSlot {
  std::atomic<uint8_t> inUse{0};
  std::atomic<uint64_t> entityId{0};
  std::atomic<uint32_t> generation{0};
  // Outbound accounting, every counter whole for readers on other threads.
  std::atomic<uint64_t> window[kLinkClasses] = {};      // bytes per two round trips
  std::atomic<uint32_t> previousLowWater{kLowWaterReset};
  std::atomic<uint64_t> queued[kLinkClasses] = {};
  std::atomic<uint32_t> lowWater{kLowWaterReset};
  std::atomic<int32_t> budget{0};
  std::atomic<uint64_t> inFlight[kLinkClasses] = {};    // sent (held by the host or ENet), not yet freed
  std::atomic<uint64_t> delivered[kLinkClasses] = {};   // freed since the last statistics pass
  std::atomic<uint64_t> rate[kLinkClasses] = {};        // smoothed bytes a second
};

struct LinkTable {
  std::array<LinkSlot, kLinkSlots> slots;
};

// The lowest slot not in use, or 0xffff.
uint16_t findFreeLinkSlot(const LinkTable& table);

// Writer side, network thread only: give a slot to an entity (its counters start
// afresh: windows 16,384, budget 65,536), or free it. Each advances the generation
// by one.
void openLinkSlot(LinkTable& table, uint16_t slot, uint64_t entityId);
void closeLinkSlot(LinkTable& table, uint16_t slot);

// Scans for the in-use slot of the entity; on a match writes the slot (0..511) and the
// generation read and answers true; otherwise, and always for id 0, slot 0xffff,
// generation 0 and false. Safe against concurrent writers.
bool findLinkSlot(const LinkTable& table, uint64_t entityId, uint16_t& slot, uint32_t& generation);

// Counter updates for a slot of a known generation: ignored for a slot index of 512 or
// more, a class above 2, or another generation (adding queued bytes also needs the slot
// in use), so late updates for a reused slot change nothing.
void addLinkQueued(LinkTable& table, uint16_t slot, uint32_t generation, int cls, uint64_t bytes);
void subLinkQueued(LinkTable& table, uint16_t slot, uint32_t generation, int cls, uint64_t bytes);
void addLinkInFlight(LinkTable& table, uint16_t slot, uint32_t generation, int cls, uint64_t bytes);
void subLinkInFlight(LinkTable& table, uint16_t slot, uint32_t generation, int cls, uint64_t bytes);

// The user data of an accounted packet: slot | class << 16 | generation << 32.
constexpr uint64_t linkPacketTag(uint16_t slot, int cls, uint32_t generation) {
  return uint64_t{slot} | uint64_t(cls) << 16 | uint64_t{generation} << 32;
}
// A freed packet of that tag moves its bytes from in flight to delivered.
void noteLinkPacketFreed(LinkTable& table, uint64_t tag, uint64_t bytes);

// 983,040 bytes a second of budget for every slot in use, at most 65,536 held; a
// negative budget counts as 0. The low-water marks start a new period.
void refillLinkBudgets(LinkTable& table, int64_t elapsedMs);

// The server host's table, and the lookup over it that the server installs as the
// world's link lookup.
LinkTable& serverLinkTable();
bool findLinkSlot(uint64_t entityId, uint16_t& slot, uint32_t& generation);
// ENet's free callback of accounted packets on the server host's table.
void onLinkPacketFreed(_ENetPacket* packet);

}  // namespace net
