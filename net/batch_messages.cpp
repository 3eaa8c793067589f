#include "net/batch_messages.h"

#include <zlib.h>

#include <algorithm>

#include "net/server_messages.h"
#include "world/chunk_codec.h"

namespace net {
namespace {

using world::ByteReader;
using world::ByteWriter;

// zlib streams kept per thread and reset between messages: setting one up allocates
// and clears a few hundred kilobytes, far more than a small batch costs to compress.
// The bytes are those of compress2 and uncompress (same window and memory level).
class Deflater {
 public:
  explicit Deflater(int level) { ready_ = deflateInit(&s_, level) == Z_OK; }
  ~Deflater() {
    if (ready_) deflateEnd(&s_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses data into out (resized to the compressed length); false on any error.
  bool run(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    if (!ready_ || deflateReset(&s_) != Z_OK) return false;
    out.resize(compressBound(static_cast<uLong>(data.size())));
    s_.next_in = const_cast<Bytef*>(data.data());
    s_.avail_in = static_cast<uInt>(data.size());
    s_.next_out = out.data();
    s_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s_, Z_FINISH) != Z_STREAM_END) return false;
    out.resize(s_.total_out);
    return true;
  }

 private:
  z_stream s_{};
  bool ready_ = false;
};

class Inflater {
 public:
  Inflater() { ready_ = inflateInit(&s_) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&s_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates a whole stream into exactly out.size() bytes: false when the stream is
  // damaged, ends early or holds more.
  bool run(std::span<const uint8_t> payload, std::vector<uint8_t>& out, size_t rawSize) {
    if (!ready_ || inflateReset(&s_) != Z_OK) return false;
    out.resize(std::max<size_t>(rawSize, 1));  // never a null output pointer
    s_.next_in = const_cast<Bytef*>(payload.data());
    s_.avail_in = static_cast<uInt>(payload.size());
    s_.next_out = out.data();
    s_.avail_out = static_cast<uInt>(rawSize);
    const bool ok = inflate(&s_, Z_FINISH) == Z_STREAM_END && s_.total_out == rawSize;
    out.resize(rawSize);
    return ok;
  }

 private:
  z_stream s_{};
  bool ready_ = false;
};

Deflater& deflaterFor(int level) {
  thread_local Deflater chunkLevel(kChunkBatchLevel);
  thread_local Deflater smallLevel(kSmallBatchLevel);
  return level == kChunkBatchLevel ? chunkLevel : smallLevel;
}

// The payload: compressed only when strictly smaller than the data.
struct Payload {
  std::vector<uint8_t> compressed;
  std::span<const uint8_t> bytes;
  uint8_t isCompressed = 0;
};

Payload makePayload(std::span<const uint8_t> data, int level) {
  Payload p;
  p.bytes = data;
  if (deflaterFor(level).run(data, p.compressed) && p.compressed.size() < data.size()) {
    p.bytes = p.compressed;
    p.isCompressed = 1;
  }
  return p;
}

bool writeSmallBatch(ServerMsgId id, uint16_t n, std::span<const uint8_t> data, Bytes& out) {
  out.clear();
  if (data.size() > kMaxSmallBatchRaw || n > kMaxSmallBatchRecords) return false;
  const Payload p = makePayload(data, kSmallBatchLevel);
  ByteWriter w = beginMessage(id, 9 + p.bytes.size());
  w.writeU16(n);
  w.writeU8(p.isCompressed);
  w.writeU16(static_cast<uint16_t>(data.size()));
  w.writeU16(static_cast<uint16_t>(p.bytes.size()));
  w.writeBytes(p.bytes.data(), p.bytes.size());
  finishMessage(w, out);
  return true;
}

// The uncompressed data of a batch whose header passed: the payload itself, or the
// payload inflated into exactly rawSize bytes (held by scratch).
struct BatchTexts {
  const char* header;
  const char* inflate;
  const char* rawSize;
};

bool batchData(ByteReader& r, uint8_t compressed, uint32_t rawSize, uint32_t payloadSize, const BatchTexts& texts,
               std::vector<uint8_t>& scratch, std::span<const uint8_t>& data) {
  // The header check made sure payloadSize bytes remain; they are read in place.
  const std::span<const uint8_t> payload(r.cursor(), payloadSize);
  if (compressed == 1) {
    thread_local Inflater inflater;
    // The output is never more than the announced raw size, so that bounds the memory.
    if (!inflater.run(payload, scratch, rawSize)) return refuse(r, texts.inflate);
    data = scratch;
  } else {
    if (rawSize != payloadSize) return refuse(r, texts.rawSize);
    data = payload;
  }
  return true;
}

// The header that entity and block batches share (u16 count, u8 compressed, u16 raw
// size, u16 payload size) checked against the small limits, then the data.
bool readSmallBatch(ByteReader& r, const BatchTexts& texts, uint16_t& n, std::vector<uint8_t>& scratch,
                    std::span<const uint8_t>& data) {
  n = r.readU16();
  const uint8_t compressed = r.readU8();
  const uint16_t rawSize = r.readU16();
  const uint16_t payloadSize = r.readU16();
  if (rawSize > kMaxSmallBatchRaw || n > kMaxSmallBatchRecords || r.failed() || r.remaining() < payloadSize)
    return refuse(r, texts.header);
  return batchData(r, compressed, rawSize, payloadSize, texts, scratch, data);
}

}  // namespace

void writeChunkBatchEntry(ByteWriter& data, core::IVec3 chunkPosition, const world::Chunk& chunk) {
  data.writeIVec3(chunkPosition);
  world::encodeChunk(data, chunk);
}

void writeBlockBatchRecord(ByteWriter& data, core::IVec3 position, uint16_t block) {
  data.writeIVec3(position);
  data.writeU16(block);
}

bool writeChunkBatch(uint16_t n, std::span<const uint8_t> data, Bytes& out) {
  out.clear();
  if (data.size() > kMaxChunkBatchRaw) return false;
  const Payload p = makePayload(data, kChunkBatchLevel);
  ByteWriter w = beginMessage(ServerMsgId::ChunkBatch, 17 + p.bytes.size());
  w.writeU32(1);
  w.writeU16(n);
  w.writeU8(p.isCompressed);
  w.writeU32(static_cast<uint32_t>(data.size()));
  w.writeU32(static_cast<uint32_t>(p.bytes.size()));
  w.writeBytes(p.bytes.data(), p.bytes.size());
  finishMessage(w, out);
  return true;
}

bool writeEntityBatch(uint16_t n, std::span<const uint8_t> data, Bytes& out) {
  return writeSmallBatch(ServerMsgId::EntityBatch, n, data, out);
}

bool writeBlockBatch(uint16_t n, std::span<const uint8_t> data, Bytes& out) {
  return writeSmallBatch(ServerMsgId::BlockBatch, n, data, out);
}

bool readChunkBatch(ByteReader& r, ChunkBatch& out) {
  out.positions.clear();
  out.chunks.clear();
  const uint32_t mask = r.readU32();
  if (!(mask & 1)) return refuse(r, kInvalidPacket);
  const uint16_t n = r.readU16();
  const uint8_t compressed = r.readU8();
  const uint32_t rawSize = r.readU32();
  const uint32_t payloadSize = r.readU32();
  const BatchTexts texts{"bad chunk batch header", "chunk batch inflate failed", "bad raw batch size"};
  if (rawSize > kMaxChunkBatchRaw || r.failed() || r.remaining() < payloadSize) return refuse(r, texts.header);
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> data;
  if (!batchData(r, compressed, rawSize, payloadSize, texts, scratch, data)) return false;
  // Grown entry by entry: a count that the data cannot hold allocates nothing up front.
  out.positions.reserve(std::min<size_t>(n, data.size() / 15));
  out.chunks.reserve(out.positions.capacity());
  ByteReader in(data);
  for (uint32_t i = 0; i < n; ++i) {
    const core::IVec3 pos = in.readIVec3();
    if (in.failed()) return refuse(r, "bad chunk in batch");
    world::Chunk& chunk = out.chunks.emplace_back();
    out.positions.push_back(pos);
    if (!world::decodeChunk(in, chunk)) return refuse(r, "bad chunk in batch");
  }
  r.spend();
  return true;
}

bool readEntityBatch(ByteReader& r, std::vector<world::EntityRecord>& out) {
  out.clear();
  uint16_t n = 0;
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> data;
  if (!readSmallBatch(r, {"bad entity batch header", "entity batch inflate failed", "bad raw entity batch size"}, n,
                      scratch, data))
    return false;
  out.resize(n);
  ByteReader in(data);
  for (world::EntityRecord& rec : out)
    if (!readEntityRecord(in, rec)) return refuse(r, "bad record in entity batch");
  r.spend();
  return true;
}

bool readBlockBatch(ByteReader& r, std::vector<BlockBatchRecord>& out) {
  out.clear();
  uint16_t n = 0;
  std::vector<uint8_t> scratch;
  std::span<const uint8_t> data;
  if (!readSmallBatch(r, {"bad block batch header", "block batch inflate failed", "bad raw block batch size"}, n,
                      scratch, data))
    return false;
  out.resize(n);
  ByteReader in(data);
  for (BlockBatchRecord& rec : out) {
    rec.position = in.readIVec3();
    rec.block = in.readU16();
    if (in.failed()) return refuse(r, "bad record in block batch");
  }
  r.spend();
  return true;
}

}  // namespace net
