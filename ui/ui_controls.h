#pragma once
// The stock controls: a flat push button, a menu button and a slider on a chamfered
// dark frame, a tooltip that follows the pointer, and a centred panel listing names in
// columns. Each call draws the control and tells what happened this frame; the caller
// keeps the value and chooses the id (ui_context.h). UI units; colours 0xAABBGGRR.

#include <cstdint>

#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace ui {

constexpr uint32_t kButtonDisabled = 0xff2a2a2a;
constexpr uint32_t kButtonNormal = 0xff3a5a3a;
constexpr uint32_t kButtonHeld = 0xff2c442c;
constexpr uint32_t kButtonHover = 0xff4c744c;
constexpr uint32_t kMenuFrameColour = 0xcc222222;
// The pause menu's and settings screen's colours.
constexpr uint32_t kMenuNormal = 0xc00a0a0a, kMenuHover = 0xff4a4a4a, kMenuPressed = 0xff6a6a6a;
constexpr uint32_t kSliderKnob = 0x99808080;

struct UiRect {
  float x, y, w, h;
};

bool uiButton(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* label, bool enabled, float x,
              float y, float w, float h);
bool menuButton(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* label,
                uint32_t normalColour, float x, float y, float w, float h, uint32_t hoverColour,
                uint32_t pressedColour);
bool uiSlider(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* label, float& value, float x,
              float y, float w, float h, float min, float max, uint32_t normalColour, uint32_t activeColour,
              uint32_t knobColour);
UiRect drawMenuFrame(UiContext& ctx, uint32_t colour, float x, float y, float w, float h);
void fillOctagon(UiContext& ctx, uint32_t colour, float x, float y, float w, float h);
void drawTooltip(UiContext& ctx, const UiFont& font, int sizeIndex, const char* title, const char* subtitle,
                 float screenW, float screenH);
void listPanel(UiContext& ctx, const UiFont& font, int sizeIndex, const char* const* names, int count, int total,
               float screenW);

}  // namespace ui
