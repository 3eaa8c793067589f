#pragma once
// The calls the main loop and start-up make into the frame and into the parts of the
// client that come later (assets, audio, meshing, the sun map, effects). Each is named
// as those parts name it. Where a body is smaller than the finished part, its comment
// says what it does today.

#include <SDL2/SDL.h>

#include <atomic>

#include "client/camera.h"
#include "client/render_bridge.h"
#include "gfx/gfx.h"

namespace app {

// Every GPU resource of start-up, once, before the first frame (app/client_assets.h).
void loadClientAssets();
// The whole frame. Today: the frame begin (app/frame_begin.h: snapshot, render origin,
// sky and light, camera, views, routing, order, sky dome), the scene copied to the output
// (anti-aliasing comes with post-processing), the screenshot copy and read-back, and the
// present.
void renderFrame(client::Camera& camera, client::RenderBridge& bridge);

struct ClientPrograms {
  gfx::ProgramHandle present, blurDown, blurUp;
  gfx::UniformHandle presentTex, blurTex, blurParams, blurGrain;
  // Anti-aliasing: the edge, weight and blend programs, their metrics and samplers.
  gfx::ProgramHandle smaaEdge, smaaWeight, smaaBlend;
  gfx::UniformHandle smaaMetrics, smaaColor, smaaEdges, smaaArea, smaaSearch, smaaBlendTex;
  gfx::VertexBufferHandle screenQuad;
  gfx::IndexBufferHandle screenQuadIndices;
};
ClientPrograms& clientPrograms();

// Audio (app/audio_setup.cpp): the device, its streams and the two volumes.
void initAudio();
void shutdownAudio();
void setMasterVolume(float v);
void setMusicVolume(float v);
bool audioRunning();

// Workers the main loop starts and joins. The mesher's waits for its run flag to clear;
// the sun worker scans the sun map's CPU jobs (scene/sun_map.h) until sunRun clears.
void meshWorker();
void sunJobWorker();
std::atomic<bool>& mesherRun();
std::atomic<bool>& sunRun();
void notifyMesherWorkers();
void notifySunWorker();
uint64_t queuedMeshJobs();

// Effects released at shutdown (scene/fire.h, particles.h, wind_lines.h, clouds.h).
void destroyFire();
void destroyParticles();
void destroyWindLines();
void destroyClouds();

}  // namespace app
