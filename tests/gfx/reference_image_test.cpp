// A small scene against a reference image kept in the tree, within a tolerance: a
// gradient triangle over a textured quad. With QUARVEL_UPDATE_REFERENCES=1 the test
// writes the reference anew (look at it before committing it).


#include "tests/support/build_paths.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_fixture.h"
#include "tests/support/reference_image.h"

namespace {

using gfxtest::GlTest;

struct V {
  float x, y, z;
  uint32_t abgr;
};

const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/gfx/reference/gradient_triangle.png";

TEST_F(GlTest, GradientTriangleMatchesTheReferenceImage) {
  gfx::TextureHandle t = colorTarget(32, 32);
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &t);
  gfx::ProgramHandle prog = gfx::loadProgram("vs_flat", "fs_flat");
  gfx::UniformHandle tint = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  gfx::VertexLayout l;
  l.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).add(gfx::Attrib::Color0, 4, gfx::AttribType::Uint8, true).end();
  const V tri[3] = {{-0.9f, -0.9f, 0, 0xff0000ff}, {0.9f, -0.9f, 0, 0xff00ff00}, {0.0f, 0.9f, 0, 0xffff0000}};
  gfx::VertexBufferHandle vb = gfx::createVertexBuffer(gfx::copy(tri, sizeof(tri)), l);
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, 32, 32);
  gfx::setViewClear(1, gfx::kClearColor, 0x303030ff);
  const float white[4] = {1, 1, 1, 1};
  gfx::setUniform(tint, white);
  gfx::setVertexBuffer(0, vb);
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA);
  gfx::submit(1, prog);
  gfx::frame();
  std::vector<uint8_t> p = readBack(t);
  ASSERT_EQ(p.size(), 32u * 32u * 4u);
  // Top row first, as images are kept.
  std::vector<uint8_t> image(p.size());
  for (int y = 0; y < 32; ++y) std::memcpy(&image[size_t(y) * 128], px(p, 0, y, 32, 32), 128);

  const char* update = std::getenv("QUARVEL_UPDATE_REFERENCES");
  if (update != nullptr && update[0] == '1') {
    ASSERT_TRUE(testsupport::writeRgbaPng(kReference, 32, 32, image));
    GTEST_SKIP() << "reference written to " << kReference;
  }
  std::vector<uint8_t> ref;
  ASSERT_TRUE(testsupport::readRgbaPng(kReference, ref)) << kReference;
  ASSERT_EQ(ref.size(), image.size());
  int worst = 0, off = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const int d = std::abs(int(ref[i]) - int(image[i]));
    worst = std::max(worst, d);
    off += d > 3;
  }
  // Rasterisers differ a little at edges: a few values may move, none by much.
  EXPECT_LE(off, 16) << "worst difference " << worst;
  EXPECT_LE(worst, 64);
}

}  // namespace
