/*
 * Drives the login form through stepLogin and checks the outcome in the render bridge and the net
 * client. Credentials go in through the bridge; a step takes them, signs in at the account service
 * and moves the session to Connecting, or back to LoginForm with a status text. Results that would
 * come from the game server are set by hand as flags on the net client before a step.
 */
#include "client/login_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "client/game_state.h"
#include "client/render_bridge.h"
#include "net/client_connection.h"
#include "net/session_token.h"
#include "tests/support/account_test_service.h"
#include "tests/support/temp_dir.h"

namespace {

class LoginFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The saved token goes under the temporary directory, so a test run leaves the user's own data
    // alone.
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    setenv("QUARVEL_SERVER_PUBKEY", "8f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e3138f66e", 1);
    setenv("QUARVEL_SERVER", "127.0.0.1", 1);
    setenv("QUARVEL_PORT", "9", 1);  // nobody answers there
    unsetenv("QUARVEL_TOKEN");
    client::gameState() = {};
    net::startNetClient(client::gameState().loginReply);
  }
  void TearDown() override {
    net::stopNetClient();
    unsetenv("QUARVEL_AUTH");
    unsetenv("QUARVEL_SERVER_PUBKEY");
    unsetenv("QUARVEL_SERVER");
    unsetenv("QUARVEL_PORT");
  }
  testsupport::TempWorkDir dir_;
  std::unique_ptr<client::RenderBridge> bridge_ = std::make_unique<client::RenderBridge>();
};

std::string status(client::RenderBridge& b) {
  char text[128];
  b.copyStatusText(text, sizeof text);
  return text;
}

TEST_F(LoginFlowTest, ASignInSavesTheTokenOwnerOnlyAndConnectsWithATicket) {
  std::filesystem::create_directories(dir_.path() / "accounts");
  accounttest::ServiceProcess service(dir_.path() / "accounts");
  ASSERT_NE(service.port(), 0);
  setenv("QUARVEL_AUTH", service.base().c_str(), 1);
  // With this mask a file created with mode 0666 would end up as 0644, so finding 0600 below shows
  // that the saving code restricts the mode itself. The mask belongs to the whole process and is
  // put back after the step.
  const mode_t old = umask(022);
  bridge_->submitCredentials("Tester", "correct horse");
  // One step covers the whole sign-in: the token, the ticket and the new session state are checked
  // right after it returns.
  client::stepLogin(*bridge_);
  umask(old);
  EXPECT_EQ(bridge_->session(), client::SessionState::Connecting);
  EXPECT_EQ(status(*bridge_), "");
  EXPECT_FALSE(net::netClient().sessionToken.empty());
  EXPECT_FALSE(net::netClient().gameTicket.empty());
  EXPECT_EQ(net::loadSessionToken(), net::netClient().sessionToken);
  struct stat st {};
  ASSERT_EQ(stat(net::tokenFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  client::Credentials left;
  EXPECT_FALSE(bridge_->takeCredentials(left));  // wiped out of the bridge when taken

  // The attempt ends without an answer: the player is told and the form works again.
  net::netClient().disconnected = 1;
  client::stepLogin(*bridge_);
  EXPECT_EQ(bridge_->session(), client::SessionState::LoginForm);
  EXPECT_EQ(status(*bridge_), client::kConnectFailedText);

  // A wrong password shows the service's message and keeps the form.
  bridge_->submitCredentials("Tester", "wrong");
  client::stepLogin(*bridge_);
  EXPECT_EQ(bridge_->session(), client::SessionState::LoginForm);
  EXPECT_NE(status(*bridge_), "");
}

TEST_F(LoginFlowTest, ARefusalIsShownFirstAndDropsTheTokenInMemory) {
  net::netClient().sessionToken = "old";
  // With no text from the server, the refusal falls back to the general sentence expected below;
  // the second refusal has its own text, which is shown unchanged.
  net::netClient().statusText.clear();
  net::netClient().loginRefused = 1;
  bridge_->setSession(client::SessionState::Connecting);
  bridge_->submitCredentials("a", "b");  // handled on the next step
  client::stepLogin(*bridge_);
  EXPECT_EQ(status(*bridge_), "The server refused the connection.");
  EXPECT_EQ(bridge_->session(), client::SessionState::LoginForm);
  EXPECT_TRUE(net::netClient().sessionToken.empty());
  client::Credentials still;
  // The refusal used up that step, so the submitted credentials are still waiting. Taking them
  // here also empties the bridge, leaving the next step only the refusal to handle.
  EXPECT_TRUE(bridge_->takeCredentials(still));

  net::netClient().statusText = "Banned: griefing";
  net::netClient().loginRefused = 1;
  client::stepLogin(*bridge_);
  EXPECT_EQ(status(*bridge_), "Banned: griefing");
}

}  // namespace
