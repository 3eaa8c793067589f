// Bots signing in to a real server in this process through the local account service.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bot_server.h"
#include "tests/support/datagram_relay.h"

namespace {

TEST(BotSignIn, TwoBotsAreAdmittedEachWithItsOwnEntity) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  auto a = game.bot("alice"), b = game.bot("bob");
  ASSERT_TRUE(game.join({a.get(), b.get()}, false)) << a->statusText() << " / " << b->statusText();
  EXPECT_TRUE(a->loginReply().ok);
  EXPECT_EQ(a->loginReply().name, "alice");
  EXPECT_EQ(b->loginReply().name, "bob");
  EXPECT_EQ(a->loginReply().message, "Success");
  EXPECT_NE(a->entityId(), 0u);
  EXPECT_NE(a->entityId(), b->entityId());
  a->leave();
  b->leave();
}

// A crowd whose links are lost before they log in ends its join with the bots' own
// reason at the link's timeout: waiting for them would hold their places among those in
// flight, and the crowd would stop there until its own time ran out.
TEST(BotSignIn, ACrowdWhoseLinksAreLostBeforeTheLoginGivesUp) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  testsupport::DatagramRelay relay(game.port());
  ASSERT_TRUE(relay.started());
  relay.blackout(std::chrono::minutes(10));
  const std::string serverPort = std::to_string(game.port());
  setenv("QUARVEL_PORT", std::to_string(relay.port()).c_str(), 1);
  bot::Crowd crowd("lost", 3);
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(crowd.join(300000, error));
  const auto waited = std::chrono::steady_clock::now() - t0;
  setenv("QUARVEL_PORT", serverPort.c_str(), 1);
  // Whichever link timed out first; they all do within moments of each other.
  EXPECT_EQ(error.rfind("lost", 0), 0u) << error;
  EXPECT_NE(error.find(": link lost before the login"), std::string::npos) << error;
  EXPECT_LT(waited, std::chrono::seconds(200));
}

// The server takes four links from one address, and the players of the machine the crowd
// runs on come from 127.0.0.1: a crowd that started there would find its first address
// full and wait for its links to time out.
TEST(BotSignIn, ACrowdGetsInBesideTheFourPlayersOfThisMachine) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  std::vector<std::unique_ptr<bot::Bot>> players;
  std::vector<bot::Bot*> raw;
  for (int i = 0; i < 4; ++i) {
    bot::BotSettings s;
    s.name = "local" + std::to_string(i + 1);
    s.bindHost = bot::loopbackAddressFor(0, 1);
    players.push_back(std::make_unique<bot::Bot>(s));
    raw.push_back(players.back().get());
  }
  ASSERT_TRUE(game.join(raw, false));
  bot::Crowd crowd("beside", 4);
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(crowd.join(120000, error)) << error;
  // In before a link could time out (30 s), not on a second try.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
  for (bot::Bot* p : raw) p->leave();
}

TEST(BotSignIn, AWrongPasswordIsRefusedByTheAccountService) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  auto first = game.bot("carol", "the first password");
  ASSERT_TRUE(first->signIn()) << first->statusText();
  auto second = game.bot("carol", "another password");
  EXPECT_FALSE(second->signIn());
  EXPECT_FALSE(second->statusText().empty());
}

}  // namespace
