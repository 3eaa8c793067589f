/*
 * Feeds the frame's chunk data, camera and bridge values to the fire, particle, wind line and
 * cloud effects. drawFireEffect rebuilds a shared list of fire pages, and
 * drawParticleWindCloudEffects reads that same list, so the fire call has to come first in a
 * frame. One switch turns both calls off. The list borrows its record pointers from the chunk
 * groups, which must not change between the two calls.
 */
#include "app/effect_passes.h"

#include <cmath>
#include <vector>

#include "app/client_assets.h"
#include "app/world_passes.h"
#include "mesh/face_textures.h"
#include "scene/clouds.h"
#include "scene/fire.h"
#include "scene/particles.h"
#include "scene/sky.h"
#include "scene/wind_lines.h"

namespace app {

namespace {

std::vector<scene::FirePage>& firePages() {
  static std::vector<scene::FirePage> pages;
  return pages;
}

// The layer-3 pages of every group, with the group's visible flag of this frame.
const std::vector<scene::FirePage>& collectFirePages(const mesh::ChunkGroups& groups) {
  std::vector<scene::FirePage>& out = firePages();
  out.clear();
  for (const auto& [g, group] : groups.groups) {
    const mesh::QuadPage& page = group.pages[3];
    if (page.records.empty()) continue;
    scene::FirePage p;
    p.groupOrigin = {g.x * 64, g.y * 64, g.z * 64};
    p.records = reinterpret_cast<const float*>(page.records.data());
    p.count = uint32_t(page.records.size());
    // Consistent needs all three: as many records drawn as held, no dirty entries in the page, and
    // the group itself not marked dirty.
    p.consistent = page.drawCount == page.records.size() && page.dirty.empty() && groups.dirty.count(g) == 0;
    // Hidden groups stay in the list with the flag cleared, so the effects can tell them apart
    // from groups without fire.
    p.visible = group.visible != 0;
    out.push_back(p);
  }
  return out;
}

// Lookup callback for the effects; user must be the ChunkCopyStore. The store keeps ownership of
// the returned chunk, and a missing chunk gives null.
const world::Chunk* chunkFromStore(void* user, core::IVec3 c) {
  const ChunkCopyStore& store = *static_cast<const ChunkCopyStore*>(user);
  const auto it = store.find(c);
  return it == store.end() ? nullptr : it->second.get();
}

void bindSunMapHook(void*) {
  const WorldPassHooks& h = worldPassHooks();
  if (h.bindSunMap) h.bindSunMap(h.user);
}

bool g_effectsOn = true;

client::WindFieldCopy& windCopy() {
  static client::WindFieldCopy copy;
  return copy;
}

}  // namespace

void setSceneEffectsEnabled(bool on) { g_effectsOn = on; }

int drawFireEffect(ChunkIntake& in, const FrameValues& F, const float fireAnim[4]) {
  // Returns 0 and not -1, since -1 would tell the caller to draw the fire itself.
  if (!g_effectsOn) return 0;
  const auto& pages = collectFirePages(in.groups);
  const ClientAssets& a = clientAssets();
  scene::FireDrawInputs inputs{a.quadCornerMesh.vertices, a.quadCornerMesh.indices};
  return scene::drawFire(F.origin, fireAnim, &F.frustum.planes[0][0], pages.data(), pages.size(), inputs);
}

void drawParticleWindCloudEffects(ChunkIntake& in, client::RenderBridge& bridge, const FrameValues& F) {
  if (!g_effectsOn) return;
  const ClientAssets& a = clientAssets();
  scene::ChunkSource chunks{&in.store, chunkFromStore};

  // Particles, with the fire pages gathered for the fire this frame.
  scene::ParticleWorld world;
  world.chunks = chunks;
  world.firePages = firePages().data();
  world.firePageCount = firePages().size();
  scene::DigState& dig = world.dig;
  dig.progress = bridge.digProgress.get();
  dig.block = {bridge.digBlockX.get(), bridge.digBlockY.get(), bridge.digBlockZ.get()};
  dig.id = bridge.digBlockId.get();
  dig.face = bridge.digFace.get();
  const mesh::FaceTextures tex = mesh::faceTexturesOf(dig.id);
  dig.texTop = tex.top, dig.texBottom = tex.bottom, dig.texSide = tex.side;
  scene::ParticleDrawInputs draw{a.colourArray, a.lightLut, nullptr, bindSunMapHook};
  scene::updateParticles(world, draw, F.eyeOffset, F.origin, F.dt);

  // Wind lines: the grid copied only when its version moved.
  client::WindFieldCopy& wind = windCopy();
  bridge.takeWindField(wind);
  const float* v = F.views.forwardView;
  // Elements 2, 6 and 10 are the third row of the column-major view matrix, the camera's backward
  // axis, so negating them gives the looking direction. An identity view gives (0, 0, -1).
  core::Vec3 forward{-v[2], -v[6], -v[10]};
  const float len = std::sqrt(forward.x * forward.x + forward.y * forward.y + forward.z * forward.z);
  // A zero vector is left as it is rather than divided by its length.
  if (len > 0) forward = {forward.x / len, forward.y / len, forward.z / len};
  scene::WindInputs windIn{chunks, &wind.field, bridge.windDirectionValid.get() != 0};
  const float strength = scene::windLineStrength(scene::daylightAt(F.timeOfDay));
  scene::updateWindLines(windIn, F.eyeOffset, forward, F.origin, F.dt, strength);

  scene::drawClouds(F.eyeOffset, F.origin, F.timeOfDay, F.dt);
}

}  // namespace app
