#include <enet/enet.h>

#include "client/logic_steps.h"
#include "net/client_connection.h"

namespace client {

namespace {
float g_timeOfDay = 210.0f;
}

float clientTimeOfDay() { return g_timeOfDay; }

// Dispatch of the server's messages comes with the message handlers; until then every
// received packet is released unread.
void drainServerMessages(RenderBridge&, SDL_Window*) {
  auto& packets = net::netClient().incomingPackets;
  for (net::IncomingPacket& p : packets) enet_packet_destroy(p.packet);
  packets.clear();
}

}  // namespace client
