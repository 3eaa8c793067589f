// Sections: form and measures; login screen; keyboard; death screen.

#include "ui/login_screen.h"

#include <algorithm>
#include <cstring>

#include "ui/ui_controls.h"

namespace ui {

// Form and measures.

LoginForm& loginForm() {
  // One form for the whole process, built on the first call, so what was typed survives from frame
  // to frame.
  static LoginForm form;
  return form;
}

const TextFieldStyle& loginFieldStyle() {
  static const TextFieldStyle s{0xff202020, 0xff2e2e2e, 0xffffffff, 0xffffffff, 0xff5a5a5a, 1, 0, 6.0f};
  return s;
}

float screenLineHeight(const UiContext& ctx, const UiFont& font) {
  // Without a usable font a fixed 16 stands in, which keeps the layout finite; the 28 of
  // screenFieldHeight is the same 16 plus its padding of 12.
  if (!fontUsable(font)) return 16.0f;
  return lineHeight(ctx, font, font.sizeCount > 1 ? 1 : 0);
}

float screenFieldHeight(const UiContext& ctx, const UiFont& font) {
  return fontUsable(font) ? screenLineHeight(ctx, font) + 12 : 28.0f;
}

namespace {
bool canSubmit(const LoginForm& form, uint8_t state) {
  // Shared by the button and the Enter key, so both refuse an empty field or any state other than
  // 0.
  return state == 0 && form.name.length > 0 && form.password.length > 0;
}
void submit(LoginForm& form, LoginBridge& bridge) { bridge.submitCredentials(form.name.text, form.password.text); }
}  // namespace

// Login screen.

void drawLoginScreen(UiContext& ctx, const UiFont& font, LoginForm& form, LoginBridge& bridge, uint8_t state, float W,
                     float H, float now) {
  const float L = screenLineHeight(ctx, font), F = screenFieldHeight(ctx, font);
  const int body = font.sizeCount > 1 ? 1 : 0;
  const bool editable = state == 0;
  addUiQuad(ctx, kLoginBackdrop, 0, 0, W, H, 0, 0, 0, 0, kLayerFlat);
  // The panel height adds up the offsets used below: 4 L + 3 F + 96 down to the status line, then
  // L for that line and 24 of bottom margin. With L = 16 and F = 28 it is 284. A change to any
  // offset has to be repeated here.
  const float P = 5 * L + 3 * F + 120;
  const float x0 = (W - 360) * 0.5f, y0 = (H - P) * 0.5f;
  addUiQuad(ctx, kLoginPanel, x0, y0, 360, P, 0, 0, 0, 0, kLayerFlat);
  const float titleW = textWidthUi(ctx, font, 0, "Quarvel");
  drawText(ctx, font, 0, "Quarvel", 0xffffffff, kTextShadow, x0 + (360 - titleW) * 0.5f, y0 + 24, 0, 1.0f);

  const TextFieldStyle& style = loginFieldStyle();
  const float x = x0 + 24;
  const float y1 = y0 + 24 + 2 * L + 18 + L;
  const bool nameClicked = textField(ctx, font, body, kIdLoginName, "Username or email", form.name.text, x, y1, 312, F,
                                     now, form.name.field, editable && form.focused == 0, style);
  // Decided before the name field's click is handled and cleared by it, so the password field does
  // not show focus in the frame in which the name field takes it.
  bool passwordFocused = editable && form.focused == 1;
  if (editable && nameClicked) {
    form.focused = 0;
    passwordFocused = false;
  }
  const float y2 = y1 + F + 18 + L;
  const bool passwordClicked = textField(ctx, font, body, kIdPassword, "Password", form.password.text, x, y2, 312, F,
                                         now, form.password.field, passwordFocused, style);
  // The password field is already drawn at this point, so its new focus shows from the next frame.
  if (editable && passwordClicked) form.focused = 1;

  const float y3 = y2 + F + 18;
  if (uiButton(ctx, font, body, kIdLogInButton, editable ? "Log in" : "Please wait", canSubmit(form, state), x, y3, 312,
               F)) {
    submit(form, bridge);
  }
  const float ys = y3 + F + 18;
  if (state == 2) {
    drawText(ctx, font, body, "Connecting to the server...", kStatusGrey, kTextShadow, x, ys, 312, 1.0f);
  } else if (state == 1) {
    drawText(ctx, font, body, "Signing in...", kStatusGrey, kTextShadow, x, ys, 312, 1.0f);
  } else {
    char status[128] = {};
    bridge.copyStatusText(status, sizeof(status));
    // Ends the text even if the bridge filled the whole buffer without a terminator.
    status[sizeof(status) - 1] = 0;
    if (status[0] != 0) drawText(ctx, font, body, status, kStatusError, kTextShadow, x, ys, 312, 1.0f);
  }
}

// Keyboard.

void loginKeyDown(LoginForm& form, LoginBridge& bridge, uint8_t state, const TextKey& key) {
  // The focused line gets the key first; Tab and Enter are looked at only when the editor did not
  // use it.
  auto& line = form.focused == 0 ? form.name : form.password;
  if (handleTextFieldKey(key, line.text, line.length, kLoginFieldCapacity, line.field, isPrintableAscii)) return;
  if (key.key == SDLK_TAB) {
    form.focused = 1 - form.focused;
  } else if (key.key == SDLK_RETURN || key.key == SDLK_KP_ENTER) {
    // Enter in the name field moves on to the password. In the password field it submits, under
    // the same condition as the button.
    if (form.focused == 0) {
      form.focused = 1;
    } else if (canSubmit(form, state)) {
      submit(form, bridge);
    }
  }
}

void loginTextInput(LoginForm& form, const char* text) {
  auto& line = form.focused == 0 ? form.name : form.password;
  insertTextAtCursor(line.text, line.length, kLoginFieldCapacity, line.field, text, isPrintableAscii);
}

void wipeLoginPassword(LoginForm& form) {
  // volatile so the wipe of the secret is never optimised away.
  volatile char* p = form.password.text;
  // Clears the whole buffer and not just the current length, since characters deleted earlier may
  // still lie behind the end.
  for (size_t i = 0; i < sizeof(form.password.text); ++i) p[i] = 0;
  form.password.length = 0;
  form.password.field = TextField{};
  // The fresh TextField has lost the mask set by the form's constructor; without this line the
  // next password would be shown in clear.
  form.password.field.masked = 1;
}

// Death screen.

bool drawDeathScreen(UiContext& ctx, const UiFont& font, float W, float H) {
  const float L = screenLineHeight(ctx, font), F = screenFieldHeight(ctx, font);
  addUiQuad(ctx, kDeathTint, 0, 0, W, H, 0, 0, 0, 0, kLayerFlat);
  const float tw = textWidthUi(ctx, font, 0, "you died");
  drawText(ctx, font, 0, "you died", 0xffffffff, kTextShadow, (W - tw) * 0.5f, 0.42f * H, 0, 1.0f);
  // True in the frame of the click; the caller performs the respawn.
  return uiButton(ctx, font, font.sizeCount > 1 ? 1 : 0, kIdRespawn, "respawn", true, (W - 200) * 0.5f,
                  0.42f * H + 2.4f * L, 200, F);
}

}  // namespace ui
