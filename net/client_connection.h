#pragma once
// The client's one connection to a game server: an encrypting ENet client host with one
// peer and three channels, serviced by a network thread of its own. The client logic
// thread never calls ENet: it queues packets (sendPacket) and takes the events the
// network thread gathered (pumpNetEvents). Every ENet call on the host is made under
// hostMutex.
//
// Life cycle: startNetClient once; connectToServer (or reconnectToServer after a new
// account login); disconnectFromServer; stopNetClient at shutdown.

#include <enet/enet.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/spsc_queue.h"
#include "core/work_queue.h"
#include "net/message_framing.h"
#include "net/account_client.h"
#include "net/login_reply.h"
#include "world/byte_writer.h"

namespace net {

inline constexpr size_t kClientChannels = 3;
inline constexpr uint16_t kDefaultServerPort = 7777;
// Local play when "QUARVEL_SERVER" is not set.
inline constexpr const char* kDefaultServerName = "127.0.0.1";
inline constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
inline constexpr uint32_t kLoginRequestVersion = 260;  // 0.1.4

struct IncomingPacket {
  ENetPacket* packet = nullptr;
  ENetPeer* peer = nullptr;
  uint64_t serial = 0;       // 0 on the client
  uint64_t receiveTime = 0;  // steady ns of the datagram's arrival; 0 on the client
};

// One gathered ENet event; a disconnect also tells whether it was a timeout (ENet's own
// event does not say: the network thread judges it by the server's silence).
struct NetEvent {
  ENetEvent event{};
  bool timedOut = false;
  bool loginSent = false;  // a connect whose login request already left (loginAtConnect)
};

// What the connection takes from elsewhere: the account client and the login handshake.
// An empty member keeps its default; tests replace them.
struct NetClientHooks {
  std::function<std::string()> fetchServerKey;                        // net::fetchServerKey
  std::function<AuthResult(const std::string&)> requestGameTicket;     // net::requestGameTicket
  std::function<void()> sendLoginRequest;                              // at the connect event
  std::function<bool(const ENetPacket*, LoginReply&)> readLoginReply;  // true: accepted
};
void setNetClientHooks(NetClientHooks hooks);

struct NetClient {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  std::mutex hostMutex;
  std::atomic<uint8_t> running{0};
  std::atomic<uint8_t> disconnectRequested{0};
  std::atomic<uint8_t> disconnectDone{0};
  std::atomic<uint8_t> disconnected{0};
  std::atomic<uint8_t> loggedIn{0};
  std::atomic<uint8_t> awaitingLoginReply{0};
  std::atomic<uint8_t> loginRefused{0};
  std::string statusText;
  std::string sessionToken;
  std::string gameTicket;
  ENetAddress serverAddress{};
  LoginReply* loginReply = nullptr;
  core::WorkQueue<ENetPacket*> outgoingPackets;
  moodycamel::ReaderWriterQueue<NetEvent> eventRing;
  std::deque<IncomingPacket> incomingPackets;  // client logic thread only
  std::thread thread;
  // Where startNetClient binds the host (network order; 0: any address, an ephemeral
  // port). A process holding many connections (the bot client) gives each its own
  // loopback address, since a server admits only a few peers per address.
  uint32_t bindHost = 0;
  // Set before startNetClient: no network thread is started, and the owner runs the
  // network thread's work with serviceNetClient. A process of hundreds of connections (the
  // bot client) services them from a few threads that sleep until a socket is readable,
  // a packet is queued or ENet has a deadline, instead of one thread each woken every 2 ms.
  bool servicedByOwner = false;
  // Set before connecting: the login request leaves from the network thread at the
  // connect event instead of from pumpNetEvents, so a process whose logic is slow to pump
  // (a crowd of bots decoding the chunks of its newcomers) still meets the server's login
  // deadline. Not with a sendLoginRequest hook.
  bool loginAtConnect = false;
  // With an owner servicing many connections from one thread: the events one
  // serviceNetClient call takes at most (0: all), so that a connection flooded with
  // chunks does not hold the others' acknowledgements back until their links time out.
  size_t eventsPerService = 0;
  int64_t lastResendCapNs = 0;  // the network thread's (or the owner's) own
};

// The game client's connection (module state, one per process). The calls without a
// NetClient act on it; the others serve a process that holds connections of its own (the
// bot client), each with its own host and network thread. Only the process's own
// connection is disconnected by the crash handlers.
NetClient& netClient();

void startNetClient(LoginReply& loginReply);
bool setupTransportKey();
void connectToServer();
void reconnectToServer();
void disconnectFromServer();
void stopNetClient();
ENetPacket* sendPacket(const world::ByteWriter& writer);
// One whole message (id and body) queued as it is.
ENetPacket* sendMessage(const Bytes& message);
void flushOutgoingPackets();
void installCrashHandlers();
void pumpNetEvents();
void netThread();

void startNetClient(NetClient& c, LoginReply& loginReply);
bool setupTransportKey(NetClient& c);
void connectToServer(NetClient& c);
void reconnectToServer(NetClient& c);
void disconnectFromServer(NetClient& c);
void stopNetClient(NetClient& c);
ENetPacket* sendPacket(NetClient& c, const world::ByteWriter& writer);
void flushOutgoingPackets(NetClient& c);
void pumpNetEvents(NetClient& c);
void netThread(NetClient& c);
// One iteration of the network thread without its wait: queued packets to ENet, the
// host serviced and its events gathered, a silent link ended. Returns the milliseconds
// that may pass before the next call when nothing arrives and nothing is queued, or
// kNetServiceEnded once a disconnect request has been honoured (call no more).
inline constexpr int kNetServiceEnded = -1;
int serviceNetClient(NetClient& c);

// The settings connectToServer reads: "QUARVEL_SERVER" and "QUARVEL_PORT".
std::string serverNameSetting();
uint16_t serverPortSetting();
// Decodes 64 hex digits (either case) high nibble first; false for anything else,
// all zero included.
bool decodeServerKey(const std::string& text, uint8_t out[32]);

}  // namespace net
