#pragma once
// The network side of every bot in the process: a few threads, each serving many bots'
// connections (net::NetClient with servicedByOwner set). A thread sleeps in epoll on its
// connections' sockets until one is readable, a bot queued a packet (nudge), or ENet has
// a deadline (a resend, a ping, a timeout check), and then services only those
// connections. A crowd of hundreds of bots costs a few threads, not one thread each
// woken every 2 ms.
//
// Life cycle of a connection: startNetClient, serveConnection, then nudge after every
// packet queued outside the network thread (a send, a connect, a disconnect);
// stopServing before stopNetClient.

#include "net/client_connection.h"

namespace bot {

struct ServedConnection;

// The connection's thread: the one with the fewest connections, a new one while there
// are few threads and each already serves many.
ServedConnection* serveConnection(net::NetClient& c);
// Something was queued for the connection: its thread services it soon. Cheap when
// called again before that.
void nudge(ServedConnection* s);
// The connection is no longer serviced once this returns (a pass in progress finishes
// first); s is gone.
void stopServing(ServedConnection* s);

// For tests: threads serving connections now, and connections served.
size_t servingThreads();
size_t servedConnections();

}  // namespace bot
