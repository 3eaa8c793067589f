#include "audio/ogg_headers.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace audio {
namespace {

using Packet = std::vector<uint8_t>;

// The comment and setup packets as stb_vorbis reads them: from the second page on, each
// packet through as many continuation pages as it spans, the setup packet from the
// segment after the comment packet's last. False when the pages are malformed or the
// packets run past the file.
bool collectPackets(const uint8_t* data, size_t size, Packet& comment, Packet& setup) {
  // The identification page: one 30-byte segment, as the library insists.
  if (size < 58 || std::memcmp(data, "OggS", 4) != 0 || data[26] != 1 || data[27] != 30) return false;
  Packet* packets[2] = {&comment, &setup};
  size_t packet = 0;
  bool inPacket = false;
  size_t at = 58;
  for (;;) {
    if (size - at < 27 || std::memcmp(data + at, "OggS", 4) != 0 || data[at + 4] != 0) return false;
    const bool continued = (data[at + 5] & 1) != 0;
    if (continued != inPacket) return false;
    const size_t segments = data[at + 26];
    // The library reads a page without segments with the previous page's table.
    if (segments == 0 || size - at - 27 < segments) return false;
    const uint8_t* table = data + at + 27;
    at += 27 + segments;
    for (size_t i = 0; i < segments; ++i) {
      if (size - at < table[i]) return false;
      packets[packet]->insert(packets[packet]->end(), data + at, data + at + table[i]);
      at += table[i];
      inPacket = table[i] == 255;
      if (!inPacket && ++packet == 2) return true;
    }
  }
}

std::optional<size_t> commentBytes(const Packet& p) {
  size_t at = 7;  // packet type and "vorbis"
  auto u32 = [&](uint32_t& v) {
    if (p.size() - at < 4) return false;
    v = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
    at += 4;
    return true;
  };
  auto rounded = [](size_t n) { return (n + 7) & ~size_t(7); };
  if (p.size() < at) return std::nullopt;
  uint32_t vendor = 0, count = 0;
  if (!u32(vendor) || p.size() - at < vendor) return std::nullopt;
  at += vendor;
  if (!u32(count) || count > (p.size() - at) / 4) return std::nullopt;
  size_t total = rounded(size_t(vendor) + 1) + rounded(size_t(count) * sizeof(char*));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    if (!u32(len) || p.size() - at < len) return std::nullopt;
    at += len;
    total += rounded(size_t(len) + 1);
  }
  return total;
}

// Vorbis bit packing: least significant bit first; past the end the library reads zeros.
class Bits {
 public:
  explicit Bits(const Packet& p) : p_(p) {}
  // Up to 32 bits from one 64-bit load where eight bytes remain: a setup header is read
  // in a few hundred thousand small pieces.
  uint32_t get(int n) {
    const uint64_t byte = bit_ / 8;
    const int shift = int(bit_ % 8);
    bit_ += uint64_t(n);
    uint64_t word = 0;
    if (byte + 8 <= p_.size()) {
      std::memcpy(&word, p_.data() + byte, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    } else {
      for (uint64_t k = 0; byte + k < p_.size(); ++k) word |= uint64_t(p_[byte + k]) << (8 * k);
    }
    return uint32_t(word >> shift & ((uint64_t(1) << n) - 1));
  }
  bool ended() const { return bit_ / 8 >= p_.size(); }
  uint64_t left() const { return ended() ? 0 : uint64_t(p_.size()) * 8 - bit_; }
  void skip(uint64_t n) { bit_ += n; }

 private:
  const Packet& p_;
  uint64_t bit_ = 0;
};

int ilog(uint32_t n) {
  int bits = 0;
  for (; n; n >>= 1) ++bits;
  return bits;
}

// The library's lookup1_values in its own float arithmetic: -1 where it refuses the
// codebook, nothing where one of its conversions to int would overflow.
std::optional<int> lookup1Values(int entries, int dimensions) {
  auto fits = [](double v) { return v >= double(INT_MIN) && v <= double(INT_MAX); };
  const float root = std::floor(std::exp(static_cast<float>(std::log(static_cast<float>(entries))) / dimensions));
  if (!fits(root)) return std::nullopt;
  int r = int(root);
  const double up = std::floor(std::pow(static_cast<float>(r) + 1, dimensions));
  if (!fits(up)) return std::nullopt;
  if (int(up) <= entries) ++r;
  if (std::pow(static_cast<float>(r) + 1, dimensions) <= entries) return -1;
  const double down = std::floor(std::pow(static_cast<float>(r), dimensions));
  if (!fits(down)) return std::nullopt;
  if (int(down) > entries) return -1;
  return r;
}

// How far a walk of the setup header got. Where the library refuses the stream itself
// the walk stops there: nothing past it is read.
enum class Walk { Harmful, Refused, Read };

// Walks the setup header's codebooks as the library does; Harmful for a codebook whose
// tables the library would size or index with an overflowing int.
Walk codebooksFit(Bits& b, uint32_t& count) {
  count = b.get(8) + 1;
  for (uint32_t i = 0; i < count; ++i) {
    if (b.get(24) != 0x564342) return Walk::Refused;
    const uint32_t dimensions = b.get(16), entries = b.get(24);
    const bool ordered = b.get(1) != 0;
    const bool sparse = !ordered && b.get(1) != 0;
    if (dimensions == 0 && entries != 0) return Walk::Refused;
    if (ordered) {
      uint32_t current = 0, length = b.get(5) + 1;
      while (current < entries) {
        const uint32_t n = b.get(ilog(entries - current));
        if (length >= 32 || current + n > entries) return Walk::Refused;
        if (n > 0 && length == 31) return Walk::Harmful;  // decoded with (1 << 31) - 1, an int overflow
        current += n;
        ++length;
      }
    } else {
      for (uint32_t j = 0; j < entries && !b.ended(); ++j)
        if (!sparse || b.get(1)) {
          const uint32_t length = b.get(5) + 1;
          if (length == 32) return Walk::Refused;
          if (length == 31) return Walk::Harmful;  // decoded with (1 << 31) - 1, an int overflow
        }
      if (b.ended()) return Walk::Refused;  // zeros from here: the next codebook's sync fails
    }
    const uint32_t lookup = b.get(4);
    if (lookup > 2) return Walk::Refused;
    if (lookup == 0) continue;
    b.skip(64);  // minimum and delta
    const uint32_t valueBits = b.get(4) + 1;
    b.skip(1);  // sequence flag
    // The expanded multiplicands take entries × dimensions floats in an int-sized allocation.
    if (uint64_t(entries) * dimensions * 4 > INT_MAX / 2) return Walk::Harmful;
    uint64_t values = uint64_t(entries) * dimensions;
    if (lookup == 1) {
      const std::optional<int> n = lookup1Values(int(entries), int(dimensions));
      if (!n) return Walk::Harmful;
      if (*n < 0) return Walk::Refused;
      values = uint64_t(*n);
    }
    if (values == 0 || values * valueBits > b.left()) return Walk::Refused;  // refused, or the packet's end met
    b.skip(values * valueBits);
  }
  return Walk::Read;
}

// After the codebooks: the time-domain list, floors, residues and mappings, read as the
// library reads them. It keeps 15 submaps a mapping but reads a count of up to 16, and
// writes the 16th's floor and residue past its arrays: Harmful.
//
// The library also reserves working memory for a residue's partition lists as if every
// residue covered half a long block, but a type 2 residue decodes over a whole one; where
// the lists then outgrow the reserve, its allocation fails and it writes through the null
// pointer it got: Harmful too. longBlock is 0 when the identification header has no
// valid one (the library refuses the stream).
Walk mappingsFit(Bits& b, uint32_t codebooks, uint32_t channels, uint32_t longBlock) {
  const uint32_t times = b.get(6) + 1;
  for (uint32_t i = 0; i < times; ++i)
    if (b.get(16) != 0) return Walk::Refused;

  const uint32_t floors = b.get(6) + 1;
  for (uint32_t i = 0; i < floors; ++i) {
    if (b.get(16) != 1) return Walk::Refused;  // floor 0 is not supported, above 1 invalid
    const uint32_t partitions = b.get(5);
    uint32_t partitionClass[32] = {};
    int maxClass = -1;
    for (uint32_t j = 0; j < partitions; ++j) {
      partitionClass[j] = b.get(4);
      maxClass = std::max(maxClass, int(partitionClass[j]));
    }
    uint32_t dimensions[16] = {};
    for (int j = 0; j <= maxClass; ++j) {
      dimensions[j] = b.get(3) + 1;
      const uint32_t subclasses = b.get(2);
      if (subclasses != 0 && b.get(8) >= codebooks) return Walk::Refused;
      for (uint32_t k = 0; k < (1u << subclasses); ++k)
        if (int(b.get(8)) - 1 >= int(codebooks)) return Walk::Refused;
    }
    b.skip(2);  // multiplier
    const uint32_t rangeBits = b.get(4);
    for (uint32_t j = 0; j < partitions; ++j) b.skip(uint64_t(dimensions[partitionClass[j]]) * rangeBits);
  }

  const uint32_t residues = b.get(6) + 1;
  uint32_t reservedParts = 0, decodedParts = 0;  // the most partitions, as reserved and as decoded
  for (uint32_t i = 0; i < residues; ++i) {
    const uint32_t type = b.get(16);
    if (type > 2) return Walk::Refused;
    const uint32_t begin = b.get(24), end = b.get(24);
    if (end < begin) return Walk::Refused;
    const uint32_t partSize = b.get(24) + 1;
    auto parts = [&](uint32_t span) { return (std::min(end, span) - std::min(begin, span)) / partSize; };
    reservedParts = std::max(reservedParts, parts(longBlock / 2));
    decodedParts = std::max(decodedParts, parts(type == 2 ? longBlock : longBlock / 2));
    const uint32_t classifications = b.get(6) + 1;
    if (b.get(8) >= codebooks) return Walk::Refused;
    uint32_t cascade[64] = {};
    for (uint32_t j = 0; j < classifications; ++j) {
      const uint32_t low = b.get(3);
      const uint32_t high = b.get(1) != 0 ? b.get(5) : 0;
      cascade[j] = high * 8 + low;
    }
    for (uint32_t j = 0; j < classifications; ++j)
      for (int k = 0; k < 8; ++k)
        if ((cascade[j] >> k & 1) != 0 && b.get(8) >= codebooks) return Walk::Refused;
  }

  const uint32_t mappings = b.get(6) + 1;
  for (uint32_t i = 0; i < mappings; ++i) {
    if (b.get(16) != 0) return Walk::Refused;
    const uint32_t submaps = b.get(1) != 0 ? b.get(4) + 1 : 1;
    if (submaps > 15) return Walk::Harmful;
    if (b.get(1) != 0) {
      const uint32_t steps = b.get(8) + 1;
      if (steps > channels) return Walk::Refused;
      const int bits = ilog(channels - 1);
      for (uint32_t k = 0; k < steps; ++k) {
        const uint32_t magnitude = b.get(bits), angle = b.get(bits);
        if (magnitude >= channels || angle >= channels || magnitude == angle) return Walk::Refused;
      }
    }
    if (b.get(2) != 0) return Walk::Refused;
    if (submaps > 1)
      for (uint32_t j = 0; j < channels; ++j)
        if (b.get(4) >= submaps) return Walk::Refused;
    for (uint32_t j = 0; j < submaps; ++j) {
      b.skip(8);
      if (b.get(8) >= floors || b.get(8) >= residues) return Walk::Refused;
    }
  }
  // The reserve as the library works it out: a list a channel, in 32 bits, or the
  // transform's half block of floats where that is more.
  const uint64_t lists = uint64_t(channels) * (sizeof(void*) + uint64_t(decodedParts) * sizeof(void*));
  const uint32_t reserve = std::max(uint32_t(uint64_t(channels) * (sizeof(void*) + uint64_t(reservedParts) * sizeof(void*))),
                                    uint32_t(longBlock / 2 * sizeof(float)));
  if (longBlock != 0 && lists > reserve) return Walk::Harmful;
  return Walk::Read;
}

// False where the setup header would make the library overflow: a codebook's sizes or a
// mapping's submaps. Past the packet's end the library reads zeros, which it refuses at
// the first floor, so a short packet ends the walk there too.
bool setupFits(const Packet& p, uint32_t channels, uint32_t longBlock) {
  if (p.size() < 7 || channels == 0) return true;  // the library refuses these itself
  Bits b(p);
  b.skip(7 * 8);  // packet type and "vorbis"
  uint32_t codebooks = 0;
  const Walk books = codebooksFit(b, codebooks);
  if (books != Walk::Read) return books != Walk::Harmful;
  return mappingsFit(b, codebooks, channels, longBlock) != Walk::Harmful;
}

}  // namespace

std::optional<size_t> checkOggHeaders(const uint8_t* data, size_t size) {
  Packet comment, setup;
  if (!collectPackets(data, size, comment, setup)) return std::nullopt;
  const std::optional<size_t> text = commentBytes(comment);
  const uint32_t channels = data[39];  // in the identification packet, which starts at 28
  // Its block sizes' byte: the long block's exponent in the high nibble, 6 to 13.
  const uint32_t longExponent = size > 56 ? data[56] >> 4 : 0;
  const uint32_t longBlock = longExponent >= 6 && longExponent <= 13 ? 1u << longExponent : 0;
  if (!text || !setupFits(setup, channels, longBlock)) return std::nullopt;
  return text;
}

}  // namespace audio
