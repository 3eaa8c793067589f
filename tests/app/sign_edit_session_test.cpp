// A sign from the player's hand to the server: the logic places it and asks for the
// editor, the main loop opens it and takes the typed lines, and the logic sends them.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

#include "app/main_loop.h"
#include "net/client_messages.h"
#include "tests/support/client_session.h"

namespace {

class SignEditSession : public testsupport::ClientSession {
 protected:
  void SetUp() override {
    ClientSession::SetUp();
    app::resetMainLoopState();
    app::mainLoopState().loginShown = false;
    bridge->sessionState.set(3);
  }
  void TearDown() override {
    app::resetMainLoopState();
    ClientSession::TearDown();
  }
  void event(const SDL_Event& e) { app::handleEvent(e, stop, *bridge); }
  void key(SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    event(e);
  }
  void text(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, t, sizeof(e.text.text) - 1);
    event(e);
  }
  std::atomic<bool> stop{false};
};

TEST_F(SignEditSession, APlacedSignIsEditedAndItsLinesSent) {
  give(0, 68, 1);
  select(0);
  lookAt({12.5f, 65.0f, 10.5f});
  holdButton(client::kButtonRight);
  iterate(1);
  releaseButton(client::kButtonRight);
  const uint16_t placed = block({12, 65, 10});
  ASSERT_GE(placed, 68);
  ASSERT_LE(placed, 83);

  app::openRequestedSignEditor(*bridge);  // the frame's step
  ASSERT_TRUE(app::mainLoopState().signEditor.open);
  EXPECT_EQ(bridge->signEditorOpen.get(), 1);
  text("Welcome");
  key(SDLK_RETURN);
  text("to the mine");
  // Game keys wait while the editor is open: W typed into the sign moves nobody.
  hold(client::kKeyW);
  const core::Vec3 before = feet();
  run(5);
  EXPECT_FLOAT_EQ(feet().x, before.x);
  release(client::kKeyW);
  key(SDLK_ESCAPE);  // keeps the edit
  EXPECT_FALSE(app::mainLoopState().signEditor.open);
  iterate(0);

  std::vector<testsupport::SentMessage> signs;
  for (const auto& m : sent)
    if (m.id == idOf(net::ClientMsgId::SignEdit)) signs.push_back(m);
  ASSERT_EQ(signs.size(), 1u);
  world::ByteReader r = signs[0].body();
  world::SignEdit got;
  ASSERT_TRUE(net::readSignEdit(r, got));
  EXPECT_EQ(got.position, (core::IVec3{12, 65, 10}));
  EXPECT_STREQ(got.text.lines[0], "Welcome");
  EXPECT_STREQ(got.text.lines[1], "to the mine");
  EXPECT_STREQ(got.text.lines[2], "");
  EXPECT_STREQ(got.text.lines[3], "");
}

}  // namespace
