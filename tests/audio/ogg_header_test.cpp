// The Ogg reader against comment headers whose lengths lie: the library takes them on
// trust, so each case here once wrote outside the decoder's arena or read through a null
// comment list while the refused stream was cleaned up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio/ogg_decoder.h"
#include "audio/ogg_headers.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes sound() { return testsupport::fileBytes(audiotest::assetDir() / "sounds" / "dirt_break_and_place.ogg"); }

uint32_t u32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void putU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Where the comment header's fields sit in the generated sound: its second page carries
// the comment packet (vendor, one comment) and the setup packet.
struct CommentFields {
  size_t packet, vendorLength, count, firstLength;
};

CommentFields fieldsOf(const Bytes& ogg) {
  CommentFields f{};
  f.packet = 58 + 27 + ogg[58 + 26];
  f.vendorLength = f.packet + 7;
  f.count = f.vendorLength + 4 + u32At(ogg, f.vendorLength);
  f.firstLength = f.count + 4;
  return f;
}

uint32_t oggCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

// One packet as pages of up to 255 segments, the first page flagged as continuing or not.
void appendPackets(Bytes& out, const std::vector<Bytes>& packets, uint32_t& sequence) {
  for (const Bytes& packet : packets) {
    std::vector<uint8_t> lacing(packet.size() / 255, 255);
    lacing.push_back(uint8_t(packet.size() % 255));
    size_t seg = 0, data = 0;
    bool continued = false;
    while (seg < lacing.size()) {
      const size_t n = std::min<size_t>(255, lacing.size() - seg);
      Bytes page = {'O', 'g', 'g', 'S', 0, uint8_t(continued ? 1 : 0)};
      page.resize(26, 0);
      for (int i = 6; i < 14; ++i) page[i] = 0;  // no granule ends on a header page
      putU32(page, 14, 1);
      putU32(page, 18, sequence++);
      page.push_back(uint8_t(n));
      size_t bytes = 0;
      for (size_t i = 0; i < n; ++i) {
        page.push_back(lacing[seg + i]);
        bytes += lacing[seg + i];
      }
      page.insert(page.end(), packet.begin() + long(data), packet.begin() + long(data + bytes));
      putU32(page, 22, oggCrc(page.data(), page.size()));
      out.insert(out.end(), page.begin(), page.end());
      seg += n;
      data += bytes;
      continued = true;
    }
  }
}

TEST(OggHeader, LengthsTheFileCannotHoldAreRefused) {
  const Bytes valid = sound();
  const CommentFields f = fieldsOf(valid);
  ASSERT_EQ(u32At(valid, f.count), 1u);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"vendor length whose allocation wraps to nothing", f.vendorLength, 0xffffffffu},
      {"vendor length past the int range", f.vendorLength, 0x80000000u},
      {"vendor length just past the packet", f.vendorLength, uint32_t(valid.size())},
      {"comment count whose list size wraps", f.count, 0x20000000u},
      {"comment count whose list never fits an arena", f.count, 3000000u},
      {"comment count read as negative", f.count, 0xfffffff0u},
      {"comment length whose allocation wraps", f.firstLength, 0xffffffffu},
      {"comment length near the int range", f.firstLength, 0x7ffffff9u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = valid;
    putU32(b, c.at, c.value);
    EXPECT_EQ(audio::openOgg(b.data(), b.size()), nullptr);
    std::vector<float> mono;
    int rate = 0;
    EXPECT_FALSE(audio::decodeOggMono(b.data(), b.size(), mono, rate));
  }
}

TEST(OggHeader, FileCutInsideTheCommentHeaderIsRefused) {
  const Bytes valid = sound();
  const CommentFields f = fieldsOf(valid);
  // Lengths read past the end of the data once came back as 0xffffffff.
  for (size_t cut = 58; cut < f.firstLength + 40; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(audio::openOgg(valid.data(), cut), nullptr);
  }
}

TEST(OggHeader, LongCommentOverManyPagesStillPlays) {
  const Bytes valid = sound();
  const CommentFields f = fieldsOf(valid);
  // The original comment and setup packets, laced from the second page's segment table.
  const size_t page2 = 58, segments = valid[page2 + 26];
  std::vector<Bytes> packets(1);
  size_t at = f.packet;
  for (size_t i = 0; i < segments; ++i) {
    const uint8_t n = valid[page2 + 27 + i];
    packets.back().insert(packets.back().end(), valid.begin() + long(at), valid.begin() + long(at + n));
    at += n;
    if (n < 255 && i + 1 < segments) packets.emplace_back();
  }
  ASSERT_EQ(packets.size(), 2u) << "the comment and setup packets share the second page";
  // A 400 kB comment: more than the decoder's first arena and many pages long.
  Bytes comment(packets[0].begin(), packets[0].begin() + long(f.count - f.packet));
  comment.resize(comment.size() + 4);
  putU32(comment, comment.size() - 4, 2);
  const Bytes tags[] = {Bytes{'A', '=', 'b'}, Bytes(400000, 'x')};
  for (const Bytes& tag : tags) {
    comment.resize(comment.size() + 4);
    putU32(comment, comment.size() - 4, uint32_t(tag.size()));
    comment.insert(comment.end(), tag.begin(), tag.end());
  }
  comment.push_back(1);  // framing bit
  Bytes rebuilt(valid.begin(), valid.begin() + 58);
  uint32_t sequence = 1;
  appendPackets(rebuilt, {comment, packets[1]}, sequence);
  rebuilt.insert(rebuilt.end(), valid.begin() + long(at), valid.end());

  std::vector<float> expected, got;
  int rate = 0, gotRate = 0;
  ASSERT_TRUE(audio::decodeOggMono(valid.data(), valid.size(), expected, rate));
  ASSERT_TRUE(audio::decodeOggMono(rebuilt.data(), rebuilt.size(), got, gotRate));
  EXPECT_EQ(gotRate, rate);
  EXPECT_EQ(got, expected);
}

// Vorbis packs bits least significant first.
class BitWriter {
 public:
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i, ++bit_) {
      if (bit_ % 8 == 0) bytes.push_back(0);
      if (v >> i & 1) bytes.back() |= uint8_t(1 << (bit_ % 8));
    }
  }
  Bytes bytes;

 private:
  size_t bit_ = 0;
};

// The generated sound's identification and comment headers, then a setup header of one
// ordered codebook of `entries` (a power of two) codewords, all of one length so that the
// tree is whole, with the lookup type and `dimensions` given.
Bytes withCodebook(uint32_t entries, uint32_t dimensions, uint32_t lookup) {
  const Bytes valid = sound();
  const CommentFields f = fieldsOf(valid);
  Bytes comment(valid.begin() + long(f.packet), valid.begin() + long(f.firstLength + 4 + u32At(valid, f.firstLength)));
  comment.push_back(1);  // framing bit
  BitWriter w;
  for (char c : std::string("\x05vorbis")) w.put(uint8_t(c), 8);
  w.put(0, 8);  // one codebook
  w.put(0x564342, 24);
  w.put(dimensions, 16);
  w.put(entries, 24);
  w.put(1, 1);  // ordered
  int bits = 0;
  for (uint32_t n = entries; n; n >>= 1) ++bits;
  w.put(uint32_t(std::max(bits - 1, 1) - 1), 5);  // every codeword log2(entries) bits long...
  w.put(entries, bits);                            // ...all of them in one run
  w.put(lookup, 4);
  w.put(0, 32);
  w.put(0, 32);
  w.put(0, 4);  // 1-bit values
  w.put(0, 1);
  for (int i = 0; i < 64; ++i) w.put(0, 8);  // the values and what follows: zeros
  Bytes out(valid.begin(), valid.begin() + 58);
  uint32_t sequence = 1;
  appendPackets(out, {comment, w.bytes}, sequence);
  return out;
}

TEST(OggHeader, CodebooksWhoseTablesOverflowTheLibrarysIntsAreRefused) {
  struct Case {
    const char* what;
    uint32_t entries, dimensions, lookup;
  };
  const Case cases[] = {
      // entries x dimensions is 2^31: the value count and the table sizes overflow.
      {"lookup 2 values past the int range", 65536, 32768, 2},
      {"lookup 1 table past the int range", 65536, 32768, 1},
      // 2^31 in the library's float root search, converted to int.
      {"lookup 1 root search past the int range", 1, 31, 1},
      {"lookup 1 root search of a wide book", 1 << 23, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = withCodebook(c.entries, c.dimensions, c.lookup);
    EXPECT_FALSE(audio::checkOggHeaders(b.data(), b.size()));
    EXPECT_EQ(audio::openOgg(b.data(), b.size()), nullptr);
  }
  // The same headers with a codebook of ordinary size pass the check (and the library
  // then refuses the setup, which has nothing after the codebook).
  const Bytes ordinary = withCodebook(64, 3, 1);
  EXPECT_TRUE(audio::checkOggHeaders(ordinary.data(), ordinary.size()));
  EXPECT_EQ(audio::openOgg(ordinary.data(), ordinary.size()), nullptr);
  const Bytes valid = sound();
  EXPECT_TRUE(audio::checkOggHeaders(valid.data(), valid.size()));
}

// The fuzzer's find: one of the sound's mappings read with 16 submaps. The library keeps
// 15 a mapping and wrote the 16th's floor over the first's residue: refused before it
// opens, while every sound the game ships still passes the walk to its end.
TEST(OggHeader, AMappingOfSixteenSubmapsIsRefused) {
  const Bytes b = testsupport::fileBytes(std::filesystem::path(QUARVEL_SOURCE_DIR) / "tests/audio/cases/sixteen_submaps.ogg");
  EXPECT_FALSE(audio::checkOggHeaders(b.data(), b.size()));
  EXPECT_EQ(audio::openOgg(b.data(), b.size()), nullptr);
  int shipped = 0;
  for (const auto& entry : std::filesystem::directory_iterator(audiotest::assetDir() / "sounds")) {
    if (entry.path().extension() != ".ogg") continue;
    SCOPED_TRACE(entry.path().string());
    const Bytes sound = testsupport::fileBytes(entry.path());
    EXPECT_TRUE(audio::checkOggHeaders(sound.data(), sound.size()));
    ++shipped;
  }
  EXPECT_GT(shipped, 10);
}

// The library reserves a residue's partition lists for half a long block, but a type 2
// residue decodes over a whole one: the fuzzer's stream outgrew the reserve at its first
// packet, and the failed allocation's null pointer was written through. Refused before it
// opens.
TEST(OggHeader, ATypeTwoResidueWhoseListsOutgrowTheReserveIsRefused) {
  const Bytes b =
      testsupport::fileBytes(std::filesystem::path(QUARVEL_SOURCE_DIR) / "tests/audio/cases/residue_lists_past_the_reserve.ogg");
  EXPECT_FALSE(audio::checkOggHeaders(b.data(), b.size()));
  EXPECT_EQ(audio::openOgg(b.data(), b.size()), nullptr);
}

// The identification header's sample rate is a 32-bit field; a stream must not open with
// a rate that reads back negative (the fuzzer's find was 0xfffdac44, a damaged 44100).
TEST(OggHeader, ARatePastTheIntRangeIsRefused) {
  const Bytes valid = sound();
  constexpr size_t kRate = 28 + 12;  // page header and one lacing byte, type, "vorbis", version, channels
  ASSERT_EQ(u32At(valid, kRate), 44100u);
  struct Case {
    uint32_t rate;
    bool opens;
  };
  for (const Case c : {Case{0xfffdac44u, false}, Case{0x80000000u, false}, Case{0xffffffffu, false},
                       Case{0x7fffffffu, true}, Case{48000, true}}) {
    SCOPED_TRACE(c.rate);
    Bytes b = valid;
    putU32(b, kRate, c.rate);
    putU32(b, 22, 0);
    putU32(b, 22, oggCrc(b.data(), 58));
    audio::OggDecoder* d = audio::openOgg(b.data(), b.size());
    EXPECT_EQ(d != nullptr, c.opens);
    if (d) {
      EXPECT_EQ(audio::oggRate(d), int(c.rate));
    }
    audio::closeOgg(d);
    std::vector<float> mono;
    int rate = 0;
    EXPECT_EQ(audio::decodeOggMono(b.data(), b.size(), mono, rate), c.opens);
  }
}

}  // namespace
