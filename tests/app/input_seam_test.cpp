// Every press counts at one frame a second: key and button events go in where SDL hands
// them to the main loop (handleEvent), the main thread's interface and the logic thread's
// iterations take them from there, and a tap whose press and release both come in
// during one frame still acts exactly once.

#include <gtest/gtest.h>

#include <initializer_list>

#include "app/client_settings.h"
#include "app/main_loop.h"
#include "app/pause_menu.h"
#include "app/ui_frame.h"
#include "client/input_source.h"
#include "tests/support/client_session.h"
#include "ui/ui_context.h"

namespace {

using net::ClientMsgId;

// One event of a frame: milliseconds into the frame and what happened.
struct Input {
  uint32_t ms;
  enum Kind { KeyDown, KeyUp, ButtonDown, ButtonUp } kind;
  int code;  // a scancode, or SDL's button number
  int x = 0, y = 0;
};

// SDL's own table needs its video subsystem: the keys these tests type.
SDL_Keycode keycodeOf(int scancode) {
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return SDLK_a + (scancode - SDL_SCANCODE_A);
  if (scancode == SDL_SCANCODE_RETURN) return SDLK_RETURN;
  if (scancode == SDL_SCANCODE_ESCAPE) return SDLK_ESCAPE;
  return SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
}

SDL_Event sdlEvent(const Input& in, uint32_t frameStartMs) {
  SDL_Event e{};
  const uint32_t at = frameStartMs + in.ms;
  switch (in.kind) {
    case Input::KeyDown:
    case Input::KeyUp:
      e.type = in.kind == Input::KeyDown ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.timestamp = at;
      e.key.state = in.kind == Input::KeyDown ? SDL_PRESSED : SDL_RELEASED;
      e.key.keysym.scancode = static_cast<SDL_Scancode>(in.code);
      e.key.keysym.sym = keycodeOf(in.code);
      break;
    case Input::ButtonDown:
    case Input::ButtonUp:
      e.type = in.kind == Input::ButtonDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.timestamp = at;
      e.button.state = in.kind == Input::ButtonDown ? SDL_PRESSED : SDL_RELEASED;
      e.button.button = static_cast<uint8_t>(in.code);
      e.button.x = in.x;
      e.button.y = in.y;
      break;
  }
  return e;
}

// The client session with the real input path in place of the test's arrays; each
// frame() is one frame of a main loop that draws one frame a second: the frame's events
// are handled when it ends, then the logic runs a second of 1 ms iterations while the
// next frame draws.
class SlowFrames : public testsupport::ClientSession {
 protected:
  void SetUp() override {
    ClientSession::SetUp();
    client::setInputSourceForTests(nullptr, nullptr);
    client::resetInput();
    client::advanceInput(nowNs_);
    app::resetMainLoopState();
    app::mainLoopState().loginShown = false;
    bridge->sessionState.set(3);
  }
  void TearDown() override {
    client::resetInput();
    client::advanceInput(nowNs_);
    app::resetMainLoopState();
    ClientSession::TearDown();
  }

  void frame(std::initializer_list<Input> inputs) {
    for (const Input& in : inputs) {
      const SDL_Event e = sdlEvent(in, frameStartMs_);
      app::handleEvent(e, stop_, *bridge);
    }
    frameStartMs_ += 1000;
    for (int i = 0; i < 1000; ++i) {
      nowNs_ += 1'000'000;
      client::advanceInput(nowNs_);
      tickClock_ += 1.0 / 1000;
      int ticks = 0;
      while (tickClock_ >= 1.0 / 30) {
        tickClock_ -= 1.0 / 30;
        ++ticks;
      }
      iterate(ticks);
    }
  }
  static Input tapDown(int code, uint32_t ms) { return {ms, Input::KeyDown, code}; }
  static Input tapUp(int code, uint32_t ms) { return {ms, Input::KeyUp, code}; }

  std::atomic<bool> stop_{false};
  uint32_t frameStartMs_ = 50'000;
  int64_t nowNs_ = 7'000'000'000;
  double tickClock_ = 0;
};

TEST_F(SlowFrames, EveryTapOfEOpensOrClosesTheInventoryOnce) {
  const client::DispatchState& s = client::dispatchState();
  for (int i = 0; i < 5; ++i) {
    frame({tapDown(client::kKeyE, 300), tapUp(client::kKeyE, 380)});
    EXPECT_EQ(s.containerScreenOpen, i % 2 == 0 ? 1 : 0) << "tap " << i;
    EXPECT_EQ(bridge->containerScreenOpen.get(), s.containerScreenOpen);
  }
  EXPECT_EQ(count(ClientMsgId::CloseContainer), 2u);
  // Two taps inside one frame are two presses: closed, then open again.
  frame({tapDown(client::kKeyE, 100), tapUp(client::kKeyE, 150), tapDown(client::kKeyE, 400),
         tapUp(client::kKeyE, 450)});
  EXPECT_EQ(s.containerScreenOpen, 1);
  EXPECT_EQ(count(ClientMsgId::CloseContainer), 3u);
}

TEST_F(SlowFrames, AShortEscapeOpensThePauseMenuAndALongOneToo) {
  const client::DispatchState& s = client::dispatchState();
  frame({tapDown(client::kKeyEscape, 600), tapUp(client::kKeyEscape, 1000 - 1)});
  EXPECT_EQ(s.pauseMenuOpen, 1);
  EXPECT_EQ(bridge->pauseMenuOpen.get(), 1);
  // Held across the frame's end: one press, released in the next frame.
  frame({tapDown(client::kKeyEscape, 900)});
  frame({tapUp(client::kKeyEscape, 200)});
  EXPECT_EQ(s.pauseMenuOpen, 0);
}

TEST_F(SlowFrames, KeysTypedIntoTheChatStayOutOfTheGame) {
  const client::DispatchState& s = client::dispatchState();
  const app::MainLoopState& loop = app::mainLoopState();
  constexpr int kReturn = SDL_SCANCODE_RETURN, kH = SDL_SCANCODE_H;
  // A line ending in "e" typed and sent within one frame, then a chat closed with Escape:
  // the logic replays the frame's keys after the chat has closed.
  frame({tapDown(kReturn, 100), tapUp(kReturn, 150)});
  ASSERT_TRUE(loop.chatInput.open);
  frame({tapDown(kH, 100), tapUp(kH, 140), tapDown(client::kKeyE, 300), tapUp(client::kKeyE, 340),
         tapDown(kReturn, 500), tapUp(kReturn, 540)});
  EXPECT_FALSE(loop.chatInput.open);
  frame({});
  EXPECT_EQ(s.containerScreenOpen, 0);
  frame({tapDown(kReturn, 100), tapUp(kReturn, 150)});
  ASSERT_TRUE(loop.chatInput.open);
  frame({tapDown(kH, 100), tapUp(kH, 140), tapDown(client::kKeyEscape, 300), tapUp(client::kKeyEscape, 340)});
  EXPECT_FALSE(loop.chatInput.open);
  frame({});
  EXPECT_EQ(s.pauseMenuOpen, 0);
  // Out of the chat the same keys act.
  frame({tapDown(client::kKeyE, 100), tapUp(client::kKeyE, 140)});
  EXPECT_EQ(s.containerScreenOpen, 1);
}

TEST_F(SlowFrames, AClickPlacesOneBlockAndAHoldRepeatsAtTheGamesPace) {
  for (int y = 65; y <= 67; ++y) setBlock({16, y, 10}, 1);
  give(0, 14, 64);
  select(0);
  look(0, 0);
  struct Case {
    uint32_t heldMs;
    size_t placed;  // one at the press, then one every 6 client ticks (200 ms) held
  };
  for (const Case c : {Case{60, 1}, Case{450, 3}, Case{30, 1}}) {
    const size_t before = count(ClientMsgId::PlaceBlock);
    frame({{200, Input::ButtonDown, SDL_BUTTON_RIGHT}, {200 + c.heldMs, Input::ButtonUp, SDL_BUTTON_RIGHT}});
    frame({});
    EXPECT_EQ(count(ClientMsgId::PlaceBlock) - before, c.placed) << c.heldMs << " ms";
  }
  EXPECT_EQ(inventory().slots[0].count, 64 - 5);
  for (int x = 11; x <= 15; ++x) EXPECT_EQ(block({x, 66, 10}), 14) << x;
}

TEST_F(SlowFrames, ALeftClickSwingsOnceAtTheSky) {
  look(0, 80);
  frame({{300, Input::ButtonDown, SDL_BUTTON_LEFT}, {340, Input::ButtonUp, SDL_BUTTON_LEFT}});
  EXPECT_EQ(count(ClientMsgId::SwingArm), 1u);
}

// The pause menu's buttons at one frame a second: the click comes in as one press and
// release between two frames.
class SlowMenuFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("menu", 0, 0, 800, 600, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    app::resetMainLoopState();
    app::resetSettings();
    app::pauseMenuClosed();
    ui::uiContext().activeId = 0;
  }
  void TearDown() override {
    app::resetMainLoopState();
    app::resetSettings();
    app::pauseMenuClosed();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  }
  // The events of the frame before, then one frame of the menu.
  void frame(std::initializer_list<Input> inputs) {
    for (const Input& in : inputs) {
      const SDL_Event e = sdlEvent(in, 0);
      app::handleEvent(e, stop_, bridge_);
    }
    const app::UiPointer p = app::readUiPointer(window_, 1, 1);
    ui::UiContext& ctx = ui::uiContext();
    ui::beginUiFrame(ctx, p.left, p.right, p.shift, p.x, p.y, 1);
    app::drawPauseMenu(bridge_, 800, 600);
  }
  std::atomic<bool> stop_{false};
  client::RenderBridge bridge_;
  SDL_Window* window_ = nullptr;
};

TEST_F(SlowMenuFrames, OneClickOnQuitBetweenTwoFramesQuits) {
  // The pointer has moved on by the time the frame draws; the click counts where it was.
  const int x = 290, y = (600 - 78) / 2 + 54;
  SDL_WarpMouseInWindow(window_, 5, 5);
  frame({});
  frame({{10, Input::ButtonDown, SDL_BUTTON_LEFT, x, y}, {60, Input::ButtonUp, SDL_BUTTON_LEFT, x, y}});
  frame({});
  EXPECT_TRUE(app::mainLoopState().quitRequested);
}

TEST_F(SlowMenuFrames, AClickOnSettingsOpensItOnce) {
  const int x = 290, y = (600 - 78) / 2 + 10;
  frame({{10, Input::ButtonDown, SDL_BUTTON_LEFT, x, y}, {60, Input::ButtonUp, SDL_BUTTON_LEFT, x, y}});
  frame({});
  EXPECT_EQ(app::clientSettings().screenOpen.load(), 1);
  EXPECT_FALSE(app::mainLoopState().quitRequested);
}

}  // namespace
