#include "server/players.h"

// The news of a region: made on its game thread each tick (the entity records, once for
// every viewer, block changes and inventory views), handed to the driver, which gives
// every viewer its part; the entity records are sent at the end of the driver step, a
// viewer's records of all regions together.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "net/batch_messages.h"
#include "net/server_host.h"
#include "net/server_messages.h"
#include "server/chunk_stream.h"
#include "server/players_internal.h"
#include "server/region_tick.h"
#include "world/byte_writer.h"
#include "world/nearby_player.h"
#include "world/region.h"

namespace server {
namespace detail {

namespace {

struct EntityNews {
  world::EntityRecord record;
  ColumnPos column;
  uint32_t columnIndex = 0;  // into RegionNewsPack::columns
  net::Bytes bytes;          // the full record, encoded once for every viewer
  bool player = false;
};

// The entity records of a pack are cut into fixed groups of at most one small batch each,
// column by column: a viewer who sees every record of a group gets the group's one
// piece, made once, and one who sees none of its columns skips it, so a crowd in one
// place costs a piece per group and not one per viewer and group. A player never gets
// its own record: the piece of its own group without it is made with the pack, on the
// region's game thread. A viewer's pieces of all regions are packed into batches at the
// end of the driver step (sendEntityNews).
struct EntityGroup {
  uint32_t first = 0, end = 0;
  size_t rawBytes = 0;
};

struct RegionNewsPack {
  RegionKey key = 0;
  std::vector<EntityNews> entities;
  std::vector<uint64_t> columns;  // the distinct columns of the entities
  std::vector<EntityGroup> groups;
  std::vector<uint64_t> removed;
  std::vector<net::BlockBatchRecord> blocks;
  std::vector<uint64_t> changedColumns;
  std::vector<std::pair<uint64_t, std::shared_ptr<net::Bytes>>> views;
  // For each player among the entities: its group's piece without its own record, with
  // its batch (null when it is alone in the group).
  std::unordered_map<uint64_t, SharedNewsPiece> withoutSelf;
};

// The reliable bytes ENet lets a peer have in transit, as its send checks them: past
// this, packets wait unsent.
uint64_t enetWindow(const ENetPeer& peer) {
  return std::max<uint64_t>(uint64_t(peer.packetThrottle) * peer.windowSize / ENET_PEER_PACKET_THROTTLE_SCALE,
                            peer.mtu);
}

}  // namespace

bool linkBehind(const Player& p) {
  const net::ServerConnection* conn = connectionOf(p);
  return conn && conn->peer &&
         linkBehindForNews(conn->linkSlot, conn->peer->reliableDataInTransit, enetWindow(*conn->peer));
}

// Each viewer's entity records of this step, the shared pieces packed into as few
// batches as they fit: ENet keeps a command per packet and walks a peer's unsent ones on
// every send, so a crowd's news in one batch per region and viewer was most of the
// server's work. The batches are made from pieces in the order the regions' news came,
// the same for every viewer, so viewers who get the same pieces share the batches made
// for the first.
void sendEntityNews() {
  Players& P = *g_players;
  struct Span {
    const NewsPiece* piece;
    uint32_t first, end;
    auto operator<=>(const Span&) const = default;
  };
  std::map<std::vector<Span>, net::Bytes> made;
  std::vector<Span> spans;
  world::ByteWriter data;
  // Not a structured binding: the lambdas below use the player, which clang 14 does not
  // let them capture from one.
  for (auto& entry : P.players) {
    Player& p = entry.second;
    if (p.news.empty() && p.ownNews.empty()) continue;
    size_t bytes = 0;
    uint32_t n = 0;
    auto flush = [&] {
      if (!n) return;
      auto [it, fresh] = made.try_emplace(spans);
      if (fresh) {
        data = world::ByteWriter();
        for (const Span& s : spans) {
          const uint32_t from = s.first ? s.piece->ends[s.first - 1] : 0;
          data.writeBytes(s.piece->data.data() + from, s.piece->ends[s.end - 1] - from);
        }
        net::writeEntityBatch(uint16_t(n), std::span<const uint8_t>(data.data(), data.size()), it->second);
      }
      sendTo(p, it->second);
      spans.clear();
      bytes = 0;
      n = 0;
    };
    auto add = [&](const NewsPiece& piece) {
      for (uint32_t i = 0; i < piece.ends.size(); ++i) {
        const size_t size = piece.ends[i] - (i ? piece.ends[i - 1] : 0);
        if (bytes + size > net::kMaxSmallBatchRaw || n >= net::kMaxSmallBatchRecords) flush();
        if (!spans.empty() && spans.back().piece == &piece && spans.back().end == i)
          ++spans.back().end;
        else
          spans.push_back({&piece, i, i + 1});
        bytes += size;
        ++n;
        p.told.insert(piece.ids[i]);
      }
    };
    for (const SharedNewsPiece& piece : p.news) add(*piece);
    flush();
    // Packing these with the shared ones would make a batch for every viewer, and
    // compressing those cost the driver more than the packets saved.
    for (const SharedNewsPiece& piece : p.ownNews) {
      sendTo(p, piece->batch);
      p.told.insert(piece->ids.begin(), piece->ids.end());
    }
  }
  // Only now: the made batches are found by the pieces' addresses.
  for (auto& [id, p] : P.players) {
    p.news.clear();
    p.ownNews.clear();
  }
}

}  // namespace detail

using namespace detail;

namespace {

// The piece of a group's records that keep(record) allows, with its own batch when one
// viewer alone gets it; null when no record is kept.
template <typename Keep>
SharedNewsPiece newsPiece(const RegionNewsPack& pack, const EntityGroup& group, Keep keep, bool alone = false) {
  auto piece = std::make_shared<NewsPiece>();
  for (uint32_t i = group.first; i < group.end; ++i) {
    const EntityNews& en = pack.entities[i];
    if (!keep(en)) continue;
    piece->data.insert(piece->data.end(), en.bytes.begin(), en.bytes.end());
    piece->ends.push_back(uint32_t(piece->data.size()));
    piece->ids.push_back(en.record.entityId);
  }
  if (piece->ends.empty()) return nullptr;
  if (alone)
    net::writeEntityBatch(uint16_t(piece->ends.size()), std::span<const uint8_t>(piece->data), piece->batch);
  return piece;
}

}  // namespace

void regionNews(world::Region& r, RegionState& st) {
  if (!g_open_.load(std::memory_order_acquire)) {
    st.blockNews.clear();
    st.machineNews.clear();
    return;
  }
  if (!st.machineNews.empty()) {
    std::sort(st.machineNews.begin(), st.machineNews.end(), [](core::IVec3 a, core::IVec3 b) {
      return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    st.machineNews.erase(std::unique(st.machineNews.begin(), st.machineNews.end()), st.machineNews.end());
    for (const core::IVec3& p : st.machineNews) sendBoxViews(r, p);
    st.machineNews.clear();
  }
  auto pack = std::make_shared<RegionNewsPack>();
  pack->key = r.key();
  if (!st.blockNews.empty()) {
    std::unordered_set<uint64_t> cols;
    for (const world::BlockChange& c : st.blockNews) {
      cols.insert(columnKey(columnOfBlock(c.x, c.y, c.z)));
      if (st.watched) pack->blocks.push_back({{c.x, c.y, c.z}, r.blockAtWorld(c.x, c.y, c.z)});
    }
    pack->changedColumns.assign(cols.begin(), cols.end());
    st.blockNews.clear();
  }
  if (st.watched) {
    ++st.newsTick;
    const bool full = st.newsTick % kFullRefreshTicks == 0;
    std::unordered_set<uint64_t> changed(r.changedEntities.begin(), r.changedEntities.end());
    std::unordered_set<uint64_t> present;
    std::vector<EntityNews> news;
    for (uint32_t i = 0; i < r.positionPool.size(); ++i) {
      const uint64_t id = r.positionPool.ids[i];
      const core::Vec3 pos = r.positionPool.values[i].pos;
      present.insert(id);
      auto seen = st.shown.find(id);
      const bool moved = seen == st.shown.end() || std::fabs(seen->second.x - pos.x) > 0.01f ||
                         std::fabs(seen->second.y - pos.y) > 0.01f || std::fabs(seen->second.z - pos.z) > 0.01f;
      if (!full && !moved && !changed.count(id)) continue;
      st.shown[id] = pos;
      EntityNews n;
      n.record = net::entityRecordOf(r, id);
      n.column = columnOfBlock(r.baseX() + int32_t(std::floor(pos.x)), r.baseY() + int32_t(std::floor(pos.y)),
                               r.baseZ() + int32_t(std::floor(pos.z)));
      world::ByteWriter one;
      net::writeFullEntityRecord(one, n.record);
      n.bytes.assign(one.data(), one.data() + one.size());
      const world::EntityType* type = r.entityTypePool.find(id);
      n.player = type && type->type == world::kEntityPlayer;
      news.push_back(std::move(n));
    }
    std::stable_sort(news.begin(), news.end(), [](const EntityNews& a, const EntityNews& b) {
      return columnKey(a.column) < columnKey(b.column);
    });
    for (EntityNews& n : news) {
      const uint64_t column = columnKey(n.column);
      if (pack->columns.empty() || pack->columns.back() != column) pack->columns.push_back(column);
      n.columnIndex = uint32_t(pack->columns.size() - 1);
      if (pack->groups.empty() || pack->groups.back().rawBytes + n.bytes.size() > net::kMaxSmallBatchRaw ||
          pack->groups.back().end - pack->groups.back().first >= net::kMaxSmallBatchRecords)
        pack->groups.push_back({uint32_t(pack->entities.size()), uint32_t(pack->entities.size()), 0});
      pack->groups.back().end++;
      pack->groups.back().rawBytes += n.bytes.size();
      pack->entities.push_back(std::move(n));
    }
    for (const EntityGroup& g : pack->groups)
      for (uint32_t i = g.first; i < g.end; ++i) {
        const EntityNews& self = pack->entities[i];
        if (!self.player) continue;
        pack->withoutSelf[self.record.entityId] =
            newsPiece(*pack, g, [&](const EntityNews& en) { return &en != &self; }, true);
      }
    for (auto it = st.shown.begin(); it != st.shown.end();) {
      if (present.count(it->first)) {
        ++it;
        continue;
      }
      pack->removed.push_back(it->first);
      it = st.shown.erase(it);
    }
  }
  // The players in the region are its nearby players (their link found through the
  // server's lookup); records of players gone for ten ticks expire.
  for (uint32_t i = 0; i < r.entityTypePool.size(); ++i) {
    if (r.entityTypePool.values[i].type != world::kEntityPlayer) continue;
    const uint64_t id = r.entityTypePool.ids[i];
    const world::Position* pos = r.positionPool.find(id);
    if (!pos) continue;
    world::NearbyReport report;
    report.entity = id;
    report.pos = pos->pos;
    report.regionKey = r.key();
    world::noteNearbyPlayer(r, report);
  }
  world::expireNearbyPlayers(r);
  r.changedEntities.clear();
  r.brokenItems.clear();
  if (!r.changedInventories.empty()) {
    std::unordered_set<uint64_t> done;
    for (uint64_t e : r.changedInventories)
      if (done.insert(e).second && r.entityNamePool.has(e) && r.positionPool.has(e))
        pack->views.push_back({e, std::make_shared<net::Bytes>(viewMessage(r, e))});
    r.changedInventories.clear();
  }
  if (pack->entities.empty() && pack->removed.empty() && pack->blocks.empty() && pack->changedColumns.empty() &&
      pack->views.empty())
    return;
  std::shared_ptr<std::atomic<uint32_t>> waiting = st.newsWaiting;
  waiting->fetch_add(1, std::memory_order_relaxed);
  toDriver([pack, waiting] {
    Players& P = *g_players;
    // A driver step that ran late finds several ticks of a region's news at once: the
    // entity news of all but the last are already old, and sending them would only
    // bunch up in ENet behind the newest (positions of entities that stopped meanwhile
    // come with the refresh every kFullRefreshTicks).
    const bool superseded = waiting->fetch_sub(1, std::memory_order_relaxed) > 1;
    std::vector<uint8_t> sees(pack->columns.size());
    std::vector<SharedNewsPiece> whole(pack->groups.size());  // made at the first viewer who sees all
    // The pieces of a part of a group, by the columns of the group seen (bit k: the
    // group's k-th column), for groups over at most 64 columns.
    std::vector<std::unordered_map<uint64_t, SharedNewsPiece>> partial(pack->groups.size());
    std::vector<net::Bytes> allBlocksBatches;
    bool allBlocksMade = false;
    for (uint64_t col : pack->changedColumns) invalidateColumn(P.cache, col);
    for (const EntityNews& en : pack->entities) P.lastReported[en.record.entityId] = {pack->key, P.tick};
    for (uint64_t gone : pack->removed) P.removals.push_back({gone, pack->key, P.tick});
    for (auto& [e, bytes] : pack->views) sendToEntity(e, *bytes);
    for (auto& entry : P.players) {
      // Named, not bound: the lambdas below capture the player, which clang 14 refuses
      // for a structured binding.
      const auto id = entry.first;
      Player& p = entry.second;
      if (p.phase != kPlaying || !p.viewRegions.count(pack->key)) continue;
      // Entities in the columns the player holds, but the player itself; none while its
      // link is behind.
      const bool behind = superseded || linkBehind(p);
      for (size_t u = 0; u < pack->columns.size(); ++u) sees[u] = !behind && seesColumn(p, pack->columns[u]);
      net::Bytes out;
      for (size_t g = 0; g < pack->groups.size(); ++g) {
        const EntityGroup& group = pack->groups[g];
        bool all = true, self = false, none = true;
        for (uint32_t i = group.first; i < group.end; ++i) {
          const EntityNews& en = pack->entities[i];
          if (en.record.entityId == id) {
            p.worldPos = add(en.record.position, regionOrigin(pack->key));
            p.region = pack->key;
            self = true;
          } else if (!sees[en.columnIndex]) {
            all = false;
          } else {
            none = false;
          }
        }
        if (behind || none) continue;
        if (all && !self) {
          if (!whole[g]) whole[g] = newsPiece(*pack, group, [](const EntityNews&) { return true; });
          p.news.push_back(whole[g]);
          continue;
        }
        if (all) {
          auto made = pack->withoutSelf.find(id);
          if (made != pack->withoutSelf.end()) {
            if (made->second) p.ownNews.push_back(made->second);
            continue;
          }
        }
        // Part of the group: viewers near each other see the same part of it.
        const uint32_t firstColumn = pack->entities[group.first].columnIndex;
        const uint32_t span = pack->entities[group.end - 1].columnIndex - firstColumn + 1;
        uint64_t seen = 0;
        if (!self && span <= 64)
          for (uint32_t k = 0; k < span; ++k) seen |= uint64_t(sees[firstColumn + k]) << k;
        SharedNewsPiece* shared = !self && span <= 64 ? &partial[g][seen] : nullptr;
        if (shared && *shared) {
          p.news.push_back(*shared);
          continue;
        }
        SharedNewsPiece piece = newsPiece(
            *pack, group, [&](const EntityNews& en) { return en.record.entityId != id && sees[en.columnIndex]; },
            !shared);
        if (!piece) continue;
        if (shared) {
          *shared = piece;
          p.news.push_back(std::move(piece));
        } else {
          p.ownNews.push_back(std::move(piece));
        }
      }
      // The blocks a viewer sees, in batches; a viewer who sees them all gets the
      // batches made for the first such viewer.
      bool allBlocks = true;
      for (const net::BlockBatchRecord& b : pack->blocks)
        allBlocks = allBlocks && seesColumn(p, columnKey(columnOfBlock(b.position.x, b.position.y, b.position.z)));
      if (allBlocks && allBlocksMade) {
        for (const net::Bytes& batch : allBlocksBatches) sendTo(p, batch);
        continue;
      }
      world::ByteWriter blocks;
      uint16_t nb = 0;
      auto flushBlocks = [&] {
        if (!nb) return;
        net::writeBlockBatch(nb, std::span<const uint8_t>(blocks.data(), blocks.size()), out);
        sendTo(p, out);
        if (allBlocks) allBlocksBatches.push_back(out);
        blocks = world::ByteWriter();
        nb = 0;
      };
      for (const net::BlockBatchRecord& b : pack->blocks) {
        if (!allBlocks && !seesColumn(p, columnKey(columnOfBlock(b.position.x, b.position.y, b.position.z)))) continue;
        if ((nb + 1) * net::kBlockBatchRecordBytes > net::kMaxSmallBatchRaw) flushBlocks();
        net::writeBlockBatchRecord(blocks, b.position, b.block);
        ++nb;
      }
      flushBlocks();
      allBlocksMade = allBlocksMade || allBlocks;
    }
  });
}

}  // namespace server
