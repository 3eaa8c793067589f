#pragma once
// The three batch messages, compressed with zlib only when that makes them smaller:
// ChunkBatch (chunk positions and chunk encodings, at most 8 MiB uncompressed),
// EntityBatch (entity records) and BlockBatch (14-byte block records), the last two
// within 1,200 uncompressed bytes and 512 records. The server builds the uncompressed
// data with the record writers below; the client's decoders check the header, inflate
// into a buffer of exactly the announced raw size and decode the records. Refusals write
// their own texts ("bad chunk batch header" and the rest).

#include <cstdint>
#include <span>
#include <vector>

#include "core/vec.h"
#include "net/message_framing.h"
#include "world/chunk.h"
#include "world/game_messages.h"

namespace net {

inline constexpr uint32_t kMaxChunkBatchRaw = 8u * 1024 * 1024;
inline constexpr uint32_t kMaxSmallBatchRaw = 1200;
inline constexpr uint32_t kMaxSmallBatchRecords = 512;
inline constexpr size_t kBlockBatchRecordBytes = 14;
inline constexpr int kChunkBatchLevel = 3;
inline constexpr int kSmallBatchLevel = 1;

struct ChunkBatch {
  std::vector<core::IVec3> positions;  // chunk coordinates
  std::vector<world::Chunk> chunks;    // in the same order
};

struct BlockBatchRecord {
  core::IVec3 position;
  uint16_t block = 0;
  friend bool operator==(const BlockBatchRecord&, const BlockBatchRecord&) = default;
};

// Record writers of the uncompressed data. Entity records: writeFullEntityRecord.
void writeChunkBatchEntry(world::ByteWriter& data, core::IVec3 chunkPosition, const world::Chunk& chunk);
void writeBlockBatchRecord(world::ByteWriter& data, core::IVec3 position, uint16_t block);

// n entries of uncompressed data into one message. False, and out emptied, when the data
// is over the limits the client accepts (8 MiB; 1,200 bytes and 512 records).
bool writeChunkBatch(uint16_t n, std::span<const uint8_t> data, Bytes& out);
bool writeEntityBatch(uint16_t n, std::span<const uint8_t> data, Bytes& out);
bool writeBlockBatch(uint16_t n, std::span<const uint8_t> data, Bytes& out);

// After a refusal the outputs may hold part of the batch; the caller drops all of it.
bool readChunkBatch(world::ByteReader& r, ChunkBatch& out);
bool readEntityBatch(world::ByteReader& r, std::vector<world::EntityRecord>& out);
bool readBlockBatch(world::ByteReader& r, std::vector<BlockBatchRecord>& out);

}  // namespace net
