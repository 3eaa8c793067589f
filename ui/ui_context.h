#pragma once
// The immediate-mode interface's frame: one UiContext lives for the whole process and
// is the only state that survives a frame (pointer and buttons of the previous frame,
// the active widget, two drag lists, the reused draw list). Each frame:
//  1. beginUiFrame() with the pointer in UI units and the buttons;
//  2. widgets hit-test their rectangles (uiHitTest) and append quads (addUiQuad and the
//     shapes, text and controls built on it) in UI units; the draw list holds pixels;
//  3. flushUi() submits the list through gfx with the vs_ui_array / fs_ui_array program.
// Main thread only.

#include <cstdint>
#include <vector>

#include "gfx/gfx.h"

namespace ui {

// Layer codes of UiVertex::layer, as fs_ui_array reads them.
constexpr float kLayerIconBase = 1000.0f;  // item icon L is 1000 + L
constexpr float kLayerLava = -10.0f;       // -11 .. -20: molten ramps 1..10
constexpr float kLayerFrosted = -5.0f;
constexpr float kLayerShade = -4.0f;
constexpr float kLayerGlyphShadow = -3.0f;
constexpr float kLayerGlyph = -2.0f;
constexpr float kLayerFlat = -1.0f;

// Fixed widget ids (0 is no widget).
constexpr uint64_t kIdHotbarSlot = 1;      // + slot 0..8
constexpr uint64_t kIdGridSlot = 100;      // + slot 0..1335
constexpr uint64_t kIdLogInButton = 9001;
constexpr uint64_t kIdLoginName = 9002;
constexpr uint64_t kIdPassword = 9003;
constexpr uint64_t kIdRespawn = 9100;
constexpr uint64_t kIdBack = 9101;
constexpr uint64_t kIdSettings = 9102;
constexpr uint64_t kIdQuit = 9103;
constexpr uint64_t kIdSensitivity = 9104;
constexpr uint64_t kIdVsync = 9105;
constexpr uint64_t kIdFullscreen = 9106;
constexpr uint64_t kIdResolution = 9107;
constexpr uint64_t kIdGuiScale = 9108;
constexpr uint64_t kIdGrassSides = 9109;
constexpr uint64_t kIdMasterVolume = 9110;
constexpr uint64_t kIdMusicVolume = 9111;
constexpr uint64_t kIdShowVersion = 9112;
constexpr uint64_t kIdChatInput = 9200;
constexpr uint64_t kIdSignLine = 9300;     // + line 0..3
constexpr uint64_t kIdCastCell = 9400;     // + cell 0..15
constexpr uint64_t kIdCastResult = 9416;
constexpr uint64_t kIdMoltenLayer = 9420;  // + layer 0..9

constexpr int kMaxDragEntries = 1336;
// 16-bit indices address at most this many vertices in one frame.
constexpr uint32_t kMaxUiVertices = 65536;

// One vertex of the UI program (24 bytes): window pixels, origin top-left, y down.
struct UiVertex {
  float x, y;
  float u, v;
  float layer;
  uint32_t colour;  // 0xAABBGGRR
};
static_assert(sizeof(UiVertex) == 24);

// The six flags of a hit test, one a byte from the lowest: hot, hovered, pressed,
// clicked, rightPressed, rightDragged.
struct UiHit {
  uint64_t bits = 0;
  bool hot() const { return (bits & 0xff) != 0; }
  bool hovered() const { return ((bits >> 8) & 0xff) != 0; }
  bool pressed() const { return ((bits >> 16) & 0xff) != 0; }
  bool clicked() const { return ((bits >> 24) & 0xff) != 0; }
  bool rightPressed() const { return ((bits >> 32) & 0xff) != 0; }
  bool rightDragged() const { return ((bits >> 40) & 0xff) != 0; }
};

struct UiContext {
  float pointerX = 0, pointerY = 0;
  uint8_t leftDown = 0, leftWasDown = 0, rightDown = 0, rightWasDown = 0;
  uint64_t hotId = 0;
  uint64_t activeId = 0;
  uint8_t textCursor = 0;
  float scale = 1.0f;
  uint8_t frosted = 0;
  uint8_t shift = 0;
  uint64_t rightDragIds[kMaxDragEntries] = {};
  int32_t rightDragCount = 0;
  int16_t leftDragSlots[kMaxDragEntries] = {};
  int32_t leftDragCount = 0;
  std::vector<UiVertex> vertices;
  std::vector<uint16_t> indices;
  // Shapes refused this frame because the draw list was full (reset by beginUiFrame).
  uint32_t droppedShapes = 0;
};

// The process-wide context (zero at start).
UiContext& uiContext();

// True when n more vertices still fit the frame's 16-bit indices; otherwise counts the
// shape as dropped. Every appender asks before it writes, so a full frame keeps drawing
// what it had and never wraps an index.
bool reserveUiVertices(UiContext& ctx, uint32_t n);

void beginUiFrame(UiContext& ctx, bool leftDown, bool rightDown, bool shift, float pointerX, float pointerY,
                  float scale);
UiHit uiHitTest(UiContext& ctx, uint64_t id, float x, float y, float w, float h);
void addUiQuad(UiContext& ctx, uint32_t colour, float x, float y, float w, float h, float uLeft, float vTop,
               float uRight, float vBottom, float layer);
bool uiBlurBounds(const UiContext& ctx, float& minX, float& minY, float& maxX, float& maxY);
// One block's worth of a block-texture layer (tiling layers show their top-left part); a
// negative layer is a flat quad over uv (0, 0)-(1, 1).
void drawUiImage(UiContext& ctx, uint32_t colour, float x, float y, float w, float h, float layer);
// Blocks a layer's texture spans per side.
int blockTextureTiling(int layer);

struct UiDrawCommand {
  uint16_t view = 8;
  uint32_t first = 0;
  uint32_t count = 0;
};

struct UiLavaBindings {
  gfx::UniformHandle sampler;
  gfx::TextureHandle texture;
  gfx::UniformHandle animUniform;
  const float* anim = nullptr;  // one vec4
  gfx::UniformHandle rampUniform;
  const float* ramp = nullptr;  // rampCount vec4
  uint16_t rampCount = 0;
};

struct UiTextureBinding {
  gfx::UniformHandle sampler;
  gfx::TextureHandle texture;
};

// Texture stages of the UI program.
constexpr uint8_t kStageBlocks = 0, kStageGlyph = 1, kStageIcon = 2, kStageLava = 3, kStageBlur = 4;
// Render state of every UI draw.
constexpr uint64_t kUiState = gfx::kStateWriteRgb | gfx::kStateWriteA |
                              gfx::blendFuncSeparate(gfx::kBlendSrcAlpha, gfx::kBlendInvSrcAlpha, gfx::kBlendSrcAlpha,
                                                     gfx::kBlendInvSrcAlpha);

void flushUi(UiContext& ctx, const UiDrawCommand* commands, uint32_t commandCount, gfx::ProgramHandle program,
             gfx::UniformHandle sampler0, gfx::TextureHandle texture0, gfx::UniformHandle sampler1,
             gfx::TextureHandle texture1, gfx::UniformHandle sampler2, gfx::TextureHandle texture2,
             const gfx::VertexLayout& layout, const UiLavaBindings* lava, const UiTextureBinding* blur);

// The UiVertex layout: position 2 floats, texcoord0 2 floats, texcoord1 1 float (the
// layer), colour0 4 normalised bytes.
gfx::VertexLayout uiVertexLayout();

// The UI view's projection: window pixels with the origin at the top left, depth 0 to
// 100 (clip depth -1..1 when homogeneous). Column-major, as the renderer takes it.
void uiViewProjection(float width, float height, bool homogeneousDepth, float out[16]);

// The ten molten-metal ramps as 40 vec4 (four colours each), for u_moltenRamp.
const float* moltenRampColours();

}  // namespace ui
