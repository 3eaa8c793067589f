#pragma once
// The inbound packet limit of one playing connection: a credit in milliseconds that
// grows with time and pays for each packet, and refusals that decay and, piled up, get
// the player kicked. Limits come from "server.cfg".

#include <cstdint>
#include <string_view>

namespace net {

struct FloodState {
  uint32_t credit = 0;         // starts at "packet_credit_max"
  uint64_t lastCreditMs = 0;   // 0: the first packet starts with full credit
  bool floodLogged = false;
  uint32_t refusals = 0;
  uint64_t refusalEpochMs = 0;
};

// The longest silence whose credit a held burst may spend: the link timeout, past which
// the connection is gone anyway.
inline constexpr uint64_t kHeldCreditMaxMs = 30000;

enum class FloodVerdict : uint8_t { Accept, Refuse, Kick };

FloodState newFloodState();

// One received packet at steady time nowMs. A refused burst is logged once, with the
// connection's name ("<unnamed>" when empty); Kick means the connection reached
// "packet_kick_refusals" and is to be kicked with "Packet flood".
FloodVerdict floodCheck(FloodState& state, uint64_t nowMs, std::string_view name);

}  // namespace net
