// The bot without a server: its decoder fed the server's own encoders, its prediction
// on the chunks it was sent, the program's arguments and the fuzz seed of its decoder.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "net/batch_messages.h"
#include "net/machinery_messages.h"
#include "net/message_ids.h"
#include "net/server_messages.h"
#include "tests/net/message_cases.h"
#include "tests/support/fuzz_replay.h"
#include "tools/bot/bot.h"
#include "tools/bot/bot_run.h"
#include "world/byte_writer.h"
#include "world/chunk.h"

extern "C" int bot_messages_entry(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kStone = 1;

// The chunks of the chunk box min..max (by default columns 0..2 x 0..2 from y 0 to
// 127): stone below y 64, air above.
Bytes flatChunkBatch(core::IVec3 min = {0, 0, 0}, core::IVec3 max = {2, 7, 2}) {
  world::ByteWriter data;
  uint16_t n = 0;
  for (int cx = min.x; cx <= max.x; ++cx)
    for (int cz = min.z; cz <= max.z; ++cz)
      for (int cy = min.y; cy <= max.y; ++cy) {
        world::Chunk c;
        c.setUniformBlock(cy < 4 ? kStone : 0);
        net::writeChunkBatchEntry(data, {cx, cy, cz}, c);
        ++n;
      }
  Bytes out;
  EXPECT_TRUE(net::writeChunkBatch(n, {data.data(), data.size()}, out));
  return out;
}

Bytes placedAt(core::Vec3 p) {
  net::PlayerStatusMessage m;
  m.mask = net::kStatusPosition | net::kStatusHealth;
  m.position = p;
  Bytes out;
  net::writePlayerStatus(m, out);
  return out;
}

void feed(bot::Bot& b, const Bytes& m) { b.handleMessage(m.data(), m.size()); }

void tickN(bot::Bot& b, int n) {
  for (int i = 0; i < n; ++i) b.tick();
}

TEST(BotPrediction, WalksOnTheChunksItWasSentAndStopsAtAWall) {
  bot::Bot b({"walker"});
  feed(b, placedAt({20.5f, 64.0f, 20.5f}));
  ASSERT_TRUE(b.placed());
  // No chunks yet: it stands still rather than falling through missing ground.
  b.walk({1, 0, 0});
  tickN(b, 10);
  EXPECT_FLOAT_EQ(b.position().x, 20.5f);
  EXPECT_FLOAT_EQ(b.position().y, 64.0f);

  feed(b, flatChunkBatch());
  EXPECT_EQ(b.chunkCount(), 72u);
  EXPECT_EQ(b.columnCount(), 9u);
  EXPECT_TRUE(b.columnsAround(1));
  EXPECT_FALSE(b.columnsAround(2));
  EXPECT_EQ(b.blockAt({10, 63, 20}), kStone);
  tickN(b, 30);
  EXPECT_GT(b.position().x, 23.0f);  // about 4.3 blocks a second
  EXPECT_NEAR(b.position().y, 64.0f, 1e-4f);
  EXPECT_TRUE(b.onGround());

  // A wall two blocks high across its way, set by the server: it stops against it.
  for (int z = 15; z <= 25; ++z)
    for (int y = 64; y <= 65; ++y) {
      Bytes m;
      net::writeBlockSet({30, y, z}, kStone, m);
      feed(b, m);
    }
  EXPECT_EQ(b.blockAt({30, 65, 20}), kStone);
  tickN(b, 90);
  EXPECT_LT(b.position().x, 30.0f);
  EXPECT_GT(b.position().x, 29.0f);
  EXPECT_TRUE(b.refusals().empty());
}

TEST(BotPrediction, JumpsAndCrossesIntoTheNextRegion) {
  bot::Bot b({"jumper"});
  // Columns 15 and 16 straddle the border of regions 0 and 1 along x.
  feed(b, flatChunkBatch({14, 2, 0}, {17, 6, 2}));
  feed(b, placedAt({250.5f, 64.0f, 20.5f}));
  b.walk({1, 0, 0}, true);
  float highest = 0;
  for (int i = 0; i < 60; ++i) {
    b.tick();
    highest = std::max(highest, b.position().y);
  }
  EXPECT_GT(highest, 65.0f);  // it left the ground
  EXPECT_GT(b.position().x, 256.5f);
  EXPECT_LT(b.position().x, 262.0f);
  b.stop();
  tickN(b, 30);
  EXPECT_NEAR(b.position().y, 64.0f, 1e-4f);  // and landed again, across the border
}

TEST(BotMessages, RecordsChatKicksEntitiesAndRefusedEdits) {
  bot::Bot b({"listener"});
  feed(b, flatChunkBatch());
  feed(b, placedAt({10.5f, 64.0f, 10.5f}));
  Bytes m;
  net::writeChatLine(0, "alice", "hello there", m);
  feed(b, m);
  net::writeChatLine(1, "", "You are muted.", m);
  feed(b, m);
  ASSERT_EQ(b.chat().size(), 2u);
  EXPECT_EQ(b.chat()[0].name, "alice");
  EXPECT_TRUE(b.heard("hello there"));
  EXPECT_EQ(b.refusalCount(bot::RefusalKind::Chat), 1u);

  // An entity seen twice, moved once; its position in world coordinates.
  world::EntityRecord rec;
  rec.regionKey = world::regionKey(1, 0, 0);
  rec.entityId = 7;
  rec.mask = world::kRecordPosition | world::kRecordVelocity;
  rec.position = {1.0f, 64.0f, 2.0f};
  net::writeEntityUpdate(rec, m);
  feed(b, m);
  rec.position = {2.0f, 64.0f, 2.0f};
  net::writeEntityUpdate(rec, m);
  feed(b, m);
  ASSERT_NE(b.entity(7), nullptr);
  EXPECT_FLOAT_EQ(b.entity(7)->position.x, 258.0f);
  EXPECT_EQ(b.entity(7)->moves, 1u);
  net::writeEntityRemoved(7, m);
  feed(b, m);
  EXPECT_EQ(b.entity(7), nullptr);

  // A break the server set back, and one it let stand.
  b.breakBlock({10, 63, 12}, 0);
  net::writeBlockSet({10, 63, 12}, kStone, m);
  feed(b, m);
  b.breakBlock({11, 63, 12}, 0);
  net::writeBlockSet({11, 63, 12}, 0, m);
  feed(b, m);
  ASSERT_EQ(b.refusalCount(bot::RefusalKind::Block), 1u);
  EXPECT_EQ(b.refusals().back().block, (core::IVec3{10, 63, 12}));

  // A second placement by the server undoes a move; a kick is kept with its reason.
  feed(b, placedAt({10.5f, 64.0f, 10.5f}));
  EXPECT_EQ(b.refusalCount(bot::RefusalKind::Position), 1u);
  net::writeKickNotice("Kicked for flooding", m);
  feed(b, m);
  EXPECT_EQ(b.kickReason().value_or(""), "Kicked for flooding");

  // A message its decoder refuses is counted, never applied.
  testsupport::SilencedStderr quiet;
  const uint64_t before = b.traffic().undecodable;
  const Bytes cut = {static_cast<uint8_t>(net::ServerMsgId::ChatLine), 0, 1};
  feed(b, cut);
  EXPECT_EQ(b.traffic().undecodable, before + 1);
  EXPECT_EQ(b.chat().size(), 2u);
  // So is a placement outside the world or not a number: the bot stays where it was.
  const float nan = std::nanf("");
  for (core::Vec3 p : {core::Vec3{-2.4e30f, 64.0f, 10.5f}, core::Vec3{10.5f, nan, 10.5f},
                       core::Vec3{10.5f, 64.0f, 268435456.0f}})
    feed(b, placedAt(p));
  net::PlayerStatusMessage corr;
  corr.mask = net::kStatusCorrection;
  corr.correctedPosition = {1e38f, 64.0f, 0.0f};
  net::writePlayerStatus(corr, m);
  feed(b, m);
  EXPECT_EQ(b.traffic().undecodable, before + 5);
  EXPECT_FLOAT_EQ(b.position().x, 10.5f);
  EXPECT_FLOAT_EQ(b.position().y, 64.0f);
  EXPECT_FLOAT_EQ(b.position().z, 10.5f);
}

TEST(BotMessages, KeepsWhatItHeardInArrivalOrder) {
  bot::BotSettings s;
  s.name = "recorder";
  bot::Bot b(s);
  feed(b, placedAt({10.5f, 64.0f, 10.5f}));
  feed(b, flatChunkBatch({0, 3, 0}, {1, 4, 0}));
  Bytes m;
  net::writeTimeOfDay(135.0f, m);
  feed(b, m);
  world::WindField wind;
  wind.width = wind.height = 2;
  wind.cells.assign(8, 3);
  net::writeWindField(wind, m);
  feed(b, m);
  net::writeEntityBlockEvent(net::ServerMsgId::BlockBroken, 7, {1, 63, 2}, kStone, m);
  feed(b, m);
  net::writeEntityBlockEvent(net::ServerMsgId::BlockPlaced, 7, {1, 64, 2}, 3, m);
  feed(b, m);
  net::writeEntityRemoved(9, m);
  feed(b, m);
  net::writeEntityRemoved(7, m);
  feed(b, m);

  using Id = net::ServerMsgId;
  const std::vector<uint16_t> ids = {uint16_t(Id::PlayerStatus), uint16_t(Id::ChunkBatch),    uint16_t(Id::TimeOfDay),
                                     uint16_t(Id::WindField),    uint16_t(Id::BlockBroken),   uint16_t(Id::BlockPlaced),
                                     uint16_t(Id::EntityRemoved), uint16_t(Id::EntityRemoved)};
  EXPECT_EQ(b.messageIds(), ids);
  EXPECT_EQ(b.received(Id::EntityRemoved), 2u);
  EXPECT_EQ(b.received(Id::KickNotice), 0u);
  // The batch's chunks in the order they were written: x, then z, then y.
  const std::vector<core::IVec3> chunks = {{0, 3, 0}, {0, 4, 0}, {1, 3, 0}, {1, 4, 0}};
  EXPECT_EQ(b.chunkOrder(), chunks);
  // A chunk sent again shows again in the order, not in the count.
  feed(b, flatChunkBatch({0, 3, 0}, {0, 3, 0}));
  EXPECT_EQ(b.chunkOrder().size(), 5u);
  EXPECT_EQ(b.chunkCount(), 4u);
  EXPECT_EQ(b.removedEntities(), (std::vector<uint64_t>{9, 7}));
  ASSERT_EQ(b.blockEventsOf(Id::BlockBroken).size(), 1u);
  EXPECT_EQ(b.blockEventsOf(Id::BlockBroken)[0].position, (core::IVec3{1, 63, 2}));
  ASSERT_EQ(b.blockEventsOf(Id::BlockPlaced).size(), 1u);
  EXPECT_EQ(b.blockEventsOf(Id::BlockPlaced)[0].value, 3);
  EXPECT_EQ(b.blockEvents().size(), 2u);
  EXPECT_FLOAT_EQ(b.timeOfDay().value_or(-1), 135.0f);
  ASSERT_TRUE(b.windField().has_value());
  EXPECT_EQ(b.windField()->cells, wind.cells);

  // The id record stops growing at its bound; the counts go on.
  net::writeTimeOfDay(10.0f, m);
  for (size_t i = 0; i < bot::Bot::kMessageIdsKept; ++i) feed(b, m);
  EXPECT_EQ(b.messageIds().size(), bot::Bot::kMessageIdsKept);
  EXPECT_EQ(b.received(Id::TimeOfDay), bot::Bot::kMessageIdsKept + 1);
  EXPECT_EQ(b.traffic().undecodable, 0u);
}

TEST(BotProgram, ArgumentsAndLoopbackAddresses) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    size_t count;
    double seconds;
  };
  const Case cases[] = {
      {{}, true, 1, 30},
      {{"--count", "100", "--seconds", "60"}, true, 100, 60},
      {{"--count", "0"}, false, 0, 0},
      {{"--count", "513"}, false, 0, 0},
      {{"--count", "3x"}, false, 0, 0},
      {{"--seconds", "-1"}, false, 0, 0},
      {{"--name"}, false, 0, 0},
      {{"--name", ""}, false, 0, 0},
      {{"--fly"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("quarvel-bot")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    bot::RunOptions o;
    std::string error;
    const bool ok = bot::parseRunOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    EXPECT_EQ(ok, c.ok) << (c.args.empty() ? "" : c.args[0]) << " " << error;
    if (ok) {
      EXPECT_EQ(o.count, c.count);
      EXPECT_EQ(o.seconds, c.seconds);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  // Four bots to an address, never .0 or .255 of a block.
  EXPECT_EQ(ntohl(bot::loopbackAddressFor(0)), 0x7F000001u);
  EXPECT_EQ(ntohl(bot::loopbackAddressFor(3)), 0x7F000001u);
  EXPECT_EQ(ntohl(bot::loopbackAddressFor(4)), 0x7F000002u);
  EXPECT_EQ(ntohl(bot::loopbackAddressFor(253 * 4)), 0x7F0000FEu);
  EXPECT_EQ(ntohl(bot::loopbackAddressFor(254 * 4)), 0x7F000101u);
}

TEST(BotProgram, ACrowdGivesUpAtTheFirstFailedSignIn) {
  setenv("QUARVEL_AUTH", "http://127.0.0.1:9", 1);
  bot::Crowd crowd("nobody", 3, false);
  std::string error;
  EXPECT_FALSE(crowd.join(5000, error));
  unsetenv("QUARVEL_AUTH");
  EXPECT_EQ(error, "nobody1: Could not reach the auth server.");
  // It stopped with the failure, not at the end of the time it was given.
  EXPECT_LE(crowd[0].ticks(), 1u);
  EXPECT_FALSE(crowd[1].loggedIn() || crowd[1].refused());
}

TEST(BotProgram, ALargeCrowdStepsEveryBotOncePerStep) {
  // Enough bots for the crowd to step them in slices on threads of its own.
  for (size_t count : {1u, 26u, 260u}) {
    bot::Crowd crowd("offline", count, false);
    for (int i = 0; i < 3; ++i) crowd.step();
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(crowd[i].ticks(), 3u) << count << " bots, bot " << i;
  }
}

TEST(BotProgram, SaysWhyWhenTheAccountServiceIsAway) {
  const std::string cmd = std::string("QUARVEL_AUTH=http://127.0.0.1:9 ") + QUARVEL_BOT_EXE + " --seconds 1 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("quarvel-bot: bot: Could not reach the auth server."), std::string::npos) << out;
}

TEST(BotFuzzSeed, ServerMessages) {
  testsupport::SilencedStderr quiet;
  testsupport::SilencedStdout quietOut;
  std::mt19937 rng(20);
  const std::vector<nettest::MessageCase> cases = nettest::serverMessageCases();
  auto framed = [](const std::vector<Bytes>& packets) {
    Bytes in;
    for (const Bytes& p : packets) {
      in.push_back(static_cast<uint8_t>(p.size()));
      in.push_back(static_cast<uint8_t>(p.size() >> 8));
      in.insert(in.end(), p.begin(), p.end());
    }
    return in;
  };
  // A placed bot first, then each message whole, cut, flipped and with noise after it.
  const Bytes place = placedAt({10.5f, 64.0f, 10.5f});
  const Bytes chunks = flatChunkBatch();
  for (const nettest::MessageCase& c : cases) {
    testsupport::replayExact(bot_messages_entry, framed({place, c.bytes}));
    for (int i = 0; i < 40; ++i) {
      Bytes b = c.bytes;
      if (i % 3 == 0) b.resize(2 + rng() % (b.size() - 1));
      else if (i % 3 == 1) b[2 + rng() % (b.size() - 2)] ^= static_cast<uint8_t>(1 + rng() % 255);
      else for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(rng()));
      testsupport::replayExact(bot_messages_entry, framed({place, i % 5 == 0 ? chunks : c.bytes, b}));
    }
  }
  for (int i = 0; i < 300; ++i) {
    Bytes b(rng() % 200);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    testsupport::replayExact(bot_messages_entry, b);
  }
}

}  // namespace
