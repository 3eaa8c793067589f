// Bots signing in to a real server in this process through the local account service.

#include <gtest/gtest.h>

#include "tests/support/bot_server.h"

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
