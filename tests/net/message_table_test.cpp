// Every message in both directions through the same three checks: the decoder reads
// what the encoder wrote and writing it again gives the same bytes; every shorter copy
// is refused with the message's own line and leaves the reader spent; trailing bytes
// are ignored.

#include <gtest/gtest.h>

#include <set>

#include "net/client_messages.h"
#include "net/message_ids.h"
#include "tests/net/message_cases.h"

namespace {

using net::Bytes;
using nettest::MessageCase;
using world::ByteReader;

// The loop moves the server cases out of a temporary vector, which lives until the loop ends.
std::vector<MessageCase> allCases() {
  std::vector<MessageCase> cases = nettest::clientMessageCases();
  for (MessageCase& c : nettest::serverMessageCases()) cases.push_back(std::move(c));
  return cases;
}

// Needs at least two bytes. The low byte comes first, so {44, 1} gives 44 + 256 = 300.
uint16_t idOf(const Bytes& b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

TEST(MessageTable, EveryMessageWithABodyIsCovered) {
  // Sets fold repeated ids into one, so every count below is 0 or 1 however many cases share a
  // message.
  std::set<uint16_t> client, server;
  for (const MessageCase& c : nettest::clientMessageCases()) client.insert(idOf(c.bytes));
  for (const MessageCase& c : nettest::serverMessageCases()) server.insert(idOf(c.bytes));
  // Client messages without a body: 6, 11, 13, 14, 15, 17, 19. ShatterCue (27) has none either.
  for (uint16_t id = 1; id <= net::kLastClientMsgId; ++id) {
    const bool bodiless = id == 6 || id == 11 || id == 13 || id == 14 || id == 15 || id == 17 || id == 19;
    EXPECT_EQ(client.count(id), bodiless ? 0u : 1u) << "client id " << id;
  }
  // Ids in the range that are not assigned must have no case at all, so adding a message means
  // updating both the assignment and the case list.
  for (uint16_t id = 1; id <= net::kLastServerMsgId; ++id)
    EXPECT_EQ(server.count(id), net::isAssignedServerMsgId(id) && id != 27 ? 1u : 0u) << "server id " << id;
}

TEST(MessageTable, EncodeDecodeRoundTrip) {
  for (const MessageCase& c : allCases()) {
    SCOPED_TRACE(c.name);
    ByteReader r(c.bytes);
    // The decoders start at the body, so the id has to be consumed first.
    r.readU16();
    Bytes again;
    // A failed ASSERT leaves the whole test, so later cases are not run; the EXPECT checks after
    // it let the loop go on.
    ASSERT_TRUE(c.decodeAndEncode(r, again));
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(again, c.bytes);
  }
}

TEST(MessageTable, TrailingBytesAreIgnored) {
  for (const MessageCase& c : allCases()) {
    SCOPED_TRACE(c.name);
    Bytes longer = c.bytes;
    longer.insert(longer.end(), {0xFF, 0x00, 0x7F, 0x80});
    ByteReader r(longer);
    r.readU16();
    Bytes again;
    ASSERT_TRUE(c.decodeAndEncode(r, again));
    // The comparison is with the bytes before the extension, which shows that the extra four did
    // not reach the record.
    EXPECT_EQ(again, c.bytes);
  }
}

TEST(MessageTable, EveryTruncationIsRefusedWithItsLine) {
  for (const MessageCase& c : allCases()) {
    // The cut starts at 2 so that the id stays whole; the first copy has an empty body and the
    // last lacks just one byte.
    for (size_t n = 2; n < c.bytes.size(); ++n) {
      SCOPED_TRACE(c.name + " cut to " + std::to_string(n));
      // An exact-size copy: a read past the cut would be caught by the sanitizer.
      const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      ByteReader r(cut);
      r.readU16();
      Bytes again;
      testing::internal::CaptureStderr();
      const bool ok = c.decodeAndEncode(r, again);
      // The capture is closed before any check runs, so failure output cannot mix with the
      // decoder's text.
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(ok);
      // Holds because decodeAndEncode returns before encoding when the decoder refuses.
      EXPECT_TRUE(again.empty());
      EXPECT_TRUE(r.failed());
      EXPECT_EQ(r.remaining(), 0u);
      // One matching line is enough, since the place of the cut can decide which one is printed.
      bool named = false;
      for (const std::string& t : c.refusalTexts) named = named || err.find(t) != std::string::npos;
      EXPECT_TRUE(named) << err;
      if (c.quietWhenCut) {
        EXPECT_EQ(err.find("Invalid packet!"), std::string::npos) << err;
      }
    }
  }
}

TEST(MessageTable, BodilessMessagesAreTheirIdAlone) {
  // The expected high byte is a fixed 0, so the table suits ids below 256.
  const std::pair<void (*)(Bytes&), uint16_t> table[] = {
      {net::writeCloseContainer, 6}, {net::writeStopDigging, 11}, {net::writeRespawn, 13},
      {net::writeStartSneaking, 14}, {net::writeStopSneaking, 15}, {net::writeStopUsingItem, 17},
      {net::writeSwingArm, 19},
  };
  for (const auto& [write, id] : table) {
    Bytes b = {1, 2, 3, 4, 5};  // replaced, not appended to
    write(b);
    EXPECT_EQ(b, (Bytes{static_cast<uint8_t>(id), 0}));
  }
}

TEST(MessageTable, APacketOfOneByteReadsAsIdZero) {
  const Bytes one = {7};
  ByteReader r(one);
  testing::internal::CaptureStderr();
  // The lone byte 7 must not leak into the result. A failed read gives 0, which is not an assigned
  // id, so such a packet matches no server message.
  EXPECT_EQ(net::readMessageId(r), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Attempted to read u16 past bounds."), std::string::npos);
  EXPECT_FALSE(net::isAssignedServerMsgId(0));
  EXPECT_FALSE(net::isAssignedServerMsgId(24));
  EXPECT_FALSE(net::isAssignedServerMsgId(37));
}

}  // namespace
