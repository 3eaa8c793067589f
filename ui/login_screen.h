#pragma once
// The login form and the death screen, drawn every frame in which they apply. The
// screens never change game state themselves: credentials go to the client logic through
// the LoginBridge (the app adapts the render bridge to it); the death screen tells the
// frame that its button was clicked.

#include <cstddef>
#include <cstdint>

#include "ui/text_field.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace ui {

// What the login form needs of the client logic's bridge.
class LoginBridge {
 public:
  virtual ~LoginBridge() = default;
  virtual void submitCredentials(const char* login, const char* password) = 0;
  virtual void copyStatusText(char* out, size_t size) = 0;
};

struct LoginForm {
  TextLine<kLoginFieldCapacity> name;
  TextLine<kLoginFieldCapacity> password;
  int32_t focused = 0;  // 0 login name, 1 password
  LoginForm() { password.field.masked = 1; }
};
LoginForm& loginForm();

constexpr uint32_t kLoginBackdrop = 0xff101014;
constexpr uint32_t kLoginPanel = 0xf01c1c22;
constexpr uint32_t kStatusGrey = 0xff8a8a8a;
constexpr uint32_t kStatusError = 0xff5c5cf0;
constexpr uint32_t kDeathTint = 0x90000018;
const TextFieldStyle& loginFieldStyle();

// Body line height L and field height F of the screens.
float screenLineHeight(const UiContext& ctx, const UiFont& font);
float screenFieldHeight(const UiContext& ctx, const UiFont& font);

void drawLoginScreen(UiContext& ctx, const UiFont& font, LoginForm& form, LoginBridge& bridge, uint8_t sessionState,
                     float W, float H, float now);
bool drawDeathScreen(UiContext& ctx, const UiFont& font, float W, float H);

// Keyboard input of the form while the login input mode is on.
void loginKeyDown(LoginForm& form, LoginBridge& bridge, uint8_t sessionState, const TextKey& key);
void loginTextInput(LoginForm& form, const char* text);
// Leaving the login mode (the session entered the game): the password, its length and
// its editing state are wiped; the login name stays.
void wipeLoginPassword(LoginForm& form);

}  // namespace ui
