// The layer's cost: 10,000 submits per frame through the front end (recording back end,
// so only the layer's own work is measured), the frame of the empty scene at 1280 x 720
// on the software rasteriser, and the shader table lookup and program creation of
// start-up.

#include <benchmark/benchmark.h>

#include "bench/bench_renderer.h"
#include "gfx/gfx.h"
#include "gfx/shader_table.h"

namespace {

// 10,000 draws over 8 views, each with state, transform, uniform, buffers and a texture,
// then the frame's sort. Reported per frame (goal: under 1 ms).
void BM_TenThousandSubmits(benchmark::State& state) {
  if (!benchsupport::startRecording()) {
    state.SkipWithError("no layer");
    return;
  }
  gfx::ProgramHandle progs[4];
  for (auto& p : progs) p = gfx::loadProgram("vs_flat", "fs_flat");
  gfx::UniformHandle tint = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  gfx::UniformHandle smp = gfx::createUniform("s_tex", gfx::UniformType::Sampler);
  gfx::VertexLayout l;
  l.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
  float verts[9] = {};
  uint16_t idx[3] = {0, 1, 2};
  gfx::VertexBufferHandle vb = gfx::createVertexBuffer(gfx::copy(verts, sizeof(verts)), l);
  gfx::IndexBufferHandle ib = gfx::createIndexBuffer(gfx::copy(idx, sizeof(idx)));
  gfx::TextureHandle tex = gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::RGBA8);
  float mtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float color[4] = {1, 1, 1, 1};
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      mtx[12] = float(i);
      gfx::setTransform(mtx);
      gfx::setUniform(tint, color);
      gfx::setVertexBuffer(0, vb);
      gfx::setIndexBuffer(ib);
      gfx::setTexture(0, smp, tex);
      gfx::setState(gfx::kStateDefault);
      gfx::submit(static_cast<gfx::ViewId>(1 + i % 8), progs[i % 4]);
    }
    benchmark::DoNotOptimize(gfx::frame());
  }
  state.counters["us_per_frame"] = benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  gfx::shutdown();
}
BENCHMARK(BM_TenThousandSubmits)->Unit(benchmark::kMicrosecond);

// The empty scene: the views of a frame cleared at 1280 x 720 into targets of that size
// and presented, on llvmpipe.
void BM_EmptySceneFrame(benchmark::State& state) {
  if (!benchsupport::startSoftwareGl(1280, 720)) {
    state.SkipWithError("no OpenGL 4.5 context");
    return;
  }
  gfx::TextureHandle color = gfx::createTexture2D(1280, 720, false, 1, gfx::TextureFormat::RGBA8, gfx::kTextureRt);
  gfx::TextureHandle depth = gfx::createTexture2D(1280, 720, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRtWriteOnly);
  const gfx::TextureHandle att[2] = {color, depth};
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(2, att);
  gfx::setViewFrameBuffer(1, fb);
  gfx::setViewRect(1, 0, 0, 1280, 720);
  gfx::setViewClear(1, gfx::kClearColor | gfx::kClearDepth, 0x0082c8e5);
  gfx::setViewRect(12, 0, 0, 1280, 720);
  gfx::setViewClear(12, gfx::kClearColor, 0);
  for (auto _ : state) {
    gfx::touch(1);
    gfx::touch(12);
    benchmark::DoNotOptimize(gfx::frame());
  }
  gfx::shutdown();
}
BENCHMARK(BM_EmptySceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start-up: looking up and linking the programs of the table (on the GL back end, with
// the driver's compiler).
void BM_ProgramCreation(benchmark::State& state) {
  if (!benchsupport::startSoftwareGl(1280, 720)) {  // the layer's default size
    state.SkipWithError("no OpenGL 4.5 context");
    return;
  }
  const char* const pairs[][2] = {{"vs_flat", "fs_flat"},         {"vs_flat", "fs_mrt"},
                                  {"vs_textured", "fs_texarray"}, {"vs_instanced", "fs_flat"},
                                  {"vs_screen", "fs_present"},    {"vs_screen", "fs_blur_down"},
                                  {"vs_screen", "fs_blur_up"}};
  for (auto _ : state) {
    for (const auto& p : pairs) {
      gfx::ProgramHandle h = gfx::loadProgram(p[0], p[1]);
      gfx::destroy(h);
    }
    gfx::frame();
  }
  state.counters["programs"] = 7;
  gfx::shutdown();
}
BENCHMARK(BM_ProgramCreation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShaderTableLookup(benchmark::State& state) {
  // The table walk alone, on the recording renderer (no compiler behind it).
  gfx::Init init;
  init.backend = gfx::Backend::Recording;
  gfx::init(init);
  for (auto _ : state) {
    gfx::ShaderHandle h = gfx::createEmbeddedShader(gfx::shaderTable(), gfx::RendererType::Noop, "fs_blur_up");
    gfx::destroy(h);
    benchmark::DoNotOptimize(h);
  }
  gfx::frame();
  gfx::shutdown();
}
BENCHMARK(BM_ShaderTableLookup);

}  // namespace
