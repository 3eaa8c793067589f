#pragma once
// What the server streams to each player: chunk columns (the 16 chunks of one region
// layer above one 16 x 16 block column), nearest first, within the player's view
// distance and the link's budget. A column's chunk-batch message is encoded and
// compressed once, on the thread that owns its region, and the same bytes go to every
// player who needs them until a block of the column changes.
//
// Everything here but encodeColumn runs on the server's driver thread.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/vec.h"
#include "net/message_framing.h"
#include "world/region_key.h"

namespace world {
class Region;
}

namespace server {

// A column: world chunk coordinates cx, cz and the region layer ly (-2..7).
struct ColumnPos {
  int32_t cx = 0, cz = 0, ly = 0;
  friend bool operator==(const ColumnPos&, const ColumnPos&) = default;
};

uint64_t columnKey(ColumnPos c);
ColumnPos columnOfKey(uint64_t key);
world::RegionKey regionOfColumn(ColumnPos c);
// The column that holds a world block.
ColumnPos columnOfBlock(int32_t x, int32_t y, int32_t z);

// The columns in view of a player standing in the given column: within viewChunks
// (a circle) on the player's layer and the layers just above and below, nearest first
// (horizontal distance, then the layer distance, then a fixed order).
std::vector<ColumnPos> columnsInView(ColumnPos centre, int viewChunks);
// Whether a column the player was sent is still kept: within viewChunks + 2 and one
// layer up or down. Columns beyond are forgotten.
bool columnKept(ColumnPos centre, ColumnPos c, int viewChunks);

// The chunk-batch message of the column as the region holds it (empty when the column
// has no chunks): on the region's owning thread.
net::Bytes encodeColumn(const world::Region& region, ColumnPos c);

// A SignText message for every written sign of the column, for a player who is sent the
// column after the text was written: on the region's owning thread.
std::vector<net::Bytes> encodeColumnSigns(const world::Region& region, ColumnPos c);

// The shared encoded columns.
struct ColumnCache {
  struct Entry {
    std::shared_ptr<const net::Bytes> message;  // null while not made
    uint32_t version = 0;                       // advanced by every change
    bool requested = false;
  };
  std::unordered_map<uint64_t, Entry> entries;
  uint64_t encodes = 0;  // messages made, for tests and benchmarks
};

// A block of the column changed: its message is stale.
void invalidateColumn(ColumnCache& cache, uint64_t key);
// The message made for a version; ignored when the column changed since.
void storeColumn(ColumnCache& cache, uint64_t key, uint32_t version, std::shared_ptr<const net::Bytes> message);

// Bytes a link may hold in ENet that ENet has not put on the wire yet. ENet walks a
// peer's whole unsent list for every datagram it sends, so a long list costs the driver
// the crowd times the list; this much still fills more than one step's sending.
inline constexpr uint64_t kStreamAheadBytes = 32768;
// Past this much unsent, a link skips entity news (positions the next news or the
// refresh every kFullRefreshTicks tells again) until ENet has caught up.
inline constexpr uint64_t kNewsAheadBytes = 65536;
// Entity news may run this far past the reliable window ENet grants the peer; beyond
// it they would only lengthen ENet's unsent list, which it walks for every peer on each
// send while the window is full: a crowd that acked late on a busy machine left 300
// unsent packets a peer, 60,000 in all, and the driver's steps grew to a second.
inline constexpr uint64_t kNewsPastWindowBytes = 4096;
// What the link holds in ENet (every class) beyond the reliable bytes ENet has in
// transit: what waits in ENet's unsent list.
uint64_t linkUnsentBytes(uint16_t slot, uint64_t reliableInTransit);
// Whether a link skips this tick's entity news: kNewsAheadBytes unsent, or in transit
// and unsent together kNewsPastWindowBytes past ENet's reliable window for the peer.
bool linkBehindForNews(uint16_t slot, uint64_t reliableInTransit, uint64_t enetWindow);
// Whether a link may take another chunk message: budget left, the chunk class's bytes
// in flight below its window, and less than kStreamAheadBytes unsent.
bool linkHasRoom(uint16_t slot, uint64_t reliableInTransit = 0);
// Books a sent chunk message against the slot's budget and its low-water mark.
void chargeLink(uint16_t slot, size_t bytes);

}  // namespace server
