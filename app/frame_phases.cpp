#include "app/frame_phases.h"

#include <cstring>
#include <mutex>

#include "app/chunk_intake.h"
#include "app/display.h"
#include "app/entity_draw.h"
#include "app/frame_begin.h"
#include "app/icon_baker.h"
#include "app/machinery_draw.h"
#include "app/main_loop.h"
#include "app/post_process.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "app/shadow_cascades.h"
#include "app/sign_text.h"
#include "app/ui_frame.h"
#include "app/view_model.h"
#include "app/world_passes.h"
#include "core/clock.h"
#include "mesh/mesh_workers.h"
#include "gfx/shader_table.h"
#include "scene/clouds.h"
#include "scene/fire.h"
#include "scene/particles.h"
#include "scene/sun_map.h"
#include "scene/wind_lines.h"
#include "world/probes.h"

namespace app {

namespace {
std::atomic<bool> g_mesherRun{false}, g_sunRun{false};
}  // namespace

ClientPrograms& clientPrograms() {
  static ClientPrograms p;
  return p;
}

void renderFrame(client::Camera& camera, client::RenderBridge& bridge) {
  world::ProbeScope total(world::kProbeGfxTotal);
  beginFrame(camera, bridge);
  bakeItemIcons();
  const FrameValues& F = frameValues();
  const DisplayMetrics& m = displayMetrics();

  // Chunk intake, then the world passes, post-processing and the interface.
  ChunkIntake& intake = chunkIntake();
  applyGrassSides(intake);
  const core::IVec3 cameraChunk = cameraChunkOf(F.origin, F.eyeOffset);
  const bool moved = runChunkIntake(intake, cameraChunk);
  const FrameMaterials materials = frameMaterials(F.origin, F.eyeOffset, animationClock());
  const int64_t submitStart = core::steadyNowNs();
  if (moved) evictChunkMeshes(intake, cameraChunk);
  drawWorldPasses(intake, bridge, F, cameraChunk, materials, submitStart);
  // Sign text, last of the world's draws (after the break overlay).
  drawSignText(frameCopy().signs, F.origin, F.timeOfDay);
  postProcess();
  // The interface is laid out in window pixels. A capture draws it into the render-size
  // image instead of the window, so the projection still spans the window: the whole
  // interface lands in the picture, scaled with the scene, never cropped to its corner.
  drawInterface(bridge, readUiPointer(currentWindow(), m.pixelDensity, m.uiScale), m.uiScale, float(m.renderW),
                float(m.renderH), static_cast<uint16_t>(m.windowW), static_cast<uint16_t>(m.windowH));
  // The moving entities.
  drawEntityPass(materials);
  // Dropped items, block entities and machinery, one instanced draw per batch and view.
  {
    mesh::Frustum frustum;
    std::memcpy(frustum.planes, F.frustum.planes, sizeof(frustum.planes));
    std::memcpy(frustum.allowance, F.frustum.bounds, sizeof(frustum.allowance));
    drawInstancedModels(frameCopy(), intake, F.origin, frustum, animationClock(), materials.lavaAnim,
                        materials.lavaOrigin, materials.fireAnim);
  }
  // Last, the first-person view model.
  drawViewModel(camera, bridge, mainLoopState().hudHidden);
  noteShadowCasters();
}

std::atomic<bool>& mesherRun() { return g_mesherRun; }
std::atomic<bool>& sunRun() { return g_sunRun; }

void meshWorker() { mesh::runMeshWorker(g_mesherRun); }
void sunJobWorker() { scene::sunJobWorker(scene::sunWorker(), g_sunRun); }
void notifyMesherWorkers() { mesh::notifyMeshWorkers(); }
void notifySunWorker() {
  scene::SunWorker& w = scene::sunWorker();
  std::lock_guard lock(w.mutex);
  w.wake.notify_all();
}
uint64_t queuedMeshJobs() { return mesh::meshJobQueueDepth(); }

void destroyFire() { scene::destroyFire(); }
void destroyParticles() { scene::destroyParticles(); }
void destroyWindLines() { scene::destroyWindLines(); }
void destroyClouds() { scene::destroyClouds(); }

}  // namespace app
