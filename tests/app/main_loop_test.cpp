#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/client_settings.h"
#include "app/main_loop.h"
#include "app/screenshot.h"
#include "app/ui_frame.h"
#include "client/camera.h"
#include "tests/support/fake_clock.h"
#include "ui/login_screen.h"
#include "ui/platform_seam.h"

namespace {

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    app::resetMainLoopState();
    app::resetSettings();
    app::screenshotCapture() = app::ScreenshotCapture{};
  }
  void key(SDL_Keycode k, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.repeat = repeat ? 1 : 0;
    app::handleEvent(e, stop, bridge);
  }
  void text(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, t, sizeof(e.text.text) - 1);
    app::handleEvent(e, stop, bridge);
  }
  void wheel(int y, float precise = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.preciseY = precise != 0 ? precise : float(y);
    app::handleEvent(e, stop, bridge);
  }
  std::atomic<bool> stop{false};
  client::RenderBridge bridge;
};

TEST(MesherWorkers, HalfTheHardwareBetweenTwoAndSix) {
  const int want[][2] = {{1, 2}, {4, 2}, {5, 2}, {6, 3}, {8, 4}, {12, 6}, {32, 6}};
  for (const auto& w : want) EXPECT_EQ(app::mesherWorkerCount(unsigned(w[0])), w[1]) << w[0];
}

TEST_F(Keys, LoginFormTakesOnlyItsKeys) {
  app::MainLoopState& s = app::mainLoopState();
  ASSERT_TRUE(s.loginShown);
  key(SDLK_F2);
  key(SDLK_F11);
  EXPECT_FALSE(app::screenshotCapture().requested);
  EXPECT_EQ(app::clientSettings().dirty.load(), 0);
  text("alice");
  key(SDLK_RETURN);  // the user-name field only moves the focus
  EXPECT_EQ(ui::loginForm().focused, 1);
  client::Credentials credentials;
  EXPECT_FALSE(bridge.takeCredentials(credentials));
  text("secret\x01");
  key(SDLK_KP_ENTER);
  ASSERT_TRUE(bridge.takeCredentials(credentials));
  EXPECT_STREQ(credentials.login, "alice");
  EXPECT_STREQ(credentials.password, "secret");
}

TEST_F(Keys, ChatOpensAndReturnOnAnEmptyFieldSendsNothing) {
  app::MainLoopState& s = app::mainLoopState();
  s.loginShown = false;
  key(SDLK_RETURN);
  EXPECT_TRUE(s.chatInput.open);
  EXPECT_EQ(bridge.chatInputOpen.get(), 1);
  key(SDLK_RETURN);
  EXPECT_FALSE(s.chatInput.open);
  client::ChatInputText typed[client::kChatInputQueue];
  EXPECT_EQ(bridge.takeChatInput(typed), 0);
  key(SDLK_RETURN);
  text("hi |there\\");
  key(SDLK_BACKSPACE);
  key(SDLK_RETURN);
  ASSERT_EQ(bridge.takeChatInput(typed), 1);
  EXPECT_STREQ(typed[0].text, "hi ther");  // the bar and the backslash never enter
}

TEST_F(Keys, PlayKeys) {
  app::MainLoopState& s = app::mainLoopState();
  s.loginShown = false;
  key(SDLK_F2);
  EXPECT_TRUE(app::screenshotCapture().requested);
  key(SDLK_F1);
  key(SDLK_F1, true);  // a repeat does not toggle
  EXPECT_TRUE(s.hudHidden);
  key(SDLK_5);
  EXPECT_EQ(bridge.hotbarSlot.get(), 4);
  key(SDLK_F3);
  key(SDLK_t);
  EXPECT_TRUE(s.timeDisplay);
  s.hoveredSlot = 12;
  bridge.containerScreenOpen.set(1);
  key(SDLK_q);
  key(SDLK_3);
  client::SlotClickRequest clicks[client::kSlotClickQueue];
  ASSERT_EQ(bridge.takeSlotClicks(clicks), 2);
  EXPECT_EQ(clicks[0].action, 7);
  EXPECT_EQ(clicks[1].action, 8);
  EXPECT_EQ(clicks[1].argument, 2);
  EXPECT_EQ(bridge.hotbarSlot.get(), 4);
}

TEST_F(Keys, SignEditorEscapeSubmits) {
  app::MainLoopState& s = app::mainLoopState();
  s.loginShown = false;
  s.signEditor.open = 1;
  text("first");
  key(SDLK_UP);
  EXPECT_EQ(s.signEditor.currentLine, 3);
  key(SDLK_ESCAPE);
  EXPECT_FALSE(s.signEditor.open);
  client::SignEditRequest edit;
  ASSERT_TRUE(bridge.takeSignEdit(edit));
  EXPECT_STREQ(edit.lines[0], "first");
}

// The logic asks for the editor after a sign is placed; the frame opens it in game only,
// closing the chat first, and the four lines leave through the bridge on submit.
TEST_F(Keys, SignEditorOpensOnTheLogicsRequestAndPostsItsLines) {
  app::MainLoopState& s = app::mainLoopState();
  s.loginShown = false;
  bridge.requestSignEditor({4, 70, -2});
  app::openRequestedSignEditor(bridge);  // still on the login form: the request waits
  EXPECT_FALSE(s.signEditor.open);
  bridge.sessionState.set(3);
  key(SDLK_RETURN);
  text("half typed");
  ASSERT_TRUE(s.chatInput.open);
  app::openRequestedSignEditor(bridge);
  EXPECT_FALSE(s.chatInput.open);
  EXPECT_EQ(s.chatInput.line.length, 0);
  EXPECT_EQ(bridge.chatInputOpen.get(), 0);
  ASSERT_TRUE(s.signEditor.open);
  EXPECT_EQ(bridge.signEditorOpen.get(), 1);
  client::BlockPosition again;
  EXPECT_FALSE(bridge.takeSignEditorRequest(again));  // taken once

  text("Hello|");  // the bar never enters
  key(SDLK_RETURN);
  EXPECT_EQ(s.signEditor.currentLine, 1);
  text("a line longer than twenty");
  key(SDLK_DOWN);
  key(SDLK_TAB);
  EXPECT_EQ(s.signEditor.currentLine, 3);
  text("end");
  client::SignEditRequest edit;
  EXPECT_FALSE(bridge.takeSignEdit(edit));
  key(SDLK_KP_ENTER);  // on the last line: submit
  EXPECT_FALSE(s.signEditor.open);
  EXPECT_EQ(bridge.signEditorOpen.get(), 0);
  ASSERT_TRUE(bridge.takeSignEdit(edit));
  EXPECT_EQ(edit.x, 4);
  EXPECT_EQ(edit.y, 70);
  EXPECT_EQ(edit.z, -2);
  EXPECT_STREQ(edit.lines[0], "Hello");
  EXPECT_STREQ(edit.lines[1], "a line longer than t");
  EXPECT_STREQ(edit.lines[2], "");
  EXPECT_STREQ(edit.lines[3], "end");
  // A second sign starts empty.
  bridge.requestSignEditor({5, 70, -2});
  app::openRequestedSignEditor(bridge);
  EXPECT_EQ(s.signEditor.lines[0].length, 0);
  EXPECT_EQ(s.signEditor.currentLine, 0);
}

// Text input frees the pointer at the window's centre and gives it back to mouse look
// when it closes (a headless window of SDL's dummy driver keeps the pointer state).
TEST_F(Keys, ChatAndSignEditorFreeThePointerAtTheWindowCentre) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("pointer", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  app::setWindowSlot(&window);
  app::MainLoopState& s = app::mainLoopState();
  s.loginShown = false;
  bridge.sessionState.set(3);
  auto pointerAt = [](int wantX, int wantY) {
    int x = -1, y = -1;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, wantX);
    EXPECT_EQ(y, wantY);
  };
  auto lookingAround = [&] {
    SDL_WarpMouseInWindow(window, 10, 10);
    client::setRelativeMouse(window, true);
    ASSERT_TRUE(SDL_GetRelativeMouseMode());
  };

  lookingAround();
  key(SDLK_RETURN);
  ASSERT_TRUE(s.chatInput.open);
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  EXPECT_TRUE(SDL_IsTextInputActive());
  pointerAt(160, 100);
  key(SDLK_ESCAPE);
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  EXPECT_FALSE(SDL_IsTextInputActive());

  lookingAround();
  bridge.requestSignEditor({1, 2, 3});
  app::openRequestedSignEditor(bridge);
  ASSERT_TRUE(s.signEditor.open);
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  EXPECT_TRUE(SDL_IsTextInputActive());
  pointerAt(160, 100);
  key(SDLK_ESCAPE);
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  EXPECT_FALSE(SDL_IsTextInputActive());

  client::setRelativeMouse(window, false);
  app::setWindowSlot(nullptr);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
}

TEST_F(Keys, TheSelectedHotbarSlotGoesIntoTheSettings) {
  app::mainLoopState().loginShown = false;
  bridge.sessionState.set(3);
  key(SDLK_5);
  EXPECT_EQ(app::clientSettings().hotbarSlot.load(), 0) << "kept once a frame";
  app::rememberHotbarSlot(bridge);
  EXPECT_EQ(app::clientSettings().hotbarSlot.load(), 4);
  EXPECT_EQ(app::clientSettings().dirty.load(), 1);
  app::clientSettings().dirty = 0;
  app::rememberHotbarSlot(bridge);  // unchanged: nothing to save
  EXPECT_EQ(app::clientSettings().dirty.load(), 0);
  bridge.hotbarSlot.set(7);  // picking a block selects a slot from the logic thread
  app::rememberHotbarSlot(bridge);
  EXPECT_EQ(app::clientSettings().hotbarSlot.load(), 7);
}

TEST_F(Keys, WheelStepsTheHotbarOncePerNotchInterval) {
  app::MainLoopState& s = app::mainLoopState();
  s.loginShown = false;
  bridge.hotbarSlot.set(0);
  wheel(1);  // up from slot 0 wraps to 8
  EXPECT_EQ(bridge.hotbarSlot.get(), 8);
  wheel(1);  // within 1/34 s: stays in the accumulator
  EXPECT_EQ(bridge.hotbarSlot.get(), 8);
  EXPECT_FLOAT_EQ(s.hotbarWheel, 1.0f);
  wheel(-1);  // the other way clears the remainder first
  EXPECT_FLOAT_EQ(s.hotbarWheel, -1.0f);
  s.lastStepTime = -1e9;
  wheel(-1);
  EXPECT_EQ(bridge.hotbarSlot.get(), 0);
}

// The wheel and the text fields read the program's one steady clock, so a test clock
// drives the notch interval and the 0.25 s reset.
TEST_F(Keys, WheelAndFieldsFollowTheInjectedClock) {
  testsupport::FakeClock clock;
  app::MainLoopState& s = app::mainLoopState();
  s.loginShown = false;
  bridge.hotbarSlot.set(4);
  wheel(-1);
  EXPECT_EQ(bridge.hotbarSlot.get(), 5);
  wheel(-1);  // the same instant: kept
  EXPECT_EQ(bridge.hotbarSlot.get(), 5);
  clock.advanceMs(40);  // past 1/34 s: the kept notch and this one make one step
  wheel(-1);
  EXPECT_EQ(bridge.hotbarSlot.get(), 6);
  EXPECT_NEAR(s.hotbarWheel, -0.5f, 1e-6);
  clock.advanceMs(300);  // past 0.25 s: the remainder is gone first
  wheel(-1);
  EXPECT_EQ(bridge.hotbarSlot.get(), 7);
  EXPECT_NEAR(s.hotbarWheel, 0.0f, 1e-6);

  key(SDLK_RETURN);
  const float before = ui::secondsSinceStart();
  clock.advanceMs(1250);
  text("x");
  EXPECT_NEAR(s.chatInput.line.field.lastEditTime - before, 1.25f, 0.01f);
}

TEST(ChatHistory, WrapsDropsTheOldestAndKeepsTheScrolledView) {
  app::ChatHistory h;
  std::string longLine;
  while (longLine.size() < 900) longLine += "word ";
  app::addChatLine(h, longLine.c_str(), 5);
  ASSERT_GT(h.count, 1);
  size_t total = 0;
  for (int i = 0; i < h.count; ++i) {
    const std::string line = h.lines[i].text;
    EXPECT_LE(line.size(), 317u);  // no live font here: lines are only cut at their size
    EXPECT_NE(line.front(), ' ');  // the spaces at the breaks are dropped
    total += line.size();
  }
  EXPECT_GT(total, 700u);
  for (int i = 0; i < 200; ++i) app::addChatLine(h, ("line " + std::to_string(i)).c_str(), i);
  EXPECT_EQ(h.count, 200);
  EXPECT_STREQ(h.lines[0].text, "line 0");
  app::addChatLine(h, "one more", 1);
  EXPECT_EQ(h.count, 200);
  EXPECT_STREQ(h.lines[0].text, "line 1");
  h.scroll = 5;
  app::addChatLine(h, std::string(700, 'a').c_str(), 1);
  EXPECT_EQ(h.scroll, 8);  // three lines of at most 317 characters
}

TEST(ChatIntake, LogsTheWholeLineOnceWithItsTime) {
  app::resetMainLoopState();
  auto owned = std::make_unique<client::RenderBridge>();
  client::RenderBridge& bridge = *owned;
  bridge.pushChatLine("", "hello there", 0);
  app::takeChat(bridge, 1'700'000'000);
  client::ChatLogText logged[client::kChatLogQueue];
  ASSERT_EQ(bridge.takeChatLogLines(logged), 1);
  const std::string line = logged[0].text;
  EXPECT_EQ(line.substr(0, 1), "[");
  EXPECT_EQ(line.substr(line.size() - 11), "hello there");
  EXPECT_EQ(app::mainLoopState().chat.count, 1);
}

}  // namespace

namespace {

int g_textStarts = 0, g_textStops = 0;

TEST_F(Keys, EnteringTheGameWipesThePasswordAndReturningShowsTheOldName) {
  static const ui::PlatformSeam seam{nullptr, nullptr, [] { ++g_textStarts; }, [] { ++g_textStops; }};
  ui::setPlatformSeam(&seam);
  g_textStarts = g_textStops = 0;
  app::MainLoopState& s = app::mainLoopState();
  app::applyLoginInputMode(s.loginModeApplied, true, nullptr);
  app::applyLoginInputMode(s.loginModeApplied, true, nullptr);
  EXPECT_EQ(g_textStarts, 1);
  text("alice");
  key(SDLK_TAB);
  text("secret");
  ui::LoginForm& form = ui::loginForm();
  EXPECT_STREQ(form.password.text, "secret");
  app::applyLoginInputMode(s.loginModeApplied, false, nullptr);  // in game
  EXPECT_EQ(g_textStops, 1);
  EXPECT_EQ(form.password.length, 0);
  EXPECT_EQ(form.password.field.cursor, 0);
  EXPECT_STREQ(form.password.text, "");
  EXPECT_EQ(form.password.field.masked, 1);
  app::applyLoginInputMode(s.loginModeApplied, true, nullptr);  // refused connection: back to the form
  EXPECT_EQ(g_textStarts, 2);
  EXPECT_STREQ(form.name.text, "alice");
  ui::setPlatformSeam(nullptr);
}

}  // namespace
