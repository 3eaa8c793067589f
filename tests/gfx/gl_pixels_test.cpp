// What the GL back end draws, by read-back pixels on the software rasteriser.

#include <cmath>
#include <cstring>

#include "gfx/embedded_shader.h"
#include "gfx/recording.h"
#include "gl_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using gfxtest::GlTest;
using gfxtest::near;

// The colour word is read as four bytes in memory order, so on a little-endian machine 0xff00ff00
// is R 0, G 255, B 0, A 255. Clear colours are written the other way round, with red in the top
// byte.
struct ColorVertex {
  float x, y, z;
  uint32_t abgr;
};

struct TexVertex {
  float x, y, z;
  float u, v;
};

// Must list the fields of ColorVertex in their order and sizes, since the buffers are raw copies
// of that struct. The colour bytes have to reach the shader as fractions of 255: the tint test
// expects a white vertex times 0.5 to give 128.
gfx::VertexLayout colorLayout() {
  gfx::VertexLayout l;
  l.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).add(gfx::Attrib::Color0, 4, gfx::AttribType::Uint8, true).end();
  return l;
}

// The same agreement as colorLayout, here with TexVertex: three floats of position, then two of
// texture coordinates.
gfx::VertexLayout texLayout() {
  gfx::VertexLayout l;
  l.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Float).end();
  return l;
}

// Two triangles over a rectangle of clip space, one colour.
gfx::VertexBufferHandle rectBuffer(float x0, float y0, float x1, float y1, uint32_t abgr) {
  const ColorVertex v[6] = {{x0, y0, 0, abgr}, {x1, y0, 0, abgr}, {x1, y1, 0, abgr},
                            {x0, y0, 0, abgr}, {x1, y1, 0, abgr}, {x0, y1, 0, abgr}};
  return gfx::createVertexBuffer(gfx::copy(v, sizeof(v)), colorLayout());
}

// Names no depth test and no blending, so where draws overlap the one that runs last is what the
// pixels show. The order test relies on this.
constexpr uint64_t kWriteColor = gfx::kStateWriteRgb | gfx::kStateWriteA;
const float kWhite[4] = {1, 1, 1, 1};

// Each view has nothing but a clear, so the colour left in the target tells which view ran last.
// The clears are red, green, blue and yellow for views 1 to 4.
TEST_F(GlTest, ClearsRunPerViewInTheViewOrder) {
  gfx::TextureHandle t = colorTarget();
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &t);
  ASSERT_TRUE(fb.valid());
  // Three full clears and one of the left half; the order decides what is left.
  const uint32_t colors[4] = {0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffff00ff};
  for (gfx::ViewId v = 1; v <= 4; ++v) {
    gfx::setViewFrameBuffer(v, fb);
    gfx::setViewRect(v, 0, 0, v == 4 ? kW / 2 : kW, kH);
    gfx::setViewClear(v, gfx::kClearColor, colors[v - 1]);
    // No draw is submitted to these views; the touch is what makes a view run its clear in this
    // frame.
    gfx::touch(v);
  }
  const gfx::ViewId order[] = {3, 4, 1, 2};
  gfx::setViewOrder(0, 4, order);
  gfx::setFrameTrace(true);
  gfx::frame();
  // Copied before readBack, which runs more frames and would leave the trace of a later one.
  std::vector<gfx::ViewId> ran = gfx::lastFrameTrace().viewsRun;
  EXPECT_EQ(ran, (std::vector<gfx::ViewId>{3, 4, 1, 2}));
  std::vector<uint8_t> p = readBack(t);
  ASSERT_EQ(p.size(), size_t(kW) * kH * 4);
  EXPECT_TRUE(near(px(p, 5, 5), 0, 255, 0, 255));  // view 2 ran last

  // With 4 last, its half is yellow and the other half keeps green.
  const gfx::ViewId order2[] = {3, 1, 2, 4};
  // Rectangles, clears and frame buffer stay set from the first frame, so only the order changes
  // and the views are touched again.
  gfx::setViewOrder(0, 4, order2);
  for (gfx::ViewId v = 1; v <= 4; ++v) gfx::touch(v);
  gfx::frame();
  p = readBack(t);
  EXPECT_TRUE(near(px(p, 5, 5), 255, 255, 0, 255));
  EXPECT_TRUE(near(px(p, kW - 5, 5), 0, 255, 0, 255));
}

TEST_F(GlTest, TriangleWithProgramAndUniform) {
  gfx::TextureHandle t = colorTarget();
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &t);
  gfx::ProgramHandle prog = gfx::loadProgram("vs_flat", "fs_flat");
  ASSERT_TRUE(prog.valid());
  gfx::UniformHandle tint = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  // The lower-left half of the target, white vertices tinted orange.
  const ColorVertex tri[3] = {{-1, -1, 0, 0xffffffff}, {1, -1, 0, 0xffffffff}, {-1, 1, 0, 0xffffffff}};
  gfx::VertexBufferHandle vb = gfx::createVertexBuffer(gfx::copy(tri, sizeof(tri)), colorLayout());
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, kW, kH);
  gfx::setViewClear(1, gfx::kClearColor, 0x202020ff);
  const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  gfx::setUniform(tint, orange);
  gfx::setVertexBuffer(0, vb);
  gfx::setState(kWriteColor);
  gfx::submit(1, prog);
  gfx::frame();
  std::vector<uint8_t> p = readBack(t);
  ASSERT_FALSE(p.empty());
  // 0.5 of 255 is 127.5, which may round either way; the default tolerance of near takes in both.
  EXPECT_TRUE(near(px(p, 4, kH - 4), 255, 128, 0, 255));  // inside, near the bottom left
  EXPECT_TRUE(near(px(p, kW - 4, 4), 32, 32, 32, 255));   // outside, the top right
}

TEST_F(GlTest, TextureArrayLayerIsSampled) {
  // Three 4 x 4 layers of one colour each.
  const uint32_t layerColors[3] = {0xff0000ff, 0xff00ff00, 0xffff0000};  // ABGR in memory order R,G,B,A
  std::vector<uint32_t> texels;
  // 16 texels for each layer, one layer after the other, which is the order the array texture is
  // filled in.
  for (uint32_t c : layerColors) texels.insert(texels.end(), 16, c);
  gfx::TextureHandle arr = gfx::createTexture2D(4, 4, false, 3, gfx::TextureFormat::RGBA8, gfx::kSamplerPoint,
                                                gfx::copy(texels.data(), uint32_t(texels.size() * 4)));
  ASSERT_TRUE(arr.valid());
  gfx::TextureHandle t = colorTarget();
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &t);
  gfx::ProgramHandle prog = gfx::loadProgram("vs_textured", "fs_texarray");
  ASSERT_TRUE(prog.valid());
  gfx::UniformHandle sampler = gfx::createUniform("s_texArray", gfx::UniformType::Sampler);
  gfx::UniformHandle layer = gfx::createUniform("u_layer", gfx::UniformType::Vec4);
  const TexVertex quad[4] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1}, {-1, 1, 0, 0, 1}};
  const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  gfx::VertexBufferHandle vb = gfx::createVertexBuffer(gfx::copy(quad, sizeof(quad)), texLayout());
  gfx::IndexBufferHandle ib = gfx::createIndexBuffer(gfx::copy(idx, sizeof(idx)));
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, kW, kH);
  // Starts at layer 1, because a shader that ignored u_layer and read layer 0 would then fail. The
  // quad covers the whole target, so the second pass needs no clear to hide the first.
  for (int want = 1; want <= 2; ++want) {
    const float l[4] = {float(want), 0, 0, 0};
    gfx::setUniform(layer, l);
    gfx::setTexture(0, sampler, arr);
    gfx::setVertexBuffer(0, vb);
    gfx::setIndexBuffer(ib);
    gfx::setState(kWriteColor);
    gfx::submit(1, prog);
    gfx::frame();
    std::vector<uint8_t> p = readBack(t);
    ASSERT_FALSE(p.empty());
    // The texel word is compared byte by byte as it lies in memory, which is R, G, B, A: layer 1
    // gives 0, 255, 0, 255.
    const uint8_t* c = reinterpret_cast<const uint8_t*>(&layerColors[want]);
    EXPECT_TRUE(near(px(p, kW / 2, kH / 2), c[0], c[1], c[2], c[3])) << "layer " << want;
  }
}

TEST_F(GlTest, MrtWritesColourAndR32FDistance) {
  gfx::TextureHandle color = colorTarget();
  gfx::TextureHandle range = gfx::createTexture2D(kW, kH, false, 1, gfx::TextureFormat::R32F,
                                                  gfx::kTextureRt | gfx::kSamplerPoint | gfx::kSamplerUvwClamp);
  gfx::TextureHandle depth = gfx::createTexture2D(kW, kH, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRtWriteOnly);
  // The order of the attachments ties the shader's outputs to the textures: colour first, distance
  // second, with the depth buffer last.
  const gfx::TextureHandle att[3] = {color, range, depth};
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(3, att);
  ASSERT_TRUE(fb.valid());
  gfx::ProgramHandle prog = gfx::loadProgram("vs_flat", "fs_mrt");
  ASSERT_TRUE(prog.valid());
  gfx::UniformHandle tint = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  gfx::UniformHandle rangeU = gfx::createUniform("u_range", gfx::UniformType::Vec4);
  gfx::VertexBufferHandle vb = rectBuffer(-1, -1, 0, 1, 0xffffffff);  // the left half
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, kW, kH);
  // Depth is cleared to the far end so that the rectangle at z 0 passes the less-than test. The
  // colour clear of 0 also has to reach the R32F target, as the check outside the rectangle shows.
  gfx::setViewClear(1, gfx::kClearColor | gfx::kClearDepth, 0, 1.0f);
  const float blue[4] = {0, 0, 1, 1};
  const float dist[4] = {42.5f, 0, 0, 0};
  gfx::setUniform(tint, blue);
  gfx::setUniform(rangeU, dist);
  gfx::setVertexBuffer(0, vb);
  gfx::setState(kWriteColor | gfx::kStateWriteZ | gfx::kStateDepthTestLess);
  gfx::submit(1, prog);
  gfx::frame();
  std::vector<uint8_t> c = readBack(color);
  std::vector<uint8_t> r = readBack(range);
  // An R32F texel is one float of 4 bytes, so the size and the offsets are the same as for RGBA8.
  ASSERT_EQ(r.size(), size_t(kW) * kH * 4);
  EXPECT_TRUE(near(px(c, 4, 4), 0, 0, 255, 255));
  // Both start at values the checks below would reject, so neither can pass without its copy.
  // Columns 4 and 60 lie on either side of the rectangle's edge at 32; the row does not matter, as
  // the rectangle spans the full height.
  float inside = 0, outside = -1;
  std::memcpy(&inside, &r[(size_t(kH / 2) * kW + 4) * 4], 4);
  std::memcpy(&outside, &r[(size_t(kH / 2) * kW + kW - 4) * 4], 4);
  EXPECT_FLOAT_EQ(inside, 42.5f);
  EXPECT_FLOAT_EQ(outside, 0.0f);
}

TEST_F(GlTest, BlitCopiesARegionWhenItsViewRuns) {
  gfx::TextureHandle src = colorTarget();
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &src);
  gfx::TextureHandle dst = gfx::createTexture2D(kW, kH, false, 1, gfx::TextureFormat::RGBA8, gfx::kTextureBlitDst | gfx::kTextureReadBack);
  // Clear dst through its own frame buffer first so the untouched part is known.
  gfx::TextureHandle dstRt = colorTarget();
  gfx::FrameBufferHandle dstFb = gfx::createFrameBuffer(1, &dstRt);
  // View 2 paints dstRt black before view 3 copies into it, so a texel outside the copied region
  // has a known colour.
  gfx::setViewFrameBuffer(2, dstFb);
  gfx::setViewClear(2, gfx::kClearColor, 0x000000ff);
  gfx::setViewRect(2, 0, 0, kW, kH);
  gfx::touch(2);
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, kW, kH);
  gfx::setViewClear(1, gfx::kClearColor, 0xff8000ff);
  gfx::touch(1);
  // View 3 runs after the clear of view 1: it copies a 16 x 16 corner of src into dst
  // and of src into dstRt (which view 2 cleared earlier in the frame).
  gfx::blit(3, dst, 0, 0, 0, 0, src);
  // The destination starts at (8, 8) and the source at (0, 0), with a size of 16 x 16. The call
  // above names no region and has to fill dst up to its last texel.
  gfx::blit(3, dstRt, 0, 8, 8, 0, src, 0, 0, 0, 0, 16, 16);
  gfx::frame();
  std::vector<uint8_t> a = readBack(dst);
  std::vector<uint8_t> b = readBack(dstRt);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // These offsets use the rows as they were read, without px turning them over. Counted from the
  // other end, the copy would lie in rows 40 to 55 and the texel (10, 10) would be black.
  EXPECT_TRUE(near(&a[0], 255, 128, 0, 255));
  EXPECT_TRUE(near(&a[(size_t(kH - 1) * kW + kW - 1) * 4], 255, 128, 0, 255));
  // Texel space: (8..24, 8..24) of dstRt holds the copy, the rest stays black.
  EXPECT_TRUE(near(&b[(size_t(10) * kW + 10) * 4], 255, 128, 0, 255));
  EXPECT_TRUE(near(&b[(size_t(30) * kW + 30) * 4], 0, 0, 0, 255));
  EXPECT_TRUE(near(&b[(size_t(4) * kW + 4) * 4], 0, 0, 0, 255));
}

TEST_F(GlTest, ReadBackIsReadyAtItsFrameAndCanBeCancelled) {
  gfx::TextureHandle t = colorTarget();
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &t);
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, kW, kH);
  gfx::setViewClear(1, gfx::kClearColor, 0x336699ff);
  gfx::touch(1);
  uint32_t ready = 0;
  // Asked for before the frame runs, yet the result holds what that frame draws: the clear to
  // 0x336699ff set up above.
  gfx::ReadbackHandle r = gfx::readTexture(t, 0, &ready);
  ASSERT_TRUE(r.valid());
  // Two frames are needed: the first makes the copy and the second hands it over. Until then
  // readbackData gives null, which the checks after each step pin down.
  EXPECT_EQ(ready, gfx::frameNumber() + 2);
  EXPECT_EQ(gfx::readbackData(r), nullptr);
  const uint32_t f1 = gfx::frame();
  EXPECT_LT(f1, ready);
  EXPECT_EQ(gfx::readbackData(r), nullptr);  // copied, not yet handed over
  EXPECT_EQ(gfx::frame(), ready);
  uint32_t size = 0;
  uint8_t* data = gfx::readbackData(r, &size);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(size, uint32_t(kW) * kH * 4);
  EXPECT_TRUE(near(data, 0x33, 0x66, 0x99, 0xff));
  gfx::releaseReadback(r);

  // Released while the copy is under way, and the texture destroyed too: nothing is
  // handed over and nothing stays pending.
  gfx::touch(1);
  gfx::ReadbackHandle r2 = gfx::readTexture(t, 0, &ready);
  gfx::frame();
  // One frame has passed, so the copy exists but has not been handed over. This is the moment at
  // which the release has to cancel it.
  EXPECT_EQ(gfx::pendingReadbacks(), 1u);
  gfx::releaseReadback(r2);
  gfx::destroy(fb);
  gfx::destroy(t);
  EXPECT_EQ(gfx::pendingReadbacks(), 0u);
  // Two more frames go past the one at which r2 would have been ready, so a late hand-over would
  // show in the last check.
  gfx::frame();
  gfx::frame();
  EXPECT_EQ(gfx::readbackData(r2), nullptr);
}

TEST_F(GlTest, ComputeProgramWritesAnImage) {
  // A context without compute or image writes to RGBA8 fails here; it is not skipped as a missing
  // context is.
  ASSERT_TRUE(gfx::getCaps()->supported & gfx::kCapsCompute);
  ASSERT_TRUE(gfx::getCaps()->formats[int(gfx::TextureFormat::RGBA8)] & gfx::kCapsFormatImageWrite);
  gfx::TextureHandle img = gfx::createTexture2D(16, 16, false, 1, gfx::TextureFormat::RGBA8, gfx::kTextureComputeWrite);
  gfx::ProgramHandle prog = gfx::loadComputeProgram("cs_fill");
  ASSERT_TRUE(prog.valid());
  gfx::UniformHandle fill = gfx::createUniform("u_fill", gfx::UniformType::Vec4);
  const float f[4] = {0, 0, 128.0f / 255.0f, 0};
  gfx::setUniform(fill, f);
  gfx::setImage(0, img, 0, gfx::Access::Write);
  // 2 x 2 groups have to fill 16 x 16 texels, so each group covers 8 x 8. The checks at 0, 7, 9
  // and 15 touch both groups along x and along y.
  gfx::dispatch(24, prog, 2, 2, 1);
  gfx::frame();
  std::vector<uint8_t> p = readBack(img);
  ASSERT_EQ(p.size(), 16u * 16u * 4u);
  for (int y : {0, 7, 15}) {
    for (int x : {0, 9, 15}) {
      // Each texel is expected to hold its own position in red and green, so a swapped axis or a
      // repeated group shows up. 128/255 in u_fill comes back as 128 in blue.
      EXPECT_TRUE(near(&p[(size_t(y) * 16 + x) * 4], uint8_t(x), uint8_t(y), 128, 255, 1)) << x << "," << y;
    }
  }
}

// A unit quad drawn four times, once per quadrant, from instance records of offset,
// scale and colour: from transient memory and from a dynamic vertex buffer.
TEST_F(GlTest, InstancedDrawsFromTransientAndDynamicBuffers) {
  gfx::TextureHandle t = colorTarget();
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &t);
  gfx::ProgramHandle prog = gfx::loadProgram("vs_instanced", "fs_flat");
  ASSERT_TRUE(prog.valid());
  gfx::UniformHandle tint = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  gfx::VertexLayout pos;
  pos.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
  // The quad runs from 0 to 1, so a record's offset is its lower-left corner and its scale is its
  // size. Record 0 with offset (-1, -1) and scale (1, 1) covers clip space from -1 to 0 on both
  // axes, the bottom-left quadrant, in red.
  const float corners[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  gfx::VertexBufferHandle vb = gfx::createVertexBuffer(gfx::copy(corners, sizeof(corners)), pos);
  gfx::IndexBufferHandle ib = gfx::createIndexBuffer(gfx::copy(idx, sizeof(idx)));
  const float records[4][8] = {{-1, -1, 1, 1, 1, 0, 0, 1},
                               {0, -1, 1, 1, 0, 1, 0, 1},
                               {-1, 0, 1, 1, 0, 0, 1, 1},
                               {0, 0, 1, 1, 1, 1, 1, 1}};
  gfx::VertexLayout inst;
  // Two attributes of four floats make 32 bytes, which must match both a row of records and the
  // stride given to allocInstanceDataBuffer below.
  inst.begin().add(gfx::Attrib::TexCoord0, 4, gfx::AttribType::Float).add(gfx::Attrib::TexCoord1, 4, gfx::AttribType::Float).end();
  gfx::DynamicVertexBufferHandle dyn = gfx::createDynamicVertexBuffer(4, inst);
  gfx::update(dyn, 0, gfx::copy(records, sizeof(records)));
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, kW, kH);
  gfx::setViewClear(1, gfx::kClearColor, 0);
  // Both passes expect the same picture. The view clears to 0 before each draw, so pass 1 cannot
  // succeed on pixels left by pass 0.
  for (int pass = 0; pass < 2; ++pass) {
    gfx::setUniform(tint, kWhite);
    gfx::setVertexBuffer(0, vb);
    gfx::setIndexBuffer(ib);
    if (pass == 0) {
      gfx::InstanceDataBuffer idb;
      // Transient memory belongs to the frame being built, so it is allocated and filled in the
      // pass that draws from it, before the submit.
      ASSERT_TRUE(gfx::allocInstanceDataBuffer(&idb, 4, 32));
      std::memcpy(idb.data, records, sizeof(records));
      gfx::setInstanceDataBuffer(&idb);
    } else {
      // Starts at record 0 and takes 4, the full content of the dynamic buffer.
      gfx::setInstanceDataBuffer(dyn, 0, 4);
    }
    gfx::setState(kWriteColor);
    gfx::submit(1, prog);
    gfx::frame();
    std::vector<uint8_t> p = readBack(t);
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(near(px(p, 8, kH - 8), 255, 0, 0, 255)) << "pass " << pass;     // bottom left
    EXPECT_TRUE(near(px(p, kW - 8, kH - 8), 0, 255, 0, 255)) << "pass " << pass;  // bottom right
    EXPECT_TRUE(near(px(p, 8, 8), 0, 0, 255, 255)) << "pass " << pass;            // top left
    EXPECT_TRUE(near(px(p, kW - 8, 8), 255, 255, 255, 255)) << "pass " << pass;   // top right
  }
}

TEST_F(GlTest, TransientVertexAndIndexBuffersDraw) {
  gfx::TextureHandle t = colorTarget();
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &t);
  gfx::ProgramHandle prog = gfx::loadProgram("vs_flat", "fs_flat");
  gfx::UniformHandle tint = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, kW, kH);
  gfx::setViewClear(1, gfx::kClearColor, 0);
  const gfx::VertexLayout layout = colorLayout();
  // Two frames in a row: the second frame's memory must not show the first's.
  for (uint32_t color : {0xff00ff00u, 0xffff00ffu}) {
    gfx::TransientVertexBuffer tvb;
    gfx::TransientIndexBuffer tib;
    // Asks for 4 and must get exactly 4: the answer is how many of the wanted vertices fit, not
    // the total space left.
    ASSERT_EQ(gfx::getAvailTransientVertexBuffer(4, layout), 4u);
    ASSERT_TRUE(gfx::allocTransientVertexBuffer(&tvb, 4, layout));
    ASSERT_TRUE(gfx::allocTransientIndexBuffer(&tib, 6));
    // The vertices are written straight into the frame's memory, so the layout passed to the
    // allocation has to describe ColorVertex.
    auto* v = reinterpret_cast<ColorVertex*>(tvb.data);
    v[0] = {0, 0, 0, color};
    v[1] = {1, 0, 0, color};
    v[2] = {1, 1, 0, color};
    v[3] = {0, 1, 0, color};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(tib.data, idx, sizeof(idx));
    gfx::setUniform(tint, kWhite);
    gfx::setVertexBuffer(0, &tvb);
    gfx::setIndexBuffer(&tib);
    gfx::setState(kWriteColor);
    gfx::submit(1, prog);
    gfx::frame();
    std::vector<uint8_t> p = readBack(t);
    ASSERT_FALSE(p.empty());
    const auto* c = reinterpret_cast<const uint8_t*>(&color);
    EXPECT_TRUE(near(px(p, kW - 8, 8), c[0], c[1], c[2], c[3]));  // the top-right quadrant
    // Outside the quad the clear of 0 shows, with alpha 0 as well.
    EXPECT_TRUE(near(px(p, 8, kH - 8), 0, 0, 0, 0));
  }
}

// One scene: draws to three views in a mixed order of submission, one view sequential,
// one sorted by program. Both back ends run the same items in the same order, and the
// GL pixels show that order: the last draw of the last view covers the target.
void buildOrderedScene(gfx::FrameBufferHandle fb, gfx::ProgramHandle a, gfx::ProgramHandle b,
                       gfx::UniformHandle tint, gfx::VertexBufferHandle full) {
  // View 7 is put ahead of 5 and 6, so an order by view number alone would not match the expected
  // list.
  const gfx::ViewId order[] = {7, 5, 6};
  gfx::setViewOrder(0, 3, order);
  for (gfx::ViewId v : {5, 6, 7}) {
    gfx::setViewFrameBuffer(v, fb);
    gfx::setViewRect(v, 0, 0, 64, 64);
  }
  gfx::setViewMode(5, gfx::ViewMode::Sequential);
  gfx::setViewMode(6, gfx::ViewMode::Default);
  const float colors[6][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
  const gfx::ViewId views[6] = {6, 5, 7, 6, 5, 6};
  const gfx::ProgramHandle progs[6] = {b, a, a, a, b, b};
  // The index i is the number the trace reports as seq. Views 5 and 6 each get programs a and b:
  // view 5 must keep 1 before 4 as submitted, while view 6 gets 0, 3, 5 with programs b, a, b and
  // must run 3 first.
  for (int i = 0; i < 6; ++i) {
    gfx::setUniform(tint, colors[i]);
    gfx::setVertexBuffer(0, full);
    gfx::setState(kWriteColor);
    gfx::submit(views[i], progs[i]);
  }
}

TEST_F(GlTest, RecordingAndGlBackEndsRunTheSameOrder) {
  // Builds the scene with its own handles on whichever back end is active and collects the draws
  // in the order they ran. The pixels are read back on request, as the recording run has none to
  // compare.
  auto run = [&](std::vector<std::pair<gfx::ViewId, uint32_t>>& out, std::vector<uint8_t>* pixels) {
    gfx::TextureHandle t = colorTarget();
    gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &t);
    gfx::ProgramHandle a = gfx::loadProgram("vs_flat", "fs_flat");
    // Made of the same shaders as a but needed as a program of its own: with one program the sort
    // of view 6 would have nothing to tell its draws apart by.
    gfx::ProgramHandle b = gfx::loadProgram("vs_flat", "fs_flat");
    gfx::UniformHandle tint = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
    gfx::VertexBufferHandle full = rectBuffer(-1, -1, 1, 1, 0xffffffff);
    gfx::setFrameTrace(true);
    buildOrderedScene(fb, a, b, tint, full);
    gfx::frame();
    // Read before readBack, whose extra frames would replace the trace. Entries of other kinds are
    // left out, so the list holds draws alone.
    for (const gfx::TracedItem& it : gfx::lastFrameTrace().items) {
      if (it.kind == gfx::TracedItem::Draw) out.emplace_back(it.view, it.seq);
    }
    if (pixels) *pixels = readBack(t);
  };
  std::vector<std::pair<gfx::ViewId, uint32_t>> gl, rec;
  std::vector<uint8_t> pixels;
  run(gl, &pixels);
  // The GL layer has to be down before the recording one starts. The handles of the first run end
  // with it, and TearDown later closes whichever layer is still up.
  gfx::shutdown();
  gfx::Init init;
  init.backend = gfx::Backend::Recording;
  ASSERT_TRUE(gfx::init(init));
  run(rec, nullptr);
  EXPECT_EQ(gl, rec);
  // View 7 first (draw 2), view 5 in submission order (1, 4), view 6 by program: a (3)
  // before b (0, 5).
  const std::vector<std::pair<gfx::ViewId, uint32_t>> want = {{7, 2}, {5, 1}, {5, 4}, {6, 3}, {6, 0}, {6, 5}};
  // Equality of the two lists is not enough, since two empty or equally wrong lists would pass it
  // too.
  EXPECT_EQ(gl, want);
  ASSERT_FALSE(pixels.empty());
  EXPECT_TRUE(near(px(pixels, 32, 32), 255, 0, 255, 255));  // draw 5, the last one run
}

// Every shader of the table compiles, and every program made of them links, on the
// driver: a failure prints the driver's log.
TEST_F(GlTest, EveryShaderCompilesAndEveryProgramLinks) {
  testsupport::LogCapture log;
  // The table ends with an entry whose name is null. A shader added to it is covered here without
  // a change to the test.
  for (const gfx::EmbeddedShader* e = gfx::shaderTable(); e->name != nullptr; ++e) {
    gfx::ShaderHandle sh = gfx::createEmbeddedShader(gfx::shaderTable(), gfx::RendererType::OpenGL, e->name);
    EXPECT_TRUE(sh.valid()) << e->name << ": " << ::testing::PrintToString(log.lines());
    gfx::destroy(sh);
  }
  // Programs are listed by hand, unlike the shaders above, so a new pair is linked by this test
  // once it is added here.
  const char* const pairs[][2] = {{"vs_flat", "fs_flat"},         {"vs_flat", "fs_mrt"},
                                  {"vs_textured", "fs_texarray"}, {"vs_instanced", "fs_flat"},
                                  {"vs_screen", "fs_present"},    {"vs_screen", "fs_blur_down"},
                                  {"vs_screen", "fs_blur_up"}};
  for (const auto& p : pairs) {
    // Emptied for each pair, so a failure prints the lines of that pair and not those of earlier
    // ones.
    log.clear();
    gfx::ProgramHandle prog = gfx::loadProgram(p[0], p[1]);
    EXPECT_TRUE(prog.valid()) << p[0] << " + " << p[1] << ": " << ::testing::PrintToString(log.lines());
    gfx::destroy(prog);
  }
  for (const char* cs : {"cs_fill"}) {
    log.clear();
    gfx::ProgramHandle prog = gfx::loadComputeProgram(cs);
    EXPECT_TRUE(prog.valid()) << cs << ": " << ::testing::PrintToString(log.lines());
    gfx::destroy(prog);
  }
}

TEST_F(GlTest, ABrokenShaderIsInvalidWithTheDriversLog) {
  // Has to exist before the shader is created in order to catch what is logged meanwhile.
  testsupport::LogCapture log;
  const char bad[] = "#version 450 core\nvoid main() { undefined_call(); }\n";
  // The size leaves out the closing zero of the string, so the source is the text alone. The name
  // given here is the one the log line must carry.
  gfx::ShaderHandle sh = gfx::createShader(gfx::copy(bad, sizeof(bad) - 1), gfx::ShaderStage::Fragment, "fs_broken");
  EXPECT_FALSE(sh.valid());
  EXPECT_TRUE(log.contains("gfx: shader fs_broken does not compile"));
  // The driver's own message is expected to quote the unknown function, which shows that its log
  // is passed on and not just the layer's line.
  EXPECT_TRUE(log.contains("undefined_call"));
}

}  // namespace
