#include "net/flood_limiter.h"

#include <algorithm>
#include <cstdio>

#include "net/server_config.h"

namespace net {

FloodState newFloodState() {
  FloodState s;
  s.credit = serverConfig().packetCreditMax;
  return s;
}

FloodVerdict floodCheck(FloodState& s, uint64_t now, std::string_view name) {
  const ServerConfig& config = serverConfig();
  const uint64_t decay = std::max<uint32_t>(config.packetRefusalDecayMs, 1);
  if (s.refusalEpochMs == 0) s.refusalEpochMs = now;
  if (now >= s.refusalEpochMs && now - s.refusalEpochMs >= decay) {
    const uint64_t k = (now - s.refusalEpochMs) / decay;
    s.refusals = k >= s.refusals ? 0 : static_cast<uint32_t>(s.refusals - k);
    s.refusalEpochMs += k * decay;
  }
  const uint64_t gained = now > s.lastCreditMs ? now - s.lastCreditMs : 0;
  // A client reports 30 times a second, so a silence is a link that held its packets
  // (a resend, an outage): what it queued meanwhile arrives at once and may spend the
  // whole silence, not only the usual burst. Credit beyond the burst is not kept: it
  // shrinks as time passes. The first packet starts with the burst.
  const uint64_t held = s.lastCreditMs != 0 ? std::min<uint64_t>(gained, kHeldCreditMaxMs) : 0;
  const uint64_t kept = s.credit > gained ? s.credit - gained : 0;
  const uint64_t most = std::max<uint64_t>({config.packetCreditMax, held, kept});
  s.credit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s.credit} + gained, most));
  s.lastCreditMs = std::max(s.lastCreditMs, now);

  if (s.credit >= config.packetCostMs) {
    s.credit -= config.packetCostMs;
    s.floodLogged = false;
    return FloodVerdict::Accept;
  }
  if (s.refusals != UINT32_MAX) ++s.refusals;
  if (!s.floodLogged) {
    s.floodLogged = true;
    const std::string_view shown = name.empty() ? std::string_view("<unnamed>") : name;
    std::printf("packet flood: %.*s rate limited\n", static_cast<int>(shown.size()), shown.data());
    std::fflush(stdout);
  }
  return s.refusals >= config.packetKickRefusals ? FloodVerdict::Kick : FloodVerdict::Refuse;
}

}  // namespace net
