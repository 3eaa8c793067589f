// Sections: context; frame start; hit test; quads and images; blur bounds; submission;
// layout and ramps.

#include "ui/ui_context.h"

#include <algorithm>
#include <cstring>

namespace ui {

// The context is built on the first call and the same object comes back by reference afterwards,
// so a change made through one caller's reference is seen by all later callers.
UiContext& uiContext() {
  static UiContext ctx;
  return ctx;
}

bool reserveUiVertices(UiContext& ctx, uint32_t n) {
  // A list of exactly 65536 vertices is allowed, because its last index is then 65535. With 65532
  // vertices held, a quad's four still fit; with 65533 the quad is refused whole and counted once.
  if (ctx.vertices.size() + n > kMaxUiVertices) {
    ++ctx.droppedShapes;
    return false;
  }
  return true;
}

// Frame start.

void beginUiFrame(UiContext& ctx, bool leftDown, bool rightDown, bool shift, float pointerX, float pointerY,
                  float scale) {
  ctx.pointerX = pointerX;
  ctx.pointerY = pointerY;
  ctx.scale = scale;
  // The old button states must be saved before the new ones overwrite them. A press is recognised
  // as down now and up in the previous frame, so the other order would hide every press.
  ctx.leftWasDown = ctx.leftDown;
  ctx.rightWasDown = ctx.rightDown;
  ctx.leftDown = leftDown ? 1 : 0;
  ctx.rightDown = rightDown ? 1 : 0;
  ctx.shift = shift ? 1 : 0;
  // The right-drag list is emptied while the button is up, whereas the left-drag count is kept
  // after release and reset only by the next press.
  if (!ctx.rightDown) ctx.rightDragCount = 0;
  if (ctx.leftDown && !ctx.leftWasDown) ctx.leftDragCount = 0;
  // hotId is rebuilt by this frame's hit tests. activeId is left alone here, because a press has
  // to outlive the frame for its release to be matched to the same widget.
  ctx.hotId = 0;
  ctx.textCursor = 0;
  ctx.vertices.clear();
  ctx.indices.clear();
  ctx.droppedShapes = 0;
}

// Hit test.

UiHit uiHitTest(UiContext& ctx, uint64_t id, float x, float y, float w, float h) {
  // Written so a NaN pointer or rectangle never hovers.
  const bool hovered = x <= ctx.pointerX && ctx.pointerX < x + w && y <= ctx.pointerY && ctx.pointerY < y + h;
  bool hot = false, pressed = false, clicked = false, rightPressed = false, rightDragged = false;
  // A later widget under the pointer overwrites an earlier one, so hotId ends as the last hovered
  // id tested. It does not decide which widget gets the press.
  if (hovered) ctx.hotId = id;
  // This widget owns the press. While the button is held it is hot only under the pointer; on
  // release it gives up ownership and reports a click only if the pointer is still inside, so
  // dragging off cancels the click.
  if (ctx.activeId == id && id != 0) {
    if (ctx.leftDown) {
      hot = hovered;
    } else {
      ctx.activeId = 0;
      clicked = hovered;
      hot = hovered;
    }
  } else if (ctx.activeId == 0 && hovered && ctx.leftDown && !ctx.leftWasDown) {
    // The first hovered widget tested in the press frame takes ownership. Overlapping widgets
    // tested after it find activeId set and get neither pressed nor hot, so the order of the calls
    // decides who wins. An id of 0 would leave activeId free.
    ctx.activeId = id;
    pressed = true;
    hot = true;
  } else {
    hot = hovered && ctx.activeId == 0;
  }
  // Each id is reported once per right-button hold. The list remembers which widgets the pointer
  // has crossed, so returning to one gives no second event. In the frame the button goes down the
  // event is rightPressed; in later frames it is rightDragged.
  if (hovered && ctx.rightDown && ctx.rightDragCount < kMaxDragEntries) {
    const uint64_t* begin = ctx.rightDragIds;
    const uint64_t* end = begin + ctx.rightDragCount;
    if (std::find(begin, end, id) == end) {
      ctx.rightDragIds[ctx.rightDragCount++] = id;
      if (!ctx.rightWasDown) {
        rightPressed = true;
      } else {
        rightDragged = true;
      }
    }
  }
  UiHit r;
  // Each bool is widened to 64 bits before its shift, since the two right-button flags lie above
  // bit 31. A hovered, hot widget with nothing pressed gives 0x0101.
  r.bits = uint64_t(hot) | uint64_t(hovered) << 8 | uint64_t(pressed) << 16 | uint64_t(clicked) << 24 |
           uint64_t(rightPressed) << 32 | uint64_t(rightDragged) << 40;
  return r;
}

// Quads and images.

void addUiQuad(UiContext& ctx, uint32_t colour, float x, float y, float w, float h, float uLeft, float vTop,
               float uRight, float vBottom, float layer) {
  if (!reserveUiVertices(ctx, 4)) return;
  const float s = ctx.scale;
  // The narrowing cannot lose bits: the reservation has just guaranteed room for four more
  // vertices, so the base is at most 65532 and the largest index at most 65535.
  const auto b = static_cast<uint16_t>(ctx.vertices.size());
  ctx.vertices.push_back({x * s, y * s, uLeft, vTop, layer, colour});
  ctx.vertices.push_back({(x + w) * s, y * s, uRight, vTop, layer, colour});
  ctx.vertices.push_back({(x + w) * s, (y + h) * s, uRight, vBottom, layer, colour});
  ctx.vertices.push_back({x * s, (y + h) * s, uLeft, vBottom, layer, colour});
  // Corners run top-left, top-right, bottom-right, bottom-left, and the two triangles share the
  // diagonal from the first to the third. For a base of 8 the indices are 8, 9, 10 and 8, 10, 11.
  const uint16_t idx[6] = {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)};
  ctx.indices.insert(ctx.indices.end(), idx, idx + 6);
}

// The result is a divisor for texture coordinates, so it must never be 0; layers outside the
// listed ranges, icon layers included, get 1.
int blockTextureTiling(int layer) {
  if (layer >= 31 && layer <= 35) return 4;
  if (layer == 2 || layer == 3 || (layer >= 36 && layer <= 46)) return 2;
  return 1;
}

void drawUiImage(UiContext& ctx, uint32_t colour, float x, float y, float w, float h, float layer) {
  if (layer < 0) {
    addUiQuad(ctx, colour, x, y, w, h, 0, 0, 1, 1, layer);
    return;
  }
  // Layer 31 spans 4 blocks, so t is 0.25 and the quad samples a sixteenth of the texture's area.
  const float t = 1.0f / static_cast<float>(blockTextureTiling(static_cast<int>(layer)));
  addUiQuad(ctx, colour, x, y, w, h, 0, 0, t, t, layer);
}

// Blur bounds.

bool uiBlurBounds(const UiContext& ctx, float& minX, float& minY, float& maxX, float& maxY) {
  // The flag marks whether a frosted vertex has been met. Seeding the box from the first one, not
  // from zero, keeps the window's origin out of the bounds. Without a frosted vertex the outputs
  // stay untouched.
  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const UiVertex& v : ctx.vertices) {
    if (v.layer != kLayerFrosted) continue;
    if (!any) {
      x0 = x1 = v.x;
      y0 = y1 = v.y;
      any = true;
    } else {
      x0 = std::min(x0, v.x);
      y0 = std::min(y0, v.y);
      x1 = std::max(x1, v.x);
      y1 = std::max(y1, v.y);
    }
  }
  if (!any) return false;
  minX = x0;
  minY = y0;
  maxX = x1;
  maxY = y1;
  return true;
}

// Submission.

void flushUi(UiContext& ctx, const UiDrawCommand* commands, uint32_t commandCount, gfx::ProgramHandle program,
             gfx::UniformHandle sampler0, gfx::TextureHandle texture0, gfx::UniformHandle sampler1,
             gfx::TextureHandle texture1, gfx::UniformHandle sampler2, gfx::TextureHandle texture2,
             const gfx::VertexLayout& layout, const UiLavaBindings* lava, const UiTextureBinding* blur) {
  // The list is read but not cleared here; beginUiFrame empties it.
  if (ctx.indices.empty() || commands == nullptr) return;
  const auto nv = static_cast<uint32_t>(ctx.vertices.size());
  const auto ni = static_cast<uint32_t>(ctx.indices.size());
  if (nv > kMaxUiVertices) return;  // the appenders never let this happen
  // Both buffers must have room for the complete list before either is allocated. If one is short,
  // nothing is drawn this frame, so commands never refer to a partial copy.
  if (gfx::getAvailTransientVertexBuffer(nv, layout) < nv || gfx::getAvailTransientIndexBuffer(ni) < ni) return;
  gfx::TransientVertexBuffer tvb;
  gfx::TransientIndexBuffer tib;
  if (!gfx::allocTransientVertexBuffer(&tvb, nv, layout) || !gfx::allocTransientIndexBuffer(&tib, ni)) return;
  std::memcpy(tvb.data, ctx.vertices.data(), size_t(nv) * sizeof(UiVertex));
  std::memcpy(tib.data, ctx.indices.data(), size_t(ni) * sizeof(uint16_t));
  for (uint32_t i = 0; i < commandCount; ++i) {
    const UiDrawCommand& c = commands[i];
    // The sum is taken in 64 bits so that it cannot wrap: first 0xffffffff with count 6 would come
    // out as 5 in 32 bits and pass. A command reaching past the list is skipped and the rest still
    // run.
    if (c.count == 0 || uint64_t(c.first) + c.count > ni) continue;
    // Buffers, textures and state are set again for each command, so no draw relies on what the
    // previous submission left bound. Indices are relative to the whole vertex list, hence the
    // full vertex range each time.
    gfx::setVertexBuffer(0, &tvb, 0, nv);
    gfx::setIndexBuffer(&tib, c.first, c.count);
    gfx::setTexture(kStageBlocks, sampler0, texture0);
    gfx::setTexture(kStageGlyph, sampler1, texture1);
    gfx::setTexture(kStageIcon, sampler2, texture2);
    if (lava != nullptr) {
      if (lava->texture.valid()) gfx::setTexture(kStageLava, lava->sampler, lava->texture);
      if (lava->anim != nullptr) gfx::setUniform(lava->animUniform, lava->anim, 1);
      if (lava->ramp != nullptr) gfx::setUniform(lava->rampUniform, lava->ramp, lava->rampCount);
    }
    if (blur != nullptr && blur->texture.valid()) gfx::setTexture(kStageBlur, blur->sampler, blur->texture);
    gfx::setState(kUiState);
    gfx::submit(c.view, program, 0);
  }
}

// Layout and ramps.

gfx::VertexLayout uiVertexLayout() {
  // The attributes must follow UiVertex field by field, because flushUi copies the vertices as raw
  // bytes: five floats make 20 bytes and the colour the last 4 of 24.
  gfx::VertexLayout l;
  l.begin()
      .add(gfx::Attrib::Position, 2, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord1, 1, gfx::AttribType::Float)
      .add(gfx::Attrib::Color0, 4, gfx::AttribType::Uint8, true)
      .end();
  return l;
}

void uiViewProjection(float width, float height, bool homogeneousDepth, float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = 0;
  // With the -1 and 1 offsets below, x from 0 to width maps to -1 to 1, and y from 0 to height
  // maps to 1 to -1. The negative y factor is what makes y run downwards. Width and height must
  // not be zero.
  out[0] = 2.0f / width;
  out[5] = -2.0f / height;
  out[10] = homogeneousDepth ? -2.0f / 100.0f : -1.0f / 100.0f;
  out[12] = -1.0f;
  out[13] = 1.0f;
  out[14] = homogeneousDepth ? -1.0f : 0.0f;
  out[15] = 1.0f;
}

const float* moltenRampColours() {
  static const uint32_t kRamps[10][4] = {
      {0x6e4238, 0xa87264, 0xd09c88, 0xfad8c8}, {0xb27812, 0xe3a824, 0xf7d24a, 0xfff4b0},
      {0x8c3a1c, 0xc8663a, 0xe89464, 0xffd0b0}, {0x6e7682, 0xa2aab6, 0xcbd2dc, 0xf6f9ff},
      {0x0e2c74, 0x1f52b8, 0x3e80e8, 0xa8d0ff}, {0x7a4418, 0xb8783a, 0xdca25e, 0xffe0b0},
      {0x9c5a3c, 0xd08a62, 0xedb48c, 0xffe6cc}, {0x1e2a48, 0x3c5484, 0x6a88bc, 0xc0d4f4},
      {0x34363a, 0x5e6268, 0x8e949a, 0xd0d4d8}, {0x141312, 0x2a2826, 0x46423e, 0x7a746c}};
  // The table is converted once, on the first call, and lives as long as the process, so the
  // returned pointer stays valid and the caller must not free it.
  static const auto table = [] {
    struct T {
      float v[160];
    } t{};
    for (int k = 0; k < 10; ++k) {
      for (int c = 0; c < 4; ++c) {
        const uint32_t rgb = kRamps[k][c];
        // Ramp k, colour c starts at float (k * 4 + c) * 4. Ramp 2, colour 1 begins at 36, and the
        // last colour ends at 159, the array's final element.
        float* o = &t.v[(k * 4 + c) * 4];
        o[0] = float((rgb >> 16) & 0xff) / 255.0f;
        o[1] = float((rgb >> 8) & 0xff) / 255.0f;
        o[2] = float(rgb & 0xff) / 255.0f;
        o[3] = 1.0f;
      }
    }
    return t;
  }();
  return table.v;
}

}  // namespace ui
