/*
 * Holds one connection to the server on loopback and a running record of all it has heard. The
 * constructor only starts the connect; everything after that happens inside service(), which the
 * test must keep calling. A test waits for connected, calls sendLogin(), and the first packet back
 * fills reply; each later packet goes through take(), which sorts it by message id into the public
 * fields. Tests read those fields directly. Most of them are logs that only grow, while entities,
 * blocks and players keep the latest state per key.
 */
#pragma once
// A scripted player for the server's tests: an encrypting ENet client that signs in
// with a ticket of the local account service, decodes what the server sends into plain
// records, and sends client messages built with the real codec. Serviced by the test's
// own loop, which also steps the server.

#include <enet/enet.h>

#include <arpa/inet.h>

#include <map>
#include <string>
#include <vector>

#include "net/batch_messages.h"
#include "net/client_connection.h"
#include "net/enet_boundary.h"
#include "net/login_handshake.h"
#include "net/machinery_messages.h"
#include "net/message_ids.h"
#include "net/server_messages.h"
#include "world/byte_reader.h"

namespace playertest {

struct Bot {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool connected = false, disconnected = false, replied = false;
  net::LoginReply reply;
  std::vector<uint16_t> ids;  // every message id in arrival order
  std::vector<core::IVec3> chunks;  // chunk positions in arrival order
  size_t chunkBatches = 0;
  std::map<uint64_t, world::EntityRecord> entities;
  std::vector<uint64_t> removed;
  // Filled from BlockSet and BlockBatch only, not from chunk data, so a missing key means no
  // change was heard, not that the block is air.
  std::map<std::tuple<int, int, int>, uint16_t> blocks;  // the last id heard of per block
  std::vector<net::ChatLineMessage> chat;
  std::vector<net::ContainerView> views;
  std::vector<net::PlayerStatusMessage> statuses;
  std::map<uint64_t, std::string> players;
  std::vector<std::string> kicks;
  std::vector<net::EntityBlockEventMessage> placed, broken;
  std::vector<world::SignEdit> signs;
  // Stays at -1 until the first TimeOfDay message arrives.
  float timeOfDay = -1;
  bool wind = false;

  Bot(const uint8_t* serverKey, uint16_t port) {
    host = enet_host_create(nullptr, 1, 3, 0, 0);
    net::enet_host_enable_client_encryption(host, serverKey);
    ENetAddress a{};
    // ENet wants the host in network byte order but the port in host order, so only the address is
    // converted.
    a.host = htonl(INADDR_LOOPBACK);
    a.port = port;
    peer = net::hostConnect(host, a, 3, 0);
  }
  ~Bot() { net::hostDestroy(host); }
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  void send(const net::Bytes& bytes) {
    if (!peer || disconnected) return;
    // ENet copies the bytes here, so the caller's buffer may go at once. Reliable packets on one
    // channel also arrive in the order they were sent.
    enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  }
  // Call this only once connected is true, since ENet does not accept packets for a peer that is
  // still connecting.
  void sendLogin(const std::string& ticket) {
    world::ByteWriter w;
    net::writeLoginRequest(w, net::kLoginRequestVersion, ticket);
    send(w.bytes());
  }
  // Only queues the goodbye: service() must go on running until disconnected turns true.
  void leave() {
    if (peer && !disconnected) enet_peer_disconnect(peer, 0);
  }

  // The pointer goes stale when the next ContainerView is stored, so don't hold it across
  // service().
  const net::ContainerView* lastView() const { return views.empty() ? nullptr : &views.back(); }
  // The inventory slot i of the last view (after the window's slots).
  world::ItemSlot inventorySlot(size_t i) const {
    const net::ContainerView* v = lastView();
    // With split 27 and 63 slots, i = 0 reads slot 27 and i = 36 gives 63, past the end, so an
    // empty slot comes back.
    if (!v || v->split + i >= v->slots.size()) return {};
    return v->slots[v->split + i];
  }
  bool heardChat(const std::string& text) const {
    for (const auto& c : chat)
      if (c.text.find(text) != std::string::npos) return true;
    return false;
  }

  void service() {
    ENetEvent e;
    // A timeout of 0 never blocks; the loop drains what is waiting and returns, leaving the test
    // free to step the server.
    while (net::hostService(host, &e, 0) > 0) {
      if (e.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      if (e.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
      if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
      // The login reply carries no message id, so it is told apart by being first and never
      // appears in ids.
      if (!replied) {
        replied = true;
        net::readLoginReply(e.packet, reply);
      } else {
        take(e.packet->data, e.packet->dataLength);
      }
      enet_packet_destroy(e.packet);
    }
  }

  void take(const uint8_t* data, size_t size) {
    world::ByteReader r(data, size);
    const uint16_t id = r.readU16();
    // Recorded before decoding, so unknown or unreadable messages still show up in ids.
    ids.push_back(id);
    using Id = net::ServerMsgId;
    switch (static_cast<Id>(id)) {
      case Id::ChunkBatch: {
        net::ChunkBatch b;
        if (!net::readChunkBatch(r, b)) break;
        ++chunkBatches;
        chunks.insert(chunks.end(), b.positions.begin(), b.positions.end());
        break;
      }
      case Id::EntityBatch: {
        std::vector<world::EntityRecord> list;
        if (net::readEntityBatch(r, list))
          for (const auto& rec : list) entities[rec.entityId] = rec;
        break;
      }
      case Id::EntityUpdate: {
        world::EntityRecord rec;
        if (net::readEntityUpdate(r, rec)) entities[rec.entityId] = rec;
        break;
      }
      case Id::EntityRemoved: {
        uint64_t gone = 0;
        // The record stays in entities; a test for a vanished entity has to look in removed.
        if (net::readEntityRemoved(r, gone)) removed.push_back(gone);
        break;
      }
      case Id::BlockSet: {
        net::BlockSetMessage m;
        if (net::readBlockSet(r, m)) blocks[{m.position.x, m.position.y, m.position.z}] = m.block;
        break;
      }
      case Id::BlockBatch: {
        std::vector<net::BlockBatchRecord> list;
        if (net::readBlockBatch(r, list))
          for (const auto& b : list) blocks[{b.position.x, b.position.y, b.position.z}] = b.block;
        break;
      }
      case Id::ChatLine: {
        net::ChatLineMessage m;
        if (net::readChatLine(r, m)) chat.push_back(m);
        break;
      }
      case Id::ContainerView: {
        net::ContainerView v;
        if (net::readContainerView(r, v)) views.push_back(std::move(v));
        break;
      }
      case Id::PlayerStatus: {
        net::PlayerStatusMessage m;
        if (net::readPlayerStatus(r, m)) statuses.push_back(m);
        break;
      }
      case Id::PlayerList: {
        net::PlayerListMessage m;
        if (!net::readPlayerList(r, m)) break;
        // Replace empties the map and then adds the entries; remove erases them; any other mode
        // adds or renames. With {7} known, a replace listing 9 leaves {9}, an add leaves {7, 9}.
        if (m.mode == net::kPlayerListReplace) players.clear();
        for (const auto& en : m.entries) {
          if (m.mode == net::kPlayerListRemove) players.erase(en.entity);
          else players[en.entity] = en.name;
        }
        break;
      }
      case Id::KickNotice: {
        std::string reason;
        if (net::readKickNotice(r, reason)) kicks.push_back(reason);
        break;
      }
      case Id::BlockPlaced:
      case Id::BlockBroken: {
        net::EntityBlockEventMessage m;
        // Both messages share one layout, so the id alone picks the list.
        if (net::readEntityBlockEvent(r, m)) (id == uint16_t(Id::BlockPlaced) ? placed : broken).push_back(m);
        break;
      }
      case Id::TimeOfDay: net::readTimeOfDay(r, timeOfDay); break;
      case Id::WindField: {
        world::WindField f;
        wind = net::readWindField(r, f);
        break;
      }
      case Id::SignText: {
        world::SignEdit s;
        if (net::readSignText(r, s)) signs.push_back(s);
        break;
      }
      default: break;
    }
  }
};

}  // namespace playertest
