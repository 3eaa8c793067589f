// One whole interface frame on the recording renderer (only our own work): the
// crosshair, the composition with its name tags, hotbar, chat, status texts and version
// line, and the flush, in play and with a chest open under the pointer (tooltip), in
// microseconds per frame.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "app/chunk_intake.h"
#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/main_loop.h"
#include "app/ui_frame.h"
#include "bench/bench_app_view.h"
#include "gfx/gfx.h"

namespace {

struct HudBench {
  client::RenderBridge bridge;
  client::Camera camera;
  HudBench() {
    benchsupport::startAppRecording();
    app::DisplayMetrics& m = app::displayMetrics();
    m.uiScale = m.displayScale = 1;
    app::loadClientAssets();
    app::updateUiMetrics();
    camera.init(1280, 720);
    camera.setPosition({0.5f, 70, 0.5f});
    bridge.setSession(client::SessionState::InGame);
    // A full hotbar, a chest of 27 with stacks, worn tools.
    world::ItemSlot slots[63] = {};
    for (int i = 0; i < 63; ++i) slots[i] = {uint16_t(1 + i % 40), uint16_t(1 + i % 64), uint16_t(i % 3 == 0 ? 7 : 0)};
    bridge.postInventoryView(slots, 63, 27, 2, {}, client::MachineryView{});
    // Eight other players ahead, a stone floor under them for the rays.
    client::PlayerFigureRecord players[8];
    for (int i = 0; i < 8; ++i) {
      players[i].position = {float(i) - 4, 68, 10 + float(i)};
      std::snprintf(players[i].name, sizeof(players[i].name), "Player%d", i);
    }
    client::postFiguresKind1(bridge, players, 8);
    bridge.flipFrameSlots();
    auto floor = std::make_shared<world::Chunk>();
    floor->setUniformBlock(1);
    app::chunkIntake().store[{0, 4, 0}] = floor;
    for (int i = 0; i < 30; ++i) app::addChatLine(app::mainLoopState().chat, "a chat line of ordinary length here", -1);
    // The frame values the interface reads (views, eye, the snapshot's players).
    app::beginFrame(camera, bridge);
    gfx::frame();
  }
  ~HudBench() {
    app::chunkIntake().store.clear();
    app::destroyUiResources();
    app::destroyRenderTargets();
    gfx::shutdown();
  }
  void frame(const app::UiPointer& pointer) {
    app::drawInterface(bridge, pointer, 1, 1280, 720, 1280, 720);
    gfx::frame();
  }
};

void BM_HudFrameInPlay(benchmark::State& state) {
  HudBench b;
  for (auto _ : state) b.frame(app::UiPointer{});
}
BENCHMARK(BM_HudFrameInPlay)->Unit(benchmark::kMicrosecond);

void BM_HudFrameInventoryOpen(benchmark::State& state) {
  HudBench b;
  b.bridge.containerScreenOpen.set(1);
  app::UiPointer pointer;
  pointer.x = 500;  // over a chest slot: hover and tooltip
  pointer.y = 220;
  for (auto _ : state) b.frame(pointer);
}
BENCHMARK(BM_HudFrameInventoryOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
